// The desktop's power management against test-owned UPower, logind and
// GNOME session services on a private bus.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/PowerManagement.h"
#include "support/PumpMainThread.h"

namespace nb::test {
namespace {

constexpr const char* kServicesXml = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.UPower">
    <property name="OnBattery" type="b" access="read"/>
  </interface>
</node>)";

struct FakeServices {
  bool onBattery = false;
  std::vector<std::string> logindCalls;  // "what|who|why|mode"
  int logindReadEnd = -1;                // our end of the inhibitor's pipe
  std::vector<guint32> gnomeFlags;
  std::vector<guint32> uninhibited;
};

void serviceCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer data) {
  auto* services = static_cast<FakeServices*>(data);
  const std::string name = std::string(interface) + "." + method;
  if (name == "org.freedesktop.login1.Manager.Inhibit") {
    const gchar *what, *who, *why, *mode;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    services->logindCalls.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    services->logindReadEnd = fds[0];
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                             list);
    g_object_unref(list);
  } else if (name == "org.gnome.SessionManager.Inhibit") {
    const gchar *app, *reason;
    guint32 xid, flags;
    g_variant_get(parameters, "(&su&su)", &app, &xid, &reason, &flags);
    services->gnomeFlags.push_back(flags);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 77u));
  } else if (name == "org.gnome.SessionManager.Uninhibit") {
    guint32 cookie;
    g_variant_get(parameters, "(u)", &cookie);
    services->uninhibited.push_back(cookie);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* serviceProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar*, GError**, gpointer data) {
  return g_variant_new_boolean(static_cast<FakeServices*>(data)->onBattery);
}

// Runs `job` on another thread while this one serves the fake services.
template <typename Job>
auto served(Job job) {
  auto result = std::async(std::launch::async, job);
  pumpMainThreadUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return result.get();
}

class PowerManagementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus() = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus());
    // One bus stands for both: the system bus is asked for logind and UPower.
    const char* system = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    savedSystemBus() = system != nullptr ? std::optional<std::string>(system) : std::nullopt;
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_test_dbus_get_bus_address(bus()), TRUE);
  }
  static void TearDownTestSuite() {
    // GLib keeps the system bus connection for the process and, once its bus
    // vanishes, raises SIGTERM from the next turn of the main loop: a later
    // test that pumps it would be killed. Closed from our side, it ends quietly.
    if (GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(system, FALSE);
      g_dbus_connection_close_sync(system, nullptr, nullptr);
      g_object_unref(system);
    }
    g_test_dbus_down(bus());
    g_object_unref(bus());
    if (savedSystemBus()) {
      g_setenv("DBUS_SYSTEM_BUS_ADDRESS", savedSystemBus()->c_str(), TRUE);
    } else {
      g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  static std::optional<std::string>& savedSystemBus() {
    static std::optional<std::string> address;
    return address;
  }
  static GTestDBus*& bus() {
    static GTestDBus* b = nullptr;
    return b;
  }

  void SetUp() override {
    pumpMainThread();
    connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(connection_, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServicesXml, nullptr);
    static const GDBusInterfaceVTable vtable = {serviceCall, serviceProperty, nullptr, {}};
    const struct {
      const char* path;
      int iface;
      const char* name;
    } services[] = {{"/org/freedesktop/login1", 0, "org.freedesktop.login1"},
                    {"/org/gnome/SessionManager", 1, "org.gnome.SessionManager"},
                    {"/org/freedesktop/UPower", 2, "org.freedesktop.UPower"}};
    for (const auto& s : services) {
      objects_.push_back(g_dbus_connection_register_object(
          connection_, s.path, info->interfaces[s.iface], &vtable, &services_, nullptr, nullptr));
      names_.push_back(g_bus_own_name_on_connection(connection_, s.name, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                    nullptr, nullptr, nullptr, nullptr));
    }
    g_dbus_node_info_unref(info);
    pumpMainThread();
  }
  void TearDown() override {
    for (guint name : names_) g_bus_unown_name(name);
    for (guint object : objects_) g_dbus_connection_unregister_object(connection_, object);
    g_object_unref(connection_);
    if (services_.logindReadEnd >= 0) close(services_.logindReadEnd);
  }

  bool logindReleased() const {
    pollfd fd{services_.logindReadEnd, POLLIN, 0};
    return poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLIN)) != 0;
  }

  GDBusConnection* connection_ = nullptr;
  std::vector<guint> objects_;
  std::vector<guint> names_;
  FakeServices services_;
  std::shared_ptr<platform::PowerManagement> power_ = platform::PowerManagement::desktop();
};

TEST_F(PowerManagementTest, MainsPowerFromUPower) {
  EXPECT_TRUE(served([&] { return power_->onMainsPower(); }));
  services_.onBattery = true;
  EXPECT_FALSE(served([&] { return power_->onMainsPower(); }));
}

TEST_F(PowerManagementTest, OnlyIdleSleepIsBlockedAndTheBlockGoesWithItsHandle) {
  auto block = served([&] { return power_->blockIdleSleep("nubren", "Disabled Dormancy"); });
  ASSERT_NE(block, nullptr);
  // Not "sleep": a suspend the user asks for still happens.
  EXPECT_EQ(services_.logindCalls,
            (std::vector<std::string>{"idle|nubren|Disabled Dormancy|block"}));
  EXPECT_EQ(services_.gnomeFlags, (std::vector<guint32>{4}));  // automatic suspend only
  ASSERT_GE(services_.logindReadEnd, 0);
  EXPECT_FALSE(logindReleased());
  served([&] {
    block.reset();
    return 0;
  });
  EXPECT_TRUE(logindReleased());
  EXPECT_EQ(services_.uninhibited, (std::vector<guint32>{77}));
}

// System buses of the test's own, one of which goes away while the client
// holds its connection to it, as in a restart of the system's D-Bus; UPower
// on them answers through a connection of the test's.
class PowerManagementBusRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What earlier tests let go of is released.
    pumpMainThread();
    const char* system = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (system != nullptr) savedSystemBus_ = system;
  }
  void TearDown() override {
    busDown();
    if (savedSystemBus_) {
      g_setenv("DBUS_SYSTEM_BUS_ADDRESS", savedSystemBus_->c_str(), TRUE);
    } else {
      g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

  // A new bus as the system bus, with UPower on it saying "on battery".
  void busUp() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    const char* address = g_test_dbus_get_bus_address(bus_);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address, TRUE);
    const auto flags = static_cast<GDBusConnectionFlags>(
        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    service_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr);
    g_dbus_connection_set_exit_on_close(service_, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServicesXml, nullptr);
    static const GDBusInterfaceVTable vtable = {serviceCall, serviceProperty, nullptr, {}};
    object_ = g_dbus_connection_register_object(service_, "/org/freedesktop/UPower",
                                                info->interfaces[2], &vtable, &services_,
                                                nullptr, nullptr);
    g_dbus_node_info_unref(info);
    name_ = g_bus_own_name_on_connection(service_, "org.freedesktop.UPower",
                                         G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                         nullptr);
    services_.onBattery = true;
    pumpMainThread();
  }
  void busDown() {
    if (service_ != nullptr) {
      g_bus_unown_name(name_);
      g_dbus_connection_unregister_object(service_, object_);
      g_dbus_connection_close_sync(service_, nullptr, nullptr);
      g_object_unref(service_);
      service_ = nullptr;
    }
    if (bus_ != nullptr) {
      g_test_dbus_down(bus_);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    pumpMainThread();
  }
  bool onMainsPower() {
    return served([&] { return power_->onMainsPower(); });
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* service_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  FakeServices services_;
  std::optional<std::string> savedSystemBus_;
  std::shared_ptr<platform::PowerManagement> power_ = platform::PowerManagement::desktop();
};

volatile sig_atomic_t terminationsAsked = 0;

TEST_F(PowerManagementBusRestartTest, TheClientLivesOnThroughARestartAndReachesTheNewBus) {
  busUp();
  // GLib's connection for the process, held here as any other part of the
  // process may hold it while the bus restarts; the client takes it too.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  ASSERT_FALSE(g_dbus_connection_is_closed(shared));
  EXPECT_FALSE(onMainsPower());
  bool closed = false;
  // GLib raises SIGTERM from its own handling of the close, before this.
  const gulong heardClose = g_signal_connect_after(
      shared, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer done) {
        *static_cast<bool*>(done) = true;
      }),
      &closed);
  struct sigaction counting {};
  counting.sa_handler = [](int) { terminationsAsked = terminationsAsked + 1; };
  sigemptyset(&counting.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGTERM, &counting, &previous), 0);
  terminationsAsked = 0;
  busDown();
  const bool heard = pumpMainThreadUntil([&] { return closed; });
  sigaction(SIGTERM, &previous, nullptr);
  EXPECT_TRUE(heard);
  EXPECT_EQ(terminationsAsked, 0);
  // Without a bus the answer is the default. GLib's connection stays closed
  // while anything holds it; the new bus is reached all the same.
  EXPECT_TRUE(onMainsPower());
  busUp();
  EXPECT_FALSE(onMainsPower());
  g_signal_handler_disconnect(shared, heardClose);
  g_object_unref(shared);
}

}  // namespace
}  // namespace nb::test
