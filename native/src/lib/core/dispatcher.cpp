/*
 * Decodes a command's JSON arguments into C++ types and words the failures. Each public decoder
 * looks its key up with find, checks the JSON type, and returns either the value or a complete
 * error text built by invalid, missing and mismatch. Required decoders fail on a missing key; the
 * optional_ and _or forms take a missing key and an explicit null alike. A value of the wrong type
 * is an error in both forms and is not replaced by the fallback.
 */
#include "lib/core/dispatcher.h"

#include <string_view>

namespace vantory {

std::string command_not_found(const std::string& name) {
  return "Command " + name + " not found";
}

namespace args {

namespace {

std::string invalid(ArgumentsView c, const char* key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + c.name + "`: " + reason;
}

// The reason names the command again, so key `path` of command `open` gives "invalid args `path`
// for command `open`: command open missing required key path".
std::string missing(ArgumentsView c, const char* key) {
  return invalid(c, key, "command " + c.name + " missing required key " + key);
}

// How the JSON reader names an unexpected value.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // dump adds the quotes and escapes; the replace handler keeps invalid UTF-8 from throwing
      // while an error is being worded.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string mismatch(const json& v, const char* expected) {
  return "invalid type: " + describe(v) + ", expected " + expected;
}

// Arguments that are not an object act as if every key were missing. A key set to null is found
// and yields a pointer to a null value, which lets callers tell the two cases apart. The pointer
// refers into the caller's JSON and lasts only as long as that does.
const json* find(ArgumentsView c, const char* key) {
  if (!c.args.is_object()) return nullptr;
  auto it = c.args.find(key);
  return it == c.args.end() ? nullptr : &*it;
}

// An integer within [0, max]; negative values are "invalid value".
Expected<uint64_t> unsigned_value(ArgumentsView c, const char* key, const json& v, uint64_t max,
                                  const char* kind) {
  // Has to come before the signed test, because is_number_integer is also true for unsigned
  // values. Read as signed, 18446744073709551615 would turn into -1 and be refused.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max)
      return Err{invalid(c, key, "invalid value: integer `" + v.dump() + "`, expected " + kind)};
    return n;
  }
  if (v.is_number_integer()) {
    // A signed integer that is not negative ("-0", or JSON built in code).
    if (int64_t n = v.get<int64_t>(); n >= 0) {
      if (static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
    }
    return Err{invalid(c, key, "invalid value: integer `" + v.dump() + "`, expected " + kind)};
  }
  // Fractions end up here, even whole ones: 3.0 gives "invalid type: floating point `3.0`,
  // expected u32".
  return Err{invalid(c, key, mismatch(v, kind))};
}

}  // namespace

Expected<std::string> text(ArgumentsView c, const char* key) {
  const json* v = find(c, key);
  if (!v) return Err{missing(c, key)};
  // A null reaches this check, so it is reported as a wrong type rather than as a missing key.
  if (!v->is_string()) return Err{invalid(c, key, mismatch(*v, "a string"))};
  return v->get<std::string>();
}

Expected<std::optional<std::string>> optional_text(ArgumentsView c, const char* key) {
  const json* v = find(c, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return Err{invalid(c, key, mismatch(*v, "a string"))};
  return std::optional<std::string>{v->get<std::string>()};
}

Expected<std::string> text_or(ArgumentsView c, const char* key, std::string fallback) {
  auto v = optional_text(c, key);
  // The error already carries the full text, so it is passed on without another prefix.
  if (!v) return Err{v.error()};
  return v->value_or(std::move(fallback));
}

Expected<bool> boolean(ArgumentsView c, const char* key) {
  const json* v = find(c, key);
  if (!v) return Err{missing(c, key)};
  if (!v->is_boolean()) return Err{invalid(c, key, mismatch(*v, "a boolean"))};
  return v->get<bool>();
}

Expected<bool> boolean_or(ArgumentsView c, const char* key, bool fallback) {
  const json* v = find(c, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_boolean()) return Err{invalid(c, key, mismatch(*v, "a boolean"))};
  return v->get<bool>();
}

Expected<std::vector<std::string>> text_list(ArgumentsView c, const char* key) {
  const json* v = find(c, key);
  if (!v) return Err{missing(c, key)};
  std::vector<std::string> texts;
  if (v->is_array()) {
    for (const auto& t : *v) {
      // Stopping early leaves the list shorter than the array, which the size check below detects:
      // ["a", 1, "b"] yields one text against three elements. An empty array passes as an empty
      // list.
      if (!t.is_string()) break;
      texts.push_back(t.get<std::string>());
    }
  }
  if (!v->is_array() || texts.size() != v->size()) {
    return Err{invalid(c, key, "expected an array of strings")};
  }
  return texts;
}

Expected<uint64_t> u64(ArgumentsView c, const char* key) {
  const json* v = find(c, key);
  if (!v) return Err{missing(c, key)};
  return unsigned_value(c, key, *v, UINT64_MAX, "u64");
}

Expected<std::optional<uint32_t>> optional_u32(ArgumentsView c, const char* key) {
  const json* v = find(c, key);
  if (!v || v->is_null()) return std::optional<uint32_t>{};
  // The bound passed here is what makes the narrowing cast below lossless.
  auto n = unsigned_value(c, key, *v, UINT32_MAX, "u32");
  if (!n) return Err{n.error()};
  return std::optional<uint32_t>{static_cast<uint32_t>(*n)};
}

Expected<std::optional<json>> optional_json(ArgumentsView c, const char* key) {
  const json* v = find(c, key);
  if (!v || v->is_null()) return std::optional<json>{};
  return std::optional<json>{*v};
}

Expected<json> any(ArgumentsView c, const char* key) {
  const json* v = find(c, key);
  if (!v) return Err{missing(c, key)};
  return *v;
}

Expected<int32_t> i32_or(ArgumentsView c, const char* key, int32_t fallback) {
  const json* v = find(c, key);
  if (!v || v->is_null()) return fallback;
  if (v->is_number_integer()) {
    // Unsigned values are compared as unsigned, since one above the signed 64-bit range would wrap
    // if read as int64_t. So 4294967295 is refused by the first arm, while -5 is accepted by the
    // second.
    bool in_range = v->is_number_unsigned()
                        ? v->get<uint64_t>() <= INT32_MAX
                        : v->get<int64_t>() >= INT32_MIN && v->get<int64_t>() <= INT32_MAX;
    if (in_range) return static_cast<int32_t>(v->get<int64_t>());
    return Err{invalid(c, key, "invalid value: integer `" + v->dump() + "`, expected i32")};
  }
  return Err{invalid(c, key, mismatch(*v, "i32"))};
}

}  // namespace args

}  // namespace vantory
