// The status item on a real session bus: a test-owned status-notifier
// watcher sees the item register, and the item publishes its menu.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/ui/gtk/IndicatorStatusItem.h"
#include "support/GtkUiFixture.h"
#include "support/PumpMainThread.h"
#include "support/TempHome.h"

namespace nb::test {
namespace {

// The interface as the fake watcher offers it. GIO checks incoming calls against this description,
// so a method or property has to be listed here before the handlers below can see it.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// What the watcher heard: the registering connection and the item's path
// (or bus name) it gave.
struct Registration {
  // The connection's unique name on the bus, to which later calls to the item are addressed.
  std::string sender;
  std::string service;
};

// Its address is handed to the bus callbacks, so it must stay in place until TearDown has
// withdrawn the name and the object.
struct FakeWatcher {
  GDBusConnection* bus = nullptr;
  guint object = 0;
  guint name = 0;
  int nameState = 0;  // 1 acquired, -1 lost
  int refusals = 0;   // registrations still to turn away
  std::vector<Registration> items;
};

void watcherCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer data) {
  auto* watcher = static_cast<FakeWatcher*>(data);
  // A refused registration uses up one refusal and is not recorded. With `refusals` at 1 the first
  // attempt fails and the second becomes the first entry in `items`.
  if (std::string(method) == "RegisterStatusNotifierItem" && watcher->refusals > 0) {
    --watcher->refusals;
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "not now");
    return;
  }
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    // The "&s" form only borrows the text from the parameters; the push below copies it into a
    // std::string.
    g_variant_get(parameters, "(&s)", &service);
    watcher->items.push_back({sender, service});
  }
  // Each call is answered exactly once, here or in the refusal above. Null stands for an empty
  // reply, which also serves the host registration.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer data) {
  auto* watcher = static_cast<FakeWatcher*>(data);
  const std::string name = property;
  // Says that somebody is there to show items, so the item has no reason to treat the desktop as
  // one without a tray.
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // The one readable property left is the list of registered items, so no name check is needed
  // here.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& item : watcher->items) g_variant_builder_add(&items, "s", item.service.c_str());
  return g_variant_builder_end(&items);
}

// An asynchronous call answered while the main loop turns (the item
// answers on this very thread).
GVariant* callAndWait(GDBusConnection* bus, const std::string& destination,
                      const std::string& path, const char* interface, const char* method,
                      GVariant* parameters) {
  struct Result {
    GVariant* reply = nullptr;
    bool done = false;
  } result;
  g_dbus_connection_call(
      bus, destination.c_str(), path.c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        // A failed call leaves the reply null, as errors are not collected. A reply that did come
        // belongs to the caller, who must release it.
        r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        r->done = true;
      },
      &result);
  pumpMainThreadUntil([&] { return result.done; });
  return result.reply;
}

// The labels under `node` (a separator as "-"), the node's own included
// unless it is the menu's root.
void collectLabels(GVariant* node, std::vector<std::string>& labels, bool root = false) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // A menu node is its id, its properties and its children. The "@" forms return new references,
  // released at the end of the function.
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  const gchar* label = nullptr;
  if (!root && g_variant_lookup(properties, "label", "&s", &label)) labels.emplace_back(label);
  const gchar* type = nullptr;
  if (g_variant_lookup(properties, "type", "&s", &type) && std::string(type) == "separator") {
    labels.emplace_back("-");
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  // Each child comes wrapped in a variant and is unwrapped before the recursion; both layers are
  // references to give back. For a root holding an entry, a separator and another entry, the
  // result is three labels with "-" in the middle.
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    GVariant* inner = g_variant_get_variant(child);
    collectLabels(inner, labels);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
}

class IndicatorStatusItemTest : public GtkUiTest {
 protected:
  static void SetUpTestSuite() {
    // A private bus for a process that has none (CI under Xvfb), made before
    // anything in the process connects to a session bus.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
      // Starting the bus forgets the display; the windows still need it.
      const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
      testBus() = g_test_dbus_new(G_TEST_DBUS_NONE);
      g_test_dbus_up(testBus());
      if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
    }
    GtkUiTest::SetUpTestSuite();
    // Opened once for the whole process. If that fails it stays null and SetUp skips each test.
    if (!sessionBus()) sessionBus() = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
  static GTestDBus*& testBus() {
    // A static inside a function that returns a reference gives the static set-up one shared
    // variable without a definition outside the class.
    static GTestDBus* bus = nullptr;
    return bus;
  }
  // Kept for the process: the indicator library holds on to the first
  // session connection it saw, so the connection must outlive every item.
  // The private bus ends with the process.
  static GDBusConnection*& sessionBus() {
    static GDBusConnection* bus = nullptr;
    return bus;
  }

  void SetUp() override {
    GtkUiTest::SetUp();
    if (IsSkipped()) return;
    if (!sessionBus()) GTEST_SKIP() << "no session bus";
    // The fixture takes its own reference, which TearDown releases; the shared one stays.
    watcher_.bus = G_DBUS_CONNECTION(g_object_ref(sessionBus()));
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {watcherCall, watcherProperty, nullptr, {}};
    // The object is exported before the name is claimed, so whoever sees the name appear finds the
    // object already answering.
    watcher_.object = g_dbus_connection_register_object(
        watcher_.bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, &watcher_, nullptr,
        nullptr);
    g_dbus_node_info_unref(info);
    // Without queueing, a name that is already taken is reported as lost at once, and the test
    // need not wait for the other owner to leave.
    watcher_.name = g_bus_own_name_on_connection(
        watcher_.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer w) { static_cast<FakeWatcher*>(w)->nameState = 1; },
        [](GDBusConnection*, const gchar*, gpointer w) { static_cast<FakeWatcher*>(w)->nameState = -1; },
        &watcher_, nullptr);
    pumpMainThreadUntil([&] { return watcher_.nameState != 0; });
    // Covers a lost name as well as no answer in time, when the state is still 0.
    if (watcher_.nameState != 1) GTEST_SKIP() << "the desktop's own watcher owns the name";
  }
  void TearDown() override {
    // The item goes first, while the watcher it registered with still exists. The checks below
    // allow for a SetUp that was skipped half-way and left some of these unset.
    item_.reset();
    if (watcher_.name) g_bus_unown_name(watcher_.name);
    if (watcher_.object) g_dbus_connection_unregister_object(watcher_.bus, watcher_.object);
    if (watcher_.bus) g_object_unref(watcher_.bus);
    pumpMainThread();
  }

  FakeWatcher watcher_;
  std::unique_ptr<ui::IndicatorStatusItem> item_;
};

TEST_F(IndicatorStatusItemTest, RegistersWithTheWatcherAndPublishesItsMenu) {
  int opened = 0;
  item_ = std::make_unique<ui::IndicatorStatusItem>("nubren-test");
  // Menu and label are set before the item has registered, so the item has to keep them until
  // somebody on the bus asks.
  item_->setMenu({{"打开", [&] { ++opened; }}, ui::MenuEntry::separator(), {"退出Nubren", [] {}}});
  item_->setLabel("5");
  ASSERT_TRUE(pumpMainThreadUntil([&] { return !watcher_.items.empty(); }));
  const Registration registration = watcher_.items.front();
  ASSERT_FALSE(registration.sender.empty());
  // An item may register with an object path or with a bus name. In the second case the protocol's
  // usual path is used.
  const std::string path =
      registration.service.starts_with("/") ? registration.service : "/StatusNotifierItem";

  // Asks the item where its menu lives. The reply wraps the value in a variant, which is unpacked
  // before the path is read.
  GVariant* reply = callAndWait(watcher_.bus, registration.sender, path,
                                "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_NE(reply, nullptr);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const std::string menuPath = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  ASSERT_FALSE(menuPath.empty());

  std::vector<std::string> labels;
  // Asks again until the whole list matches, because the menu may be published some time after the
  // item has registered.
  ASSERT_TRUE(pumpMainThreadUntil([&] {
    const char* wanted[] = {"label", "type", nullptr};
    // Parent 0 is the menu's root and depth -1 means all levels; `wanted` limits the reply to the
    // two properties that collectLabels reads.
    GVariant* layout = callAndWait(watcher_.bus, registration.sender, menuPath,
                                   "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii^as)", 0, -1, wanted));
    // Emptied on every try, so the labels of an earlier layout do not add up, and a failure prints
    // just the last one.
    labels.clear();
    if (layout) {
      guint32 revision = 0;
      GVariant* root = nullptr;
      g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
      // The root is marked as such, so a label of its own would not be counted as an entry.
      collectLabels(root, labels, true);
      g_variant_unref(root);
      g_variant_unref(layout);
    }
    return labels == std::vector<std::string>{"打开", "-", "退出Nubren"};
  })) << testing::PrintToString(labels);
}

// The library can miss its registration for good; the item then builds
// itself again, keeping what it showed, while a registered one is left be.
TEST_F(IndicatorStatusItemTest, AnItemTheWatcherNeverHeardFromIsBuiltAgain) {
  // Turns the first registration away, so whatever appears in `items` comes from a later attempt.
  watcher_.refusals = 1;
  item_ = std::make_unique<ui::IndicatorStatusItem>("nubren-test");
  item_->setMenu({{"打开", [] {}}});
  item_->setLabel("7");
  ASSERT_TRUE(pumpMainThreadUntil([&] { return !watcher_.items.empty(); }));
  const Registration registration = watcher_.items.front();
  GVariant* reply = callAndWait(watcher_.bus, registration.sender, registration.service,
                                "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "XAyatanaLabel"));
  ASSERT_NE(reply, nullptr);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The label was set once, before any registration was accepted, so the rebuilt item must have
  // carried it over.
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "7");
  g_variant_unref(value);
  g_variant_unref(reply);

  // Long past the grace the registered item has not registered again.
  pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(4000));
  EXPECT_EQ(watcher_.items.size(), 1u);
}

TEST_F(IndicatorStatusItemTest, PicturesGoToItsThemeFolderAndTheSpinnerTurns) {
  const std::string folder = makeTempDir("nbicons").string();
  const std::string picture = folder + "/statusLink.png";
  // A small picture of one colour is made here, so the test needs no image file from elsewhere.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, picture.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);

  item_ = std::make_unique<ui::IndicatorStatusItem>("nubren-test");
  ASSERT_TRUE(pumpMainThreadUntil([&] { return !watcher_.items.empty(); }));
  const Registration registration = watcher_.items.front();
  // Reads one of the item's text properties over the bus, as a desktop would. No reply gives an
  // empty string, which the comparisons below would then show.
  auto property = [&](const char* name) {
    GVariant* reply = callAndWait(watcher_.bus, registration.sender, registration.service,
                                  "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return std::string();
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  };

  item_->setImage(picture, true);
  const std::string still = property("IconName");
  EXPECT_EQ(property("IconThemePath"), item_->themeFolder());
  // The published icon name is a file name without its ending, to be looked up in the item's theme
  // folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(item_->themeFolder() + "/" + still + ".png"));
  item_->setImage(picture, true);  // the same picture is not written again
  EXPECT_EQ(property("IconName"), still);

  item_->setSpinningImage(picture, picture);
  // Both frames are the same picture, yet they need different names: the turning can be seen from
  // outside only as a change of IconName.
  const std::string first = property("IconName");
  EXPECT_NE(first, still);
  // Each poll is a full call over the bus, which also keeps the main loop turning so the spinner
  // can move on.
  ASSERT_TRUE(pumpMainThreadUntil([&] { return property("IconName") != first; }));
  item_->setImage("/nonexistent.png", false);  // unreadable: no picture, no crash
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace nb::test
