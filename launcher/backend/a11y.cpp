#include "launcher/backend/a11y.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/path.h"

namespace launcher {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The bridge module, embedded in the program (launcher/backend/a11y_module.cpp).
extern "C" const char ambrevast_a11y_module[];
extern "C" const char ambrevast_a11y_module_end[];

constexpr const char* kBusName = "org.a11y.Bus";

// Returns true iff a session bus is there to ask: with none, the client library
// would try to start one.
bool sessionBusExists() {
  if (!env("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string userBus =
      env("XDG_RUNTIME_DIR").empty() ? "" : std::string(env("XDG_RUNTIME_DIR")) + "/bus";
  return !userBus.empty() && platform::pathExists(userBus);
}

// Returns true iff `m` says that the accessibility bus now has an owner.
bool busAppears(DBusMessage* m) {
  const char *name = nullptr, *was = nullptr, *now = nullptr;
  return dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
         dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &was,
                               DBUS_TYPE_STRING, &now, DBUS_TYPE_INVALID) &&
         std::strcmp(name, kBusName) == 0 && *now != '\0';
}

// Requests from the bus beyond this many waiting are dropped: a screen reader
// asks for one thing at a time.
constexpr size_t kMaxAsked = 64;

}  // namespace

bool accessibilityBusExists() {
  if (env("NO_AT_BRIDGE") == "1") return false;
  if (!env("AT_SPI_BUS_ADDRESS").empty()) return true;
  if (!sessionBusExists()) return false;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  bool exists = false;
  if (bus) {
    exists = dbus_bus_name_has_owner(bus, kBusName, &err);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
  dbus_error_free(&err);
  return exists;
}

void BusWatch::start() {
  if (thread_.joinable() || env("NO_AT_BRIDGE") == "1" || !sessionBusExists()) return;
  auto wake = platform::Wakeup::make();
  if (!wake) return;
  wake_ = std::move(*wake);
  thread_ = std::thread([this] { watch(); });
}

void BusWatch::stop() {
  if (!thread_.joinable()) return;
  wake_->raise();
  thread_.join();
}

void BusWatch::watch() {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (!bus) {
    dbus_error_free(&err);
    return;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  const std::string rule = std::string("type='signal',sender='") + DBUS_SERVICE_DBUS +
                           "',interface='" + DBUS_INTERFACE_DBUS +
                           "',member='NameOwnerChanged',arg0='" + kBusName + "'";
  dbus_bus_add_match(bus, rule.c_str(), &err);
  int fd = -1;
  if (!dbus_error_is_set(&err) && dbus_connection_get_unix_fd(bus, &fd)) {
    // The bus may have come between the first look and the match.
    bool appeared = dbus_bus_name_has_owner(bus, kBusName, nullptr);
    while (!appeared && dbus_connection_get_is_connected(bus)) {
      dbus_connection_read_write(bus, 0);
      while (DBusMessage* m = dbus_connection_pop_message(bus)) {
        appeared = appeared || busAppears(m);
        dbus_message_unref(m);
      }
      if (!appeared && platform::waitReadable(fd, *wake_)) break;
    }
    appeared_.store(appeared);
  }
  dbus_error_free(&err);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

Accessibility::~Accessibility() {
  watch_.stop();
  if (bridge_) close_(bridge_);
}

void Accessibility::start(ui& u) {
  if (accessibilityBusExists()) {
    load(u);
  } else {
    watch_.start();
  }
}

void Accessibility::load(ui& u) {
  const std::string_view image(
      ambrevast_a11y_module,
      static_cast<size_t>(ambrevast_a11y_module_end - ambrevast_a11y_module));
  auto lib = platform::Library::openImage(image, "ambrevast-a11y");
  if (!lib) return;
  auto open = reinterpret_cast<a11y::OpenFn>(lib->symbol(a11y::kOpen));
  update_ = reinterpret_cast<a11y::UpdateFn>(lib->symbol(a11y::kUpdate));
  active_ = reinterpret_cast<a11y::ActiveFn>(lib->symbol(a11y::kActive));
  close_ = reinterpret_cast<a11y::CloseFn>(lib->symbol(a11y::kClose));
  if (!open || !update_ || !active_ || !close_) return;
  // Kept loaded from here on, whatever happens: the types it registers with the
  // object system cannot be unloaded.
  module_ = std::move(*lib);
  host_ = a11y::Host{this, select, press, focus};
  shown_ = u.accessibleModel();
  bridge_ = open(a11y::kAbi, &host_, &shown_);
  // A window that already has the desktop's focus is announced as it would be
  // on opening.
  if (bridge_ && windowActive_) active_(bridge_, true);
}

void Accessibility::beforeUpdate(Input& in) {
  if (!bridge_) return;
  // As many requests as this tick can carry in the order they came: Update
  // selects, then focuses, then presses, so a request that Update would carry
  // out before the one taken last waits for the next tick.
  platform::MutexLock lock(mu_);
  int last = -1;
  while (!asked_.empty() && static_cast<int>(asked_.front().kind) > last) {
    const Asked& a = asked_.front();
    switch (a.kind) {
      case Asked::Kind::select: in.selectRow = a.row; break;
      case Asked::Kind::focus: in.focusOn = a.control; break;
      case Asked::Kind::press: in.press = a.control; break;
    }
    last = static_cast<int>(a.kind);
    asked_.pop_front();
  }
}

void Accessibility::afterUpdate(ui& u) {
  if (!bridge_) {
    if (watch_.appeared()) {
      watch_.stop();
      load(u);
    }
    return;
  }
  a11y::Model now = u.accessibleModel();
  if (now == shown_) return;
  shown_ = std::move(now);
  update_(bridge_, &shown_);
}

void Accessibility::active(bool yes) {
  windowActive_ = yes;
  if (bridge_) active_(bridge_, yes);
}

void Accessibility::ask(Asked a) {
  {
    platform::MutexLock lock(mu_);
    if (asked_.size() >= kMaxAsked) return;
    asked_.push_back(a);
  }
  if (wake_) wake_();
}

void Accessibility::select(void* self, int64_t row) {
  static_cast<Accessibility*>(self)->ask({Asked::Kind::select, row, a11y::Control::none});
}

void Accessibility::press(void* self, a11y::Control c) {
  static_cast<Accessibility*>(self)->ask({Asked::Kind::press, -1, c});
}

void Accessibility::focus(void* self, a11y::Control c) {
  static_cast<Accessibility*>(self)->ask({Asked::Kind::focus, -1, c});
}

}  // namespace launcher
