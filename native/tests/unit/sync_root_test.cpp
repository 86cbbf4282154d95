#include "lib/startup/commands.h"
#include "lib/sync_root/sync_root_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "command_support.h"
#include "os/process.h"
#include "os/shell_notify.h"
#include "os/xattr.h"

namespace vantory {
namespace {

using os::Registry;
using os::RegValue;
using testing_support::error_of;
using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempDir;

std::string read(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

struct Written {
  std::string key;
  const char* name;
  RegValue value;
};

// The sixteen values of a registration, in the order they are written.
std::vector<Written> registration(const std::string& path, const std::string& icon) {
  std::string clsid = kClsidKey;
  return {
      {clsid, "", RegValue::sz("Vantory")},
      {clsid, "System.IsPinnedToNameSpaceTree", RegValue::dword_of(1)},
      {clsid, "SortOrderIndex", RegValue::dword_of(66)},
      {clsid + "\\DefaultIcon", "", RegValue::expand_sz(icon)},
      {clsid + "\\InProcServer32", "", RegValue::expand_sz("%SYSTEMROOT%\\system32\\shell32.dll")},
      {clsid + "\\InProcServer32", "ThreadingModel", RegValue::sz("Apartment")},
      {clsid + "\\Instance", "CLSID", RegValue::sz("{0E5AAE11-A475-4c5b-AB81-BFA497773999}")},
      {clsid + "\\Instance\\InitPropertyBag", "Attributes", RegValue::dword_of(17)},
      {clsid + "\\Instance\\InitPropertyBag", "TargetFolderPath", RegValue::sz(path)},
      {clsid + "\\ShellFolder", "FolderValueFlags", RegValue::dword_of(40)},
      {clsid + "\\ShellFolder", "Attributes", RegValue::dword_of(4034854989u)},
      {kNameSpaceKey, "", RegValue::sz("Vantory")},
      {kNewStartPanelKey, "{5c7e0d19-b2f4-4a6e-9d83-71e0c4a2f65b}", RegValue::dword_of(1)},
      {kSyncRootKey, "DisplayNameResource", RegValue::sz("Vantory")},
      {kSyncRootKey, "IconResource", RegValue::sz(icon)},
      {std::string(kSyncRootKey) + "\\UserSyncRoots", path.c_str(), RegValue::sz("")},
  };
}

class SyncRoot : public ::testing::Test {
 protected:
  TempDir dir;
  std::string registry_file = dir.file("registry.json");
  ScopedEnv env{"VANTORY_REGISTRY_FILE", registry_file};
  Registry reg{registry_file};
  std::string folder = make_folder("Vantory Drive");
  std::string icon = icon_reference(os::running_executable_path());

  std::string make_folder(const std::string& name) {
    std::string p = dir.file(name);
    std::filesystem::create_directory(p);
    return p;
  }
};

TEST_F(SyncRoot, RegistrationWritesEveryValueTheIniAndTheAttributes) {
  uint64_t notified = os::associations_changed_count();
  std::string as_given = folder + "/";  // kept exactly as received
  EXPECT_TRUE(invoke("register_os_sync_root", {{"path", as_given}}).value.is_null());
  for (const auto& e : registration(as_given, icon)) {
    EXPECT_EQ(reg.get_value(e.key, e.name), e.value) << e.key << " : " << e.name;
  }
  EXPECT_EQ(reg.value_names(kClsidKey),
            (std::vector<std::string>{"", "System.IsPinnedToNameSpaceTree", "SortOrderIndex"}));
  EXPECT_EQ(read(folder + "/desktop.ini"),
            "[.ShellClassInfo]\r\nIconResource=" + icon +
                "\r\nInfoTip=Vantory Cloud Drive\r\n[ViewState]\r\nMode=\r\nVid=\r\n"
                "FolderType=Generic\r\n");
  EXPECT_EQ(os::get_file_attributes(folder + "/desktop.ini"), os::kHidden | os::kSystem);
  EXPECT_EQ(os::get_xattr(folder + "/desktop.ini", os::kAttributesAttribute), "hidden,system");
  EXPECT_EQ(os::get_file_attributes(folder), os::kReadOnly);
  EXPECT_EQ(::access(folder.c_str(), W_OK), 0) << "the folder is never really made read-only";
  EXPECT_EQ(os::associations_changed_count(), notified + 1);
  EXPECT_NE(icon.find(",0"), std::string::npos);
  EXPECT_EQ(icon_reference(Err{"unknown"}), "Vantory.exe,0");
}

TEST_F(SyncRoot, AMissingFolderChangesNothing) {
  std::string missing = dir.file("gone");
  EXPECT_EQ(error_of(invoke("register_os_sync_root", {{"path", missing}})),
            "Sync root path does not exist: " + missing);
  EXPECT_FALSE(std::filesystem::exists(registry_file));
  EXPECT_TRUE(invoke("unregister_os_sync_root", {{"path", missing}}).value.is_null());
}

TEST_F(SyncRoot, ADamagedRegistryFailsTheRegistration) {
  std::ofstream(registry_file) << "{ damaged";
  std::string error = error_of(invoke("register_os_sync_root", {{"path", folder}}));
  EXPECT_NE(error.find("is not a registry tree; it was kept as " + registry_file + ".corrupt-"),
            std::string::npos)
      << error;
  EXPECT_FALSE(std::filesystem::exists(registry_file)) << "nothing written";
  EXPECT_FALSE(std::filesystem::exists(folder + "/desktop.ini"));
  EXPECT_TRUE(invoke("register_os_sync_root", {{"path", folder}}).value.is_null());
  EXPECT_EQ(reg.get_value(kClsidKey, ""), RegValue::sz("Vantory")) << "the next one starts anew";
}

TEST_F(SyncRoot, UnregistrationRemovesWhatRegistrationWrote) {
  std::string other = make_folder("Other");
  ASSERT_TRUE(register_explorer_sync_root(folder, reg, icon).ok());
  ASSERT_TRUE(register_explorer_sync_root(other, reg, icon).ok());
  EXPECT_EQ(reg.value_names(std::string(kSyncRootKey) + "\\UserSyncRoots"),
            (std::vector<std::string>{folder, other}));
  EXPECT_EQ(
      reg.get_value(std::string(kClsidKey) + "\\Instance\\InitPropertyBag", "TargetFolderPath"),
      RegValue::sz(other));

  EXPECT_TRUE(invoke("unregister_os_sync_root", {{"path", other}}).value.is_null());
  EXPECT_FALSE(reg.key_exists(kClsidKey));
  EXPECT_FALSE(reg.key_exists(kNameSpaceKey));
  EXPECT_FALSE(reg.key_exists(kSyncRootKey));
  EXPECT_TRUE(reg.key_exists(kNewStartPanelKey));
  EXPECT_TRUE(reg.value_names(kNewStartPanelKey).empty());
  EXPECT_FALSE(std::filesystem::exists(other + "/desktop.ini"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/desktop.ini")) << "only the named folder's";
  EXPECT_EQ(os::get_file_attributes(other), os::kReadOnly) << "left as it was";

  ASSERT_TRUE(register_explorer_sync_root(folder, reg, icon).ok());
  for (const auto& e : registration(folder, icon)) {
    EXPECT_EQ(reg.get_value(e.key, e.name), e.value) << e.key << " : " << e.name;
  }
}

TEST_F(SyncRoot, CallsTakeEffectInTheOrderTheyArrive) {
  std::vector<std::shared_ptr<std::promise<Reply>>> replies;
  HeadlessApp app;
  for (int i = 0; i < 24; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    replies.push_back(p);
    const char* name = i % 2 ? "unregister_os_sync_root" : "register_os_sync_root";
    json args = i == 5 ? json::object() : json{{"path", folder}};  // one decoding failure
    CommandCall call{
        name, std::move(args), false, "main", &app, [p](Reply r) { p->set_value(std::move(r)); }};
    ASSERT_TRUE(invoke_handler(std::move(call)));
  }
  for (auto& p : replies) p->get_future().wait();
  EXPECT_FALSE(reg.key_exists(kClsidKey)) << "the last call was an unregistration";
  EXPECT_FALSE(std::filesystem::exists(folder + "/desktop.ini"));
}

}  // namespace
}  // namespace vantory
