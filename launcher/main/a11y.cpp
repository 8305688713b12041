#include "launcher/main/a11y.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Where the bridge module may lie: beside the launcher (a build tree, a copy),
// else in the package's library folder.
std::vector<std::string> modulePlaces() {
  std::vector<std::string> places;
  auto exe = platform::selfExePath();
  if (!exe) return places;
  auto real = platform::realPath(*exe);
  const std::string dir = platform::dirName(real ? *real : *exe);
  places.push_back(platform::joinPath({dir, "ambrevast-a11y.so"}));
  places.push_back(platform::joinPath({dir, "..", "lib", "ambrevast-launcher", "ambrevast-a11y.so"}));
  return places;
}

}  // namespace

bool accessibilityBusExists() {
  if (env("NO_AT_BRIDGE") == "1") return false;
  if (!env("AT_SPI_BUS_ADDRESS").empty()) return true;
  // Only an existing session bus is asked: with none, the client library would
  // try to start one.
  const std::string userBus = env("XDG_RUNTIME_DIR").empty() ? "" : std::string(env("XDG_RUNTIME_DIR")) + "/bus";
  if (env("DBUS_SESSION_BUS_ADDRESS").empty() && (userBus.empty() || !platform::pathExists(userBus))) return false;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  bool exists = false;
  if (bus) {
    exists = dbus_bus_name_has_owner(bus, "org.a11y.Bus", &err);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
  dbus_error_free(&err);
  return exists;
}

void Accessibility::start(ui& u) {
  if (!accessibilityBusExists()) return;
  for (const auto& place : modulePlaces()) {
    auto lib = platform::Library::open(place);
    if (!lib) continue;
    auto open = reinterpret_cast<a11y::OpenFn>(lib->symbol(a11y::kOpen));
    update_ = reinterpret_cast<a11y::UpdateFn>(lib->symbol(a11y::kUpdate));
    pump_ = reinterpret_cast<a11y::PumpFn>(lib->symbol(a11y::kPump));
    active_ = reinterpret_cast<a11y::ActiveFn>(lib->symbol(a11y::kActive));
    if (!open || !update_ || !pump_ || !active_) continue;
    // Kept loaded from here on, whatever happens: the types it registers with
    // the object system cannot be unloaded.
    module_ = std::move(*lib);
    host_ = a11y::Host{this, select, press, focus};
    shown_ = u.accessibleModel();
    bridge_ = open(a11y::kAbi, &host_, &shown_);
    return;
  }
}

void Accessibility::beforeUpdate(Input& in) {
  if (!bridge_) return;
  pump_(bridge_);
  if (select_ >= 0) in.selectRow = select_;
  if (press_ != a11y::Control::none) in.press = press_;
  if (focus_ != a11y::Control::none) in.focusOn = focus_;
  select_ = -1;
  press_ = focus_ = a11y::Control::none;
}

void Accessibility::afterUpdate(ui& u) {
  if (!bridge_) return;
  a11y::Model now = u.accessibleModel();
  if (now == shown_) return;
  shown_ = std::move(now);
  update_(bridge_, &shown_);
}

void Accessibility::active(bool yes) {
  if (bridge_) active_(bridge_, yes);
}

void Accessibility::select(void* self, int64_t row) { static_cast<Accessibility*>(self)->select_ = row; }

void Accessibility::press(void* self, a11y::Control c) { static_cast<Accessibility*>(self)->press_ = c; }

void Accessibility::focus(void* self, a11y::Control c) { static_cast<Accessibility*>(self)->focus_ = c; }

}  // namespace launcher
