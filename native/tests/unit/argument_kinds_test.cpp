// One table of decoding cases per argument kind, and the order in which the
// commands read their arguments.
#include <gtest/gtest.h>

#include "command_support.h"
#include "lib/core/dispatcher.h"

namespace vantory {
namespace {

using testing_support::error_of;
using testing_support::invoke;

struct Case {
  const char* value;     // JSON text of the value under "k"; nullptr: key absent
  const char* expected;  // JSON text of the decoded value, or the reason after "…`cmd`: "
  bool ok;
};

CommandCall call_of(const Case& c) {
  json args = json::object();
  if (c.value) args["k"] = json::parse(c.value);
  args["other"] = 1;  // keys the command does not read change nothing
  return CommandCall{"cmd", std::move(args), false, "main", nullptr, {}};
}

template <typename Decode>
void check(Decode decode, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    CommandCall call = call_of(c);
    auto out = decode(call);
    std::string label = c.value ? c.value : "(absent)";
    if (c.ok) {
      ASSERT_TRUE(out.ok()) << label << ": " << out.error();
      EXPECT_EQ(out.value(), json::parse(c.expected)) << label;
    } else {
      ASSERT_FALSE(out.ok()) << label;
      EXPECT_EQ(out.error(), std::string("invalid args `k` for command `cmd`: ") + c.expected)
          << label;
    }
  }
}

const char* kMissing = "command cmd missing required key k";

// Optional kinds as JSON: none becomes null.
template <typename T>
Expected<json> as_json(Expected<std::optional<T>> v) {
  if (!v) return Err{v.error()};
  return v->has_value() ? json(**v) : json(nullptr);
}
template <typename T>
Expected<json> as_json(Expected<T> v) {
  if (!v) return Err{v.error()};
  return json(*v);
}

TEST(ArgumentKinds, Text) {
  check([](CommandCall& c) { return as_json(args::text(c, "k")); },
        {
            {R"("")", R"("")", true},
            {R"("Gr\u00fc\u00dfe")", R"("Grüße")", true},
            {nullptr, kMissing, false},
            {"null", "invalid type: null, expected a string", false},
            {"5", "invalid type: integer `5`, expected a string", false},
            {"true", "invalid type: boolean `true`, expected a string", false},
            {"[\"a\"]", "invalid type: sequence, expected a string", false},
            {"{}", "invalid type: map, expected a string", false},
        });
}

TEST(ArgumentKinds, OptionalText) {
  check([](CommandCall& c) { return as_json(args::optional_text(c, "k")); },
        {
            {nullptr, "null", true},
            {"null", "null", true},
            {R"("")", R"("")", true},
            {R"(" x ")", R"(" x ")", true},
            {"1.5", "invalid type: floating point `1.5`, expected a string", false},
        });
}

TEST(ArgumentKinds, TextWithAFallback) {
  check([](CommandCall& c) { return as_json(args::text_or(c, "k", "Ok")); },
        {
            {nullptr, R"("Ok")", true},
            {"null", R"("Ok")", true},
            {R"("")", R"("")", true},
            {"7", "invalid type: integer `7`, expected a string", false},
        });
}

TEST(ArgumentKinds, Boolean) {
  check([](CommandCall& c) { return as_json(args::boolean(c, "k")); },
        {
            {"false", "false", true},
            {"true", "true", true},
            {nullptr, kMissing, false},
            {R"("true")", "invalid type: string \"true\", expected a boolean", false},
            {"1", "invalid type: integer `1`, expected a boolean", false},
            {"null", "invalid type: null, expected a boolean", false},
        });
}

TEST(ArgumentKinds, BooleanWithAFallback) {
  check([](CommandCall& c) { return as_json(args::boolean_or(c, "k", true)); },
        {
            {nullptr, "true", true},
            {"null", "true", true},
            {"false", "false", true},
            {"0", "invalid type: integer `0`, expected a boolean", false},
            {R"("false")", "invalid type: string \"false\", expected a boolean", false},
        });
}

TEST(ArgumentKinds, TextList) {
  check([](CommandCall& c) { return as_json(args::text_list(c, "k")); },
        {
            {"[]", "[]", true},
            {R"(["a",""])", R"(["a",""])", true},
            {nullptr, kMissing, false},
            {"null", "expected an array of strings", false},
            {R"("a")", "expected an array of strings", false},
            {R"(["a",1])", "expected an array of strings", false},
        });
}

TEST(ArgumentKinds, Unsigned64) {
  check([](CommandCall& c) { return as_json(args::u64(c, "k")); },
        {
            {"0", "0", true},
            {"-0", "0", true},
            {"18446744073709551615", "18446744073709551615", true},
            {nullptr, kMissing, false},
            {"-1", "invalid value: integer `-1`, expected u64", false},
            {"1.5", "invalid type: floating point `1.5`, expected u64", false},
            {"1.0", "invalid type: floating point `1.0`, expected u64", false},
            {"1e3", "invalid type: floating point `1000.0`, expected u64", false},
            {"18446744073709551616",
             "invalid type: floating point `1.8446744073709552e+19`, expected u64", false},
            {R"("7")", "invalid type: string \"7\", expected u64", false},
            {"null", "invalid type: null, expected u64", false},
        });
}

TEST(ArgumentKinds, OptionalUnsigned32) {
  check([](CommandCall& c) { return as_json(args::optional_u32(c, "k")); },
        {
            {nullptr, "null", true},
            {"null", "null", true},
            {"0", "0", true},
            {"4294967295", "4294967295", true},
            {"4294967296", "invalid value: integer `4294967296`, expected u32", false},
            {"-1", "invalid value: integer `-1`, expected u32", false},
            {"2.5", "invalid type: floating point `2.5`, expected u32", false},
            {"false", "invalid type: boolean `false`, expected u32", false},
        });
}

TEST(ArgumentKinds, Signed32WithAFallback) {
  check([](CommandCall& c) { return as_json(args::i32_or(c, "k", 9)); },
        {
            {nullptr, "9", true},
            {"null", "9", true},
            {"-2147483648", "-2147483648", true},
            {"2147483647", "2147483647", true},
            {"2147483648", "invalid value: integer `2147483648`, expected i32", false},
            {"-2147483649", "invalid value: integer `-2147483649`, expected i32", false},
            {"1099511627776", "invalid value: integer `1099511627776`, expected i32", false},
            {"1.5", "invalid type: floating point `1.5`, expected i32", false},
            {"\"7\"", "invalid type: string \"7\", expected i32", false},
        });
}

TEST(ArgumentKinds, OptionalJson) {
  check([](CommandCall& c) { return as_json(args::optional_json(c, "k")); },
        {
            {nullptr, "null", true},
            {"null", "null", true},
            {R"({"a":[1,"b"]})", R"({"a":[1,"b"]})", true},
            {"0", "0", true},
            {"false", "false", true},
        });
}

TEST(ArgumentKinds, AnyValue) {
  check([](CommandCall& c) { return args::any(c, "k"); }, {
                                                              {"null", "null", true},
                                                              {R"([1,"b"])", R"([1,"b"])", true},
                                                              {nullptr, kMissing, false},
                                                          });
}

// The first argument that fails ends the call; nothing is opened before.
TEST(ArgumentKinds, CommandsReadTheirArgumentsInTableOrder) {
  struct Row {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const Row rows[] = {
      {"read_file_chunk", R"({"offset":-1,"size":1.5})",
       "invalid args `path` for command `read_file_chunk`: command read_file_chunk missing "
       "required key path"},
      {"read_file_chunk", R"({"path":"/no/such/file","offset":-1,"size":1.5})",
       "invalid args `offset` for command `read_file_chunk`: invalid value: integer `-1`, "
       "expected u64"},
      {"read_file_chunk", R"({"path":"/no/such/file","offset":1,"size":1.5})",
       "invalid args `size` for command `read_file_chunk`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"set_file_sync_badge", R"({"path":"/x","status":null})",
       "invalid args `status` for command `set_file_sync_badge`: invalid type: null, expected a "
       "string"},
      {"start_local_download", R"({"value":"v","limit":4294967296})",
       "invalid args `limit` for command `start_local_download`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"prepare_oauth_loopback", R"({})",
       "invalid args `state` for command `prepare_oauth_loopback`: command "
       "prepare_oauth_loopback missing required key state"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(error_of(invoke(row.cmd, json::parse(row.args))), row.error) << row.cmd;
  }
}

}  // namespace
}  // namespace vantory
