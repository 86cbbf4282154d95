/*
 * Checks how JSON command arguments are decoded and how a command name reaches its handler. The
 * decoding cases build a call with no app and no reply callback, then compare each reader's value
 * or its whole error text. The dispatch cases pass calls to invoke_handler, whose result tells
 * whether the name was taken, while the answer itself comes back through the call's reply
 * callback. Since the texts are compared in full, any change of wording fails here.
 */
#include "lib/core/dispatcher.h"
#include "lib/startup/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "command_support.h"
#include "lib/core/headless_app.h"
#include "lib/core/panic.h"

namespace vantory {
namespace {

// The app pointer is null and the reply callback is empty, so such a call suits the argument
// readers, which return their outcome instead of replying.
CommandCall call_with(const std::string& name, const std::string& args_json) {
  return CommandCall{name, json::parse(args_json), false, "main", nullptr, {}};
}

TEST(ArgumentDecoding, KindsAndFailureTexts) {
  auto c = call_with("cmd", R"({"s":"x","n":null,"b":true,"u":18446744073709551615,
    "neg":-1,"frac":1.5,"big32":4294967296,"u32":4294967295,"str_b":"true","o":[1]})");
  EXPECT_EQ(*args::text(c, "s"), "x");
  EXPECT_EQ(args::text(c, "missing").error(),
            "invalid args `missing` for command `cmd`: command cmd missing required key missing");
  EXPECT_EQ(args::text(c, "b").error(),
            "invalid args `b` for command `cmd`: invalid type: boolean `true`, expected a string");
  // The outer result says whether decoding worked, the inner optional whether there was a value.
  // Null and an absent key both decode without error to an empty optional.
  EXPECT_FALSE(args::optional_text(c, "n")->has_value());
  EXPECT_FALSE(args::optional_text(c, "missing")->has_value());
  EXPECT_TRUE(*args::boolean(c, "b"));
  EXPECT_EQ(args::boolean(c, "str_b").error(),
            "invalid args `str_b` for command `cmd`: invalid type: string \"true\", expected a "
            "boolean");
  // 18446744073709551615 is 2^64 - 1, which a detour through a signed integer or a double would
  // not preserve.
  EXPECT_EQ(*args::u64(c, "u"), UINT64_MAX);
  EXPECT_EQ(args::u64(c, "neg").error(),
            "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(args::u64(c, "frac").error(),
            "invalid args `frac` for command `cmd`: invalid type: floating point `1.5`, expected "
            "u64");
  // 4294967295 is the last value that fits; 4294967296 below must be refused, not wrapped to 0.
  EXPECT_EQ(**args::optional_u32(c, "u32"), UINT32_MAX);
  EXPECT_FALSE(args::optional_u32(c, "n")->has_value());
  EXPECT_EQ(args::optional_u32(c, "big32").error(),
            "invalid args `big32` for command `cmd`: invalid value: integer `4294967296`, expected "
            "u32");
  EXPECT_EQ(**args::optional_json(c, "o"), json::parse("[1]"));
  EXPECT_FALSE(args::optional_json(c, "n")->has_value());
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  // Matching is exact: a change of case, a trailing space and an empty name all miss.
  for (const char* name :
       {"no_such_command", "Check_And_Clear_Panic_Report", "check_and_clear_panic_report ", ""}) {
    bool replied = false;
    CommandCall c{name, json::object(), false, "main", nullptr, [&](Reply) { replied = true; }};
    EXPECT_FALSE(invoke_handler(std::move(c))) << name;
    EXPECT_FALSE(replied);
  }
  EXPECT_EQ(command_not_found("nope"), "Command nope not found");
}

TEST(Dispatcher, PanicReportIsHandedOverOnce) {
  testing_support::TempDir reports;
  testing_support::ScopedEnv env("VANTORY_PANIC_DIR", reports.path().string());
  auto dir = reports.path();
  // The temporary stream closes at the end of this statement, so the report is on disk before the
  // handler looks for it.
  std::ofstream(dir / kPanicReportFileName) << R"({"payload":"boom"})";

  HeadlessApp app;
  std::vector<Reply> replies;
  // Two identical calls: the first takes the report and removes the file, the second finds nothing
  // and answers null.
  for (int i = 0; i < 2; ++i) {
    CommandCall c{
        "check_and_clear_panic_report", json::object(), false, "main", &app, [&](Reply r) {
          replies.push_back(std::move(r));
        }};
    ASSERT_TRUE(invoke_handler(std::move(c)));
  }
  ASSERT_EQ(replies.size(), 2u);
  // json(...) around a string makes a JSON string, not an object, so the report is expected as its
  // unparsed text.
  EXPECT_EQ(replies[0].value, json(R"({"payload":"boom"})"));
  EXPECT_TRUE(replies[1].value.is_null());
  EXPECT_FALSE(std::filesystem::exists(dir / kPanicReportFileName));
}

}  // namespace
}  // namespace vantory
