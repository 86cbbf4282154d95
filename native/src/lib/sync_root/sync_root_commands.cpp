#include "lib/sync_root/sync_root_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "lib/core/blocking_command.h"
#include "lib/core/utf8.h"
#include "os/process.h"
#include "os/shell_notify.h"
#include "os/xattr.h"

namespace vantory {

namespace {

using os::RegValue;

constexpr const char* kDisplayName = "Vantory";

// Hands out turns in dispatch order; a turn runs once every earlier turn has
// ended (ran, failed to decode, or was dropped unrun).
class ArrivalOrder {
 public:
  class Turn {
   public:
    Turn(ArrivalOrder& order, uint64_t n) : order_(order), n_(n) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { end(); }

    void wait() {
      std::unique_lock lock(order_.mutex_);
      order_.cv_.wait(lock, [this] { return order_.serving_ == n_; });
    }
    void end() {
      if (ended_) return;
      ended_ = true;
      std::lock_guard lock(order_.mutex_);
      order_.ended_.insert(n_);
      while (order_.ended_.erase(order_.serving_)) ++order_.serving_;
      order_.cv_.notify_all();
    }

   private:
    ArrivalOrder& order_;
    uint64_t n_;
    bool ended_ = false;
  };

  std::shared_ptr<Turn> take() {
    std::lock_guard lock(mutex_);
    return std::make_shared<Turn>(*this, next_++);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
  std::set<uint64_t> ended_;
};

ArrivalOrder& sync_root_order() {
  static ArrivalOrder* order = new ArrivalOrder;  // outlives every job
  return *order;
}

bool write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return (::close(fd) == 0) && ok;
}

// Opens (creating) `key` and writes its values; a key that cannot be created
// loses only its own values, a value that cannot be written is skipped.
void write_key(os::Registry& reg, const std::string& key,
               std::initializer_list<std::pair<std::string, RegValue>> values) {
  if (!reg.create_key(key)) return;
  for (const auto& [name, value] : values) (void)reg.set_value(key, name, value);
}

std::string subkey(const char* name) {
  return std::string(kClsidKey) + "\\" + name;
}

}  // namespace

std::string icon_reference(const Expected<std::string>& executable) {
  return (executable ? utf8::lossy(executable.value()) : std::string("Vantory.exe")) + ",0";
}

std::string desktop_ini_path(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder + "desktop.ini";
  return folder + "/desktop.ini";
}

std::string desktop_ini_text(const std::string& icon) {
  return "[.ShellClassInfo]\r\n"
         "IconResource=" +
         icon +
         "\r\n"
         "InfoTip=Vantory Cloud Drive\r\n"
         "[ViewState]\r\n"
         "Mode=\r\n"
         "Vid=\r\n"
         "FolderType=Generic\r\n";
}

Expected<void> register_explorer_sync_root(const std::string& path, os::Registry& reg,
                                           const std::string& icon) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err{"Sync root path does not exist: " + path};
  // A damaged registry file fails the registration instead of losing its values.
  if (auto usable = reg.check(); !usable) return usable;

  std::string ini = desktop_ini_path(path);
  (void)write_file(ini, desktop_ini_text(icon));
  (void)os::set_file_attributes(ini, os::kHidden | os::kSystem);
  // Recorded only: the sync folder itself is never made read-only.
  (void)os::set_file_attributes(path, os::kReadOnly);

  if (reg.create_key(kClsidKey)) {
    for (const auto& [name, value] : {
             std::pair<std::string, RegValue>{"", RegValue::sz(kDisplayName)},
             {"System.IsPinnedToNameSpaceTree", RegValue::dword_of(1)},
             {"SortOrderIndex", RegValue::dword_of(0x42)},
         }) {
      (void)reg.set_value(kClsidKey, name, value);
    }
    write_key(reg, subkey("DefaultIcon"), {{"", RegValue::expand_sz(icon)}});
    write_key(reg, subkey("InProcServer32"),
              {{"", RegValue::expand_sz("%SYSTEMROOT%\\system32\\shell32.dll")},
               {"ThreadingModel", RegValue::sz("Apartment")}});
    write_key(reg, subkey("Instance"), {{"CLSID", RegValue::sz(kShellObjectClsid)}});
    write_key(reg, subkey("Instance\\InitPropertyBag"),
              {{"Attributes", RegValue::dword_of(0x11)}, {"TargetFolderPath", RegValue::sz(path)}});
    write_key(reg, subkey("ShellFolder"),
              {{"FolderValueFlags", RegValue::dword_of(0x28)},
               {"Attributes", RegValue::dword_of(0xF07F004D)}});
  }
  write_key(reg, kNameSpaceKey, {{"", RegValue::sz(kDisplayName)}});
  write_key(reg, kNewStartPanelKey, {{kShellFolderClsid, RegValue::dword_of(1)}});
  write_key(
      reg, kSyncRootKey,
      {{"DisplayNameResource", RegValue::sz(kDisplayName)}, {"IconResource", RegValue::sz(icon)}});
  write_key(reg, std::string(kSyncRootKey) + "\\UserSyncRoots", {{path, RegValue::sz("")}});
  os::notify_associations_changed();
  return {};
}

Expected<void> register_explorer_sync_root(const std::string& path) {
  os::Registry reg = os::Registry::current_user();
  return register_explorer_sync_root(path, reg, icon_reference(os::running_executable_path()));
}

void unregister_explorer_sync_root(const std::string& path, os::Registry& reg) {
  (void)reg.delete_tree(kClsidKey);
  (void)reg.delete_tree(kNameSpaceKey);
  (void)reg.delete_value(kNewStartPanelKey, kShellFolderClsid);
  (void)reg.delete_tree(kSyncRootKey);
  ::unlink(desktop_ini_path(path).c_str());
  os::notify_associations_changed();
}

void unregister_explorer_sync_root(const std::string& path) {
  os::Registry reg = os::Registry::current_user();
  unregister_explorer_sync_root(path, reg);
}

namespace {

void run_in_order(CommandCall call, bool registering) {
  auto turn = sync_root_order().take();  // on the dispatching thread: arrival order
  run_blocking(
      std::move(call),
      [turn, registering](CommandCall& c) -> Expected<BlockingJob> {
        auto path = args::text(c, "path");
        if (!path) return Err{path.error()};
        return BlockingJob([turn, registering, path = std::move(*path)]() -> Reply {
          turn->wait();
          Expected<void> done;
          if (registering) {
            done = register_explorer_sync_root(path);
          } else {
            unregister_explorer_sync_root(path);
          }
          turn->end();
          return done ? Reply::ok(nullptr) : Reply::err(done.error());
        });
      },
      JoinText::Reason);
}

}  // namespace

void run_register_os_sync_root(CommandCall call) {
  run_in_order(std::move(call), true);
}

void run_unregister_os_sync_root(CommandCall call) {
  run_in_order(std::move(call), false);
}

}  // namespace vantory
