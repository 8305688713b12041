/*
 * Looks for the accessibility bus, loads the embedded bridge module and then trades state with it
 * once a tick. start must come first: bridge_ stays null until the module has opened, and the
 * other methods do nothing while it is. The static callbacks only note a request in select_,
 * press_ or focus_, which beforeUpdate moves into the input and clears. host_ carries this
 * object's address, so the object must stay in place once started.
 */
#include "launcher/main/a11y.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <string_view>

#include "platform/path.h"

namespace launcher {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The bridge module, embedded in the program (launcher/main/a11y_module.cpp).
extern "C" const char ambrevast_a11y_module[];
extern "C" const char ambrevast_a11y_module_end[];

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
  // A private connection may be closed here; closing the shared one that libdbus hands out is not
  // allowed. It must be closed before its last reference goes.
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
  const std::string_view image(ambrevast_a11y_module,
                               static_cast<size_t>(ambrevast_a11y_module_end - ambrevast_a11y_module));
  auto lib = platform::Library::openImage(image, "ambrevast-a11y");
  if (!lib) return;
  auto open = reinterpret_cast<a11y::OpenFn>(lib->symbol(a11y::kOpen));
  update_ = reinterpret_cast<a11y::UpdateFn>(lib->symbol(a11y::kUpdate));
  pump_ = reinterpret_cast<a11y::PumpFn>(lib->symbol(a11y::kPump));
  active_ = reinterpret_cast<a11y::ActiveFn>(lib->symbol(a11y::kActive));
  // bridge_ is still null on this path, so the pointers already stored are not called.
  if (!open || !update_ || !pump_ || !active_) return;
  // Kept loaded from here on, whatever happens: the types it registers with the
  // object system cannot be unloaded.
  module_ = std::move(*lib);
  host_ = a11y::Host{this, select, press, focus};
  // Set before the module opens, so that the first afterUpdate compares with the model the bridge
  // was given.
  shown_ = u.accessibleModel();
  bridge_ = open(a11y::kAbi, &host_, &shown_);
}

void Accessibility::beforeUpdate(Input& in) {
  if (!bridge_) return;
  pump_(bridge_);
  // Row 0 is a valid request, hence -1 for none. Each callback overwrites its field, so the last
  // request of a kind wins within a tick.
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
  // Stored first, because the bridge is handed the address of the member, not of a local that ends
  // with this call.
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
