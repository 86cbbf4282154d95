// The dispatcher of the application's native commands.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"
#include "lib/core/expected.h"

namespace vantory {

// Ordered, so replies keep the key order their producer gave them.
using json = nlohmann::ordered_json;

// One reply: a JSON value, raw bytes (offered as an ArrayBuffer when the caller
// asked for binary replies) or one line of error text.
struct Reply {
  enum class Kind { Json, Bytes, Error } kind = Kind::Json;
  json value;
  std::vector<uint8_t> bytes;
  std::string error;

  static Reply ok(json v) { return {Kind::Json, std::move(v), {}, {}}; }
  static Reply ok_bytes(std::vector<uint8_t> b) { return {Kind::Bytes, nullptr, std::move(b), {}}; }
  static Reply err(std::string text) { return {Kind::Error, nullptr, {}, std::move(text)}; }
};

// Sends the reply; callable from any thread, exactly once.
using ReplyFn = std::function<void(Reply)>;

struct CommandCall {
  std::string name;
  json args = json::object();
  bool binary = false;       // the caller takes bytes as an ArrayBuffer
  std::string window;        // label of the calling window
  AppHandle* app = nullptr;  // main thread only
  ReplyFn reply;
};

// The shell's text for an unknown command.
std::string command_not_found(const std::string& name);

// What the argument decoders read: the name of the command (or of the service
// operation) and its arguments. Commands and services decode alike.
struct ArgumentsView {
  const std::string& name;
  const json& args;
  ArgumentsView(const std::string& n, const json& a) : name(n), args(a) {}
  ArgumentsView(const CommandCall& c) : name(c.name), args(c.args) {}
};

// Argument decoding by kind; failures carry the dispatcher's full text
// ("invalid args `key` for command `cmd`: reason").
namespace args {
Expected<std::string> text(ArgumentsView c, const char* key);
Expected<std::optional<std::string>> optional_text(ArgumentsView c, const char* key);
// `fallback` when absent or null.
Expected<std::string> text_or(ArgumentsView c, const char* key, std::string fallback);
Expected<bool> boolean(ArgumentsView c, const char* key);
// `fallback` when absent or null.
Expected<bool> boolean_or(ArgumentsView c, const char* key, bool fallback);
Expected<std::vector<std::string>> text_list(ArgumentsView c, const char* key);
Expected<uint64_t> u64(ArgumentsView c, const char* key);
Expected<std::optional<uint32_t>> optional_u32(ArgumentsView c, const char* key);
Expected<std::optional<json>> optional_json(ArgumentsView c, const char* key);
// A value of any kind, null included; only a missing key fails.
Expected<json> any(ArgumentsView c, const char* key);
// A whole number within the range of a 32-bit signed integer; `fallback` when absent or null.
Expected<int32_t> i32_or(ArgumentsView c, const char* key, int32_t fallback);
}  // namespace args

}  // namespace vantory
