// The per-user registry (HKEY_CURRENT_USER) as a key/value tree in one JSON
// file. Key paths use backslashes ("Software\\Classes\\CLSID\\{…}"); key and
// value names compare without regard to ASCII letter case and keep the case
// they were created with. Each change rewrites the file atomically (temporary
// file, then rename) under a process-wide mutex and an flock on
// "<file>.lock" that every process takes. A file that holds no registry tree
// (not JSON, the wrong shape, nested deeper than any tree) is never
// overwritten: the change that finds it fails, naming the sibling
// "<file>.corrupt-<seconds>" it was moved to, and later changes start anew.
//
// The file: $VANTORY_REGISTRY_FILE, else $XDG_CONFIG_HOME/vantory/registry.json
// ($HOME/.config when XDG_CONFIG_HOME is unset).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/expected.h"

namespace vantory::os {

enum class RegType { Sz, ExpandSz, Dword, Binary };

struct RegValue {
  RegType type = RegType::Sz;
  std::string text;  // Sz, ExpandSz
  uint32_t dword = 0;
  std::vector<uint8_t> binary;

  static RegValue sz(std::string t) { return {RegType::Sz, std::move(t), 0, {}}; }
  static RegValue expand_sz(std::string t) { return {RegType::ExpandSz, std::move(t), 0, {}}; }
  static RegValue dword_of(uint32_t d) { return {RegType::Dword, {}, d, {}}; }
  static RegValue binary_of(std::vector<uint8_t> b) {
    return {RegType::Binary, {}, 0, std::move(b)};
  }
  bool operator==(const RegValue&) const = default;
};

// "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_BINARY".
const char* reg_type_name(RegType t);

// Each change answers its error text on failure.
class Registry {
 public:
  explicit Registry(std::string file) : file_(std::move(file)) {}

  // HKEY_CURRENT_USER at the file named by the environment now.
  static Registry current_user();
  static std::string default_file();
  const std::string& file() const { return file_; }

  // Whether the file can be used: an error text when it was damaged (it is
  // then kept aside as above) or cannot be read; ok also when missing.
  Expected<void> check();

  // Creates the key and every missing parent; an existing key is opened.
  Expected<void> create_key(std::string_view key);
  // Sets a value of an existing key; the name "" is the key's unnamed value.
  Expected<void> set_value(std::string_view key, std::string_view name, const RegValue& value);
  // Removes one value; fails when the key or the value is missing.
  Expected<void> delete_value(std::string_view key, std::string_view name);
  // Removes the key with all its subkeys and values; fails when it is missing.
  Expected<void> delete_tree(std::string_view key);

  std::optional<RegValue> get_value(std::string_view key, std::string_view name) const;
  bool key_exists(std::string_view key) const;
  // Names as created, in creation order; empty when the key is missing.
  std::vector<std::string> value_names(std::string_view key) const;
  std::vector<std::string> subkey_names(std::string_view key) const;

 private:
  std::string file_;
};

}  // namespace vantory::os
