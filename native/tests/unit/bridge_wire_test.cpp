/*
 * Checks both directions of the bridge's text format: the JSON call that comes in and the tagged
 * reply that goes out. The first character of a reply tells its kind, so the receiver knows how to
 * read the rest before parsing it.
 */
#include "lib/core/bridge_wire.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(BridgeWire, ReadsACallsText) {
  auto call = parse_bridge_message(
      R"({"key":"k1","cmd":"plugin:fs|stat","args":{"z":1,"a":{"path":"/x"}},"binary":true})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->key, "k1");
  EXPECT_EQ(call->cmd, "plugin:fs|stat");
  // The arguments keep the page's key order.
  EXPECT_EQ(call->args.dump(), R"({"z":1,"a":{"path":"/x"}})");
  EXPECT_TRUE(call->binary);

  // Null arguments become an empty object, and a "binary" value that is not a boolean counts as
  // false.
  auto bare = parse_bridge_message(R"({"key":"k1","cmd":"c","args":null,"binary":"yes"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->args, json::object());
  EXPECT_FALSE(bare->binary);
  // Neither key nor command is anything but text.
  auto odd = parse_bridge_message(R"({"key":7,"cmd":["c"]})");
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->key, "");
  EXPECT_EQ(odd->cmd, "");

  // Broken JSON and valid JSON that is not an object give the same error.
  for (const char* text : {"", "[1]", "\"cmd\"", "{\"key\":", "null"}) {
    EXPECT_EQ(parse_bridge_message(text).error(), "Malformed bridge call") << text;
  }
}

TEST(BridgeWire, AnswersWithATaggedText) {
  struct Row {
    Reply reply;
    bool binary;
    std::string text;
  };
  json ordered = json::object();
  ordered["z"] = 1;
  ordered["a"] = "é";
  // The tags are j for JSON, e for an error and b for base64. The bytes 00 ff 10 split into the
  // six-bit values 0, 15, 60 and 16, which gives "AP8Q"; without the binary flag they become a
  // JSON array of numbers. The tag also keeps the error text "jnull" distinct from a null result.
  const Row rows[] = {
      {Reply::ok(ordered), false, R"(j{"z":1,"a":"é"})"},
      {Reply::ok(nullptr), false, "jnull"},
      {Reply::ok("line\nbreak"), false, R"(j"line\nbreak")"},
      {Reply::err("failed to stat `/x`: No such file"), false,
       "efailed to stat `/x`: No such file"},
      // An error is its text even where bytes were asked for.
      {Reply::err("jnull"), true, "ejnull"},
      {Reply::ok_bytes({0x00, 0xff, 0x10}), true, "bAP8Q"},
      {Reply::ok_bytes({0x00, 0xff, 0x10}), false, "j[0,255,16]"},
      {Reply::ok_bytes({}), true, "b"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(bridge_reply_text(row.reply, row.binary), row.text);
  }
  // Text that is not UTF-8 is replaced, never cut off.
  EXPECT_EQ(bridge_reply_text(Reply::ok(std::string("a\xff"
                                                    "b")),
                              false),
            "j\"a\xEF\xBF\xBD"
            "b\"");
  // Errors get the same replacement of invalid bytes by U+FFFD as JSON text.
  const std::string path_error = "failed to stat `/x\xff`: No such file";
  EXPECT_EQ(bridge_reply_text(Reply::err(path_error), false),
            "efailed to stat `/x\xEF\xBF\xBD`: No such file");
}

}  // namespace
}  // namespace vantory
