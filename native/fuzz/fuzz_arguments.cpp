// The argument decoder: any JSON object decodes to a value of the asked kind
// or to an "invalid args" text, never anything else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/core/dispatcher.h"

using namespace vantory;

namespace {

// A successful result passes unchecked here; the caller tests its value. A failure text must begin
// with the prefix naming this key and command, and rfind with position 0 tests only the start of
// the text.
template <typename T>
void expect_well_formed(const Expected<T>& r, const CommandCall& c, const char* key) {
  if (r.ok()) return;
  std::string prefix = std::string("invalid args `") + key + "` for command `" + c.name + "`: ";
  if (r.error().rfind(prefix, 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json args = json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  CommandCall c{"fuzz_cmd", args, false, "main", nullptr, {}};
  // "k" is probed even when the input is an array, a number or an empty object, so the missing-key
  // and non-object paths are exercised too.
  std::vector<std::string> keys{"k"};
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) keys.push_back(it.key());
  }
  for (const auto& key : keys) {
    const char* k = key.c_str();
    auto t = args::text(c, k);
    expect_well_formed(t, c, k);
    if (t.ok() && !args[key].is_string()) std::abort();
    expect_well_formed(args::optional_text(c, k), c, k);
    expect_well_formed(args::boolean(c, k), c, k);
    auto n = args::u64(c, k);
    expect_well_formed(n, c, k);
    if (n.ok() && !args[key].is_number_integer()) std::abort();
    auto m = args::optional_u32(c, k);
    expect_well_formed(m, c, k);
    // The comparison is made in 64 bits so that a truncated value shows up: 4294967296 cut to 32
    // bits would be 0, which differs from the original.
    if (m.ok() && m->has_value() && args[key].get<uint64_t>() != **m) std::abort();
    expect_well_formed(args::optional_json(c, k), c, k);
  }
  return 0;
}
