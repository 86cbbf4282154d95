#include "os/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "command_support.h"

namespace vantory::os {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

std::string read(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  return ss.str();
}

TEST(Registry, ValuesOfEveryTypeSurviveTheFile) {
  TempDir dir;
  Registry reg(dir.file("sub/registry.json"));
  const char* key = "Software\\Vantory\\Test";
  ASSERT_EQ(reg.create_key(key), std::nullopt);
  const std::pair<const char*, RegValue> rows[] = {
      {"", RegValue::sz("unnamed")},
      {"Text", RegValue::sz("Grüße \"quoted\"")},
      {"Path", RegValue::expand_sz("%SYSTEMROOT%\\system32")},
      {"Flag", RegValue::dword_of(0xF07F004D)},
      {"Blob", RegValue::binary_of({0, 1, 0xfe, 0xff})},
      {"Empty", RegValue::sz("")},
  };
  for (const auto& [name, value] : rows) ASSERT_EQ(reg.set_value(key, name, value), std::nullopt);

  Registry again(dir.file("sub/registry.json"));
  for (const auto& [name, value] : rows) EXPECT_EQ(again.get_value(key, name), value) << name;
  EXPECT_EQ(again.value_names(key),
            (std::vector<std::string>{"", "Text", "Path", "Flag", "Blob", "Empty"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub/registry.json.tmp")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("sub")),
                          std::filesystem::directory_iterator{}),
            1)
      << "no temporary file is left behind";
}

TEST(Registry, NamesIgnoreLetterCaseAndKeepTheirSpelling) {
  TempDir dir;
  Registry reg(dir.file("r.json"));
  ASSERT_EQ(reg.create_key("Software\\Classes\\CLSID"), std::nullopt);
  ASSERT_EQ(reg.create_key("SOFTWARE\\classes\\clsid\\Sub"), std::nullopt);
  EXPECT_EQ(reg.subkey_names("software"), (std::vector<std::string>{"Classes"}));
  EXPECT_EQ(reg.subkey_names("Software\\Classes\\CLSID"), (std::vector<std::string>{"Sub"}));
  ASSERT_EQ(reg.set_value("software\\CLASSES", "Value", RegValue::dword_of(1)), std::nullopt);
  ASSERT_EQ(reg.set_value("Software\\Classes", "VALUE", RegValue::dword_of(2)), std::nullopt);
  EXPECT_EQ(reg.value_names("Software\\Classes"), (std::vector<std::string>{"Value"}));
  EXPECT_EQ(reg.get_value("Software\\Classes", "value"), RegValue::dword_of(2));
}

TEST(Registry, DeletingValuesAndTrees) {
  TempDir dir;
  Registry reg(dir.file("r.json"));
  ASSERT_EQ(reg.create_key("A\\B\\C"), std::nullopt);
  ASSERT_EQ(reg.set_value("A\\B", "v", RegValue::sz("x")), std::nullopt);
  ASSERT_EQ(reg.set_value("A", "keep", RegValue::sz("y")), std::nullopt);

  EXPECT_NE(reg.set_value("A\\Missing", "v", RegValue::sz("x")), std::nullopt)
      << "values need an existing key";
  EXPECT_EQ(reg.delete_value("a\\b", "V"), std::nullopt);
  EXPECT_NE(reg.delete_value("A\\B", "v"), std::nullopt) << "already gone";
  EXPECT_TRUE(reg.key_exists("A\\B\\C"));
  EXPECT_EQ(reg.delete_tree("a\\B"), std::nullopt);
  EXPECT_FALSE(reg.key_exists("A\\B"));
  EXPECT_FALSE(reg.key_exists("A\\B\\C"));
  EXPECT_NE(reg.delete_tree("A\\B"), std::nullopt);
  EXPECT_EQ(reg.get_value("A", "keep"), RegValue::sz("y"));
}

TEST(Registry, ADamagedFileIsNeverOverwritten) {
  TempDir dir;
  std::string file = dir.write("r.json", "{ not json");
  Registry reg(file);
  EXPECT_NE(reg.create_key("A"), std::nullopt);
  EXPECT_FALSE(reg.key_exists("A"));
  EXPECT_EQ(read(file), "{ not json");
}

TEST(Registry, FileComesFromTheEnvironment) {
  TempDir dir;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    ::unsetenv("VANTORY_REGISTRY_FILE");
    EXPECT_EQ(Registry::default_file(), dir.path().string() + "/vantory/registry.json");
    ScopedEnv file("VANTORY_REGISTRY_FILE", dir.file("chosen.json"));
    EXPECT_EQ(Registry::current_user().file(), dir.file("chosen.json"));
  }
}

}  // namespace
}  // namespace vantory::os
