// The StatusNotifierItem backend of the notification-area icon, over GDBus (no GTK):
// the item object, its menu exported as com.canonical.dbusmenu, and its registration
// with org.kde.StatusNotifierWatcher each time a watcher takes that name.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"
#include "lib/core/expected.h"

namespace vantory::shell {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

// RGBA pixels (8 bits a channel, rows top down) as IconPixmap data: one ARGB32 word a
// pixel, in network byte order (A, R, G, B). A trailing partial pixel is dropped.
std::vector<uint8_t> argb32_network_order(const std::vector<uint8_t>& rgba);

// A menu text as a dbusmenu label: a single underscore marks a mnemonic there, so each is
// doubled.
std::string dbusmenu_label(const std::string& text);

// The dbusmenu layout (ia{sv}av) of the node `parent`: 0 is the root, n the menu's n-th
// entry. `depth` levels of children (-1: all, 0: none); only the named properties (none
// named: all). A floating reference, or nullptr when there is no such node.
GVariant* dbusmenu_layout(const std::vector<TrayMenuItem>& menu, int parent, int depth,
                          const std::vector<std::string>& names);

// The properties a{sv} of one node (see dbusmenu_layout), or nullptr when there is none.
GVariant* dbusmenu_properties(const std::vector<TrayMenuItem>& menu, int node,
                              const std::vector<std::string>& names);

// Whether a StatusNotifierWatcher owns its name on `bus` now.
bool watcher_present(GDBusConnection* bus);

class StatusNotifierItem {
 public:
  struct Hooks {
    std::function<void(const TrayIconEvent&)> on_event;  // Activate, SecondaryActivate
    std::function<void(const std::string& id)> on_menu;  // a clicked menu entry
    std::function<void(int x, int y)> context_menu;      // a host that asks us to show it
  };

  // Exports the item and its menu on `bus` under a name of its own and registers it with
  // every watcher that appears from now on (the one there now included).
  static Expected<std::unique_ptr<StatusNotifierItem>> start(GDBusConnection* bus,
                                                             const TrayIconSpec& spec, Hooks hooks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& bus_name() const { return bus_name_; }

 private:
  StatusNotifierItem() = default;
  void register_with_watcher();
  void method(const char* iface, const char* name, GVariant* params, GDBusMethodInvocation* inv);
  GVariant* property(const char* iface, const char* name);

  static const GDBusInterfaceVTable kVTable;

  GDBusConnection* bus_ = nullptr;  // a reference
  std::string bus_name_;
  bool owns_name_ = false;
  std::string id_, title_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> argb_;
  std::vector<TrayMenuItem> menu_;
  Hooks hooks_;
  guint item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
  uint32_t revision_ = 1;
  GCancellable* cancel_ = nullptr;
};

}  // namespace vantory::shell
