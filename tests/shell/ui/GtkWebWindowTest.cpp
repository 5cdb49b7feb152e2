// Real web windows on the shared display: a local page, events raised from
// the main thread and from a worker, and input while pointer input is off.

#include <gdk/gdkkeysyms.h>

#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/FakeService.h"
#include "support/GtkUiFixture.h"
#include "support/ManualClock.h"
#include "foundation/json/JsonValue.h"
#include "platform/GObjectPtr.h"
#include "shell/ui/gtk/GtkWebWindow.h"
#include "shell/windows/PageEventText.h"
#include "support/PumpMainThread.h"
#include "support/TempHome.h"

namespace nb::test {
namespace {

// Everything the page notices is posted to the `probe` handler as text: event details as JSON,
// keys as "key:" and the key, and clicks as "mouse". The page's alert is replaced, so script that
// slipped in through event data would show up as "ALERT". The body fills the whole view, so a
// click at any point inside it lands on the page.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function send(text) { window.webkit.messageHandlers.probe.postMessage(text); }
window.alert = function () { send("ALERT"); };
document.addEventListener("NbTest", function (e) { send(JSON.stringify(e.detail)); });
document.addEventListener("keydown", function (e) { send("key:" + e.key); });
document.addEventListener("mousedown", function () { send("mouse"); });
window.addEventListener("load", function () { send("loaded"); });
</script></head>
<body style="margin:0;width:100vw;height:100vh">page</body></html>
)";

// A click in the view as GTK delivers it to the view.
void click(WebKitWebView* view) {
  // The events are built by hand and given straight to GTK, so the click neither depends on the
  // real pointer's position nor moves it.
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = event->button.y = 100;
    event->button.button = 1;
    int rootX = 0, rootY = 0;
    // The root position is worked out from the same point, 100, 100, so that both pairs of
    // coordinates agree wherever the window stands.
    gdk_window_get_root_coords(window, 100, 100, &rootX, &rootY);
    event->button.x_root = rootX;
    event->button.y_root = rootY;
    // GTK expects a pointer event to name its device, so the seat's pointer is filled in.
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

class GtkWebWindowTest : public GtkUiTest {
 protected:
  void SetUp() override {
    GtkUiTest::SetUp();
    if (IsSkipped()) return;
    folder_ = makeTempDir("nbpage");
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the page is loaded.
    std::ofstream(folder_ / "page.html") << kPage;
    window_ = sharedUi()->makeWebWindow({ui::WindowKind::Main, "", false, false});
    // Added before the load, or the page's "loaded" message could be posted with nobody listening.
    window_->addMessageHandler("probe", [this](const std::string& body, const std::string&) {
      std::lock_guard lock(mutex_);
      messages_.push_back(body);
    });
    window_->setFrame({0, 0, 400, 300});
    window_->load("file://" + (folder_ / "page.html").string(), std::nullopt);
    window_->show();
    // Tests start only once the page's script has run and its listeners are in place. The list is
    // then cleared, so that it holds nothing but what the test itself causes.
    ASSERT_TRUE(waitFor("loaded"));
    clear();
  }
  void TearDown() override {
    if (window_) window_->close();
    // The window is released before the pump, so that work left over from closing runs while the
    // fixture still exists.
    window_.reset();
    pumpMainThread();
    std::error_code error;
    // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
    std::filesystem::remove_all(folder_, error);
  }

  std::vector<std::string> messages() {
    // Returns a copy made under the lock, so callers can compare or walk the messages while new
    // ones arrive.
    std::lock_guard lock(mutex_);
    return messages_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  bool waitFor(const std::string& message) {
    // Looks at everything since the last clear and removes nothing, so a message that came earlier
    // also counts and can be checked again afterwards.
    return pumpMainThreadUntil([&] {
      const auto all = messages();
      return std::find(all.begin(), all.end(), message) != all.end();
    });
  }

  std::filesystem::path folder_;
  std::shared_ptr<ui::WebWindow> window_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

TEST_F(GtkWebWindowTest, EventsFromMainAndWorkerArriveInOrder) {
  // Raised on the main thread before the worker exists, so number 0 has to come first.
  window_->raiseEvent(*PageEvent::make("NbTest", JsonValue::object({{"n", 0}})));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int n = 1; n <= 5; ++n) {
      window_->raiseEvent(*PageEvent::make("NbTest", JsonValue::object({{"n", n}})));
    }
    done = true;
  });
  // The main loop must turn here, because the worker's events need the main thread to reach the
  // page. Both conditions are needed: the worker may be back before the last of the six messages
  // has arrived.
  ASSERT_TRUE(pumpMainThreadUntil([&] { return done && messages().size() == 6; }));
  worker.join();
  std::vector<std::string> expected;
  // Builds the texts {"n":0} to {"n":5}, in the form the page's JSON.stringify gives them.
  for (int n = 0; n <= 5; ++n) expected.push_back("{\"n\":" + std::to_string(n) + "}");
  EXPECT_EQ(messages(), expected);
}

TEST_F(GtkWebWindowTest, WorkerReturnsOnlyAfterThePageRanTheScript) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    window_->raiseEvent(*PageEvent::make("NbTest", JsonValue::object({{"w", 1}})));
    returned = true;
  });
  // Pumping is what lets the worker return: its call waits until the main thread has had the
  // script run.
  ASSERT_TRUE(pumpMainThreadUntil([&] { return returned.load(); }));
  worker.join();
  // The page's handler ran inside the script; its message may still be on
  // its way to us, but it was sent.
  EXPECT_TRUE(waitFor(R"({"w":1})"));
}

TEST_F(GtkWebWindowTest, AWorkerWaitsForAPageThatRunsNoScriptOnlySoLong) {
  // With a manual clock the wait's limit passes when the test says so, not in real time.
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride useClock(clock);
  // The main thread serves nothing until the worker is back, as when the
  // page is busy with a long script of its own.
  std::packaged_task<void()> task([&] {
    for (int n = 1; n <= 2; ++n) {
      window_->raiseEvent(*PageEvent::make("NbTest", JsonValue::object({{"n", n}})));
    }
  });
  std::future<void> returned = task.get_future();
  std::thread worker(std::move(task));
  // One sleeper means the worker has reached its timed wait. Moving the clock earlier could let
  // the wait start after the advance and never run out.
  EXPECT_TRUE(clock->waitForSleepers(1));
  clock->advance(ui::GtkWebWindow::kScriptWaitBound);
  // The second event queues behind the first, which the page still owes:
  // no second wait. The real-time limit only keeps a broken build from
  // hanging here.
  EXPECT_EQ(returned.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // No sleeper is left, so the second event did not begin a timed wait of its own.
  EXPECT_EQ(clock->sleepers(), 0u);
  // Nothing has been pumped yet, so giving up the wait must not have delivered or reported
  // anything.
  EXPECT_TRUE(messages().empty());
  // Once the page runs scripts again, both arrive, in order.
  EXPECT_TRUE(pumpMainThreadUntil([&] { return messages().size() == 2; }));
  worker.join();
  EXPECT_EQ(messages(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
}

TEST_F(GtkWebWindowTest, ADragOutEndsAsGtkSaysItDid) {
  using End = ui::DragOutEnd;
  std::vector<End> ends;
  ui::WebWindow::Handlers handlers;
  // Only the kind of end is recorded; the optional text that comes with it is not looked at in
  // this test.
  handlers.dragOutEnded = [&ends](End end, const std::optional<std::string>&) {
    ends.push_back(end);
  };
  window_->setHandlers(std::move(handlers));
  auto* view = GTK_WIDGET(static_cast<ui::GtkWebWindow&>(*window_).webView());
  // A bare context, just enough to give the signals their argument. No drag takes place, so the
  // outcome depends only on the signals emitted below.
  platform::GObjectPtr<GdkDragContext> drag(
      GDK_DRAG_CONTEXT(g_object_new(GDK_TYPE_DRAG_CONTEXT, nullptr)));
  struct Case {
    std::optional<GtkDragResult> failure;  // GTK's report before the end, if any
    End end;
  };
  const std::vector<Case> cases = {
      {std::nullopt, End::Elsewhere},
      {GTK_DRAG_RESULT_NO_TARGET, End::Elsewhere},  // nothing took it: another application
      {GTK_DRAG_RESULT_USER_CANCELLED, End::Cancelled},
      {GTK_DRAG_RESULT_GRAB_BROKEN, End::Cancelled},
  };
  for (const Case& c : cases) {
    ends.clear();
    // Every case begins afresh with the same view and context, so a failure noted for one drag
    // must not colour the next.
    g_signal_emit_by_name(view, "drag-begin", drag.get());
    if (c.failure) {
      gboolean handled = FALSE;
      // This signal returns a boolean, so the emission needs a place to store it, even though the
      // test does not use the value.
      g_signal_emit_by_name(view, "drag-failed", drag.get(), *c.failure, &handled);
    }
    g_signal_emit_by_name(view, "drag-end", drag.get());
    // One entry is expected per drag, even when a failure was reported before the end. The -1 in
    // the message stands for no failure.
    EXPECT_EQ(ends, std::vector<End>{c.end}) << (c.failure ? int(*c.failure) : -1);
  }
}

TEST_F(GtkWebWindowTest, DetailTextNeverRunsAsScript) {
  // The text would close a string and a call if it were pasted into a script unescaped. It has to
  // reach the page as a plain string detail.
  const auto event = pageEventFromText("NbTest", R"(");alert(1);(")");
  ASSERT_TRUE(event);
  window_->raiseEvent(*event);
  // Events arrive in order, so once this one is seen the first has been handled, and an "ALERT"
  // would already be in the list.
  window_->raiseEvent(*PageEvent::make("NbTest", JsonValue::object({{"end", true}})));
  ASSERT_TRUE(waitFor(R"({"end":true})"));
  // The page stringifies the detail, so the text comes back in quotes with its inner quotes
  // escaped.
  EXPECT_EQ(messages(), (std::vector<std::string>{R"("\");alert(1);(\"")", R"({"end":true})"}));
}

TEST_F(GtkWebWindowTest, KeysPassWhilePointerInputIsOff) {
  window_->present();
  auto* gtkWindow = static_cast<ui::GtkWebWindow*>(window_.get());
  // A widget has its GdkWindow only once it is realized, so the target is fetched after the window
  // is mapped.
  ASSERT_TRUE(pumpMainThreadUntil(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkWindow->gtkWindow())); }));
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(gtkWindow->gtkWindow()));
  window_->setInputEnabled(false);
  pumpMainThread();
  // The click goes first and the key second. Once the key has arrived, a click that had got
  // through would be in the list as well.
  click(gtkWindow->webView());
  gdk_test_simulate_key(target, 100, 100, GDK_KEY_a, GdkModifierType(0), GDK_KEY_PRESS);
  gdk_test_simulate_key(target, 100, 100, GDK_KEY_a, GdkModifierType(0), GDK_KEY_RELEASE);
  ASSERT_TRUE(waitFor("key:a"));
  EXPECT_EQ(messages(), (std::vector<std::string>{"key:a"})) << "the click was swallowed";

  window_->setInputEnabled(true);
  // Cleared so that the wait below can be met only by a click made after input came back.
  clear();
  pumpMainThread();
  click(gtkWindow->webView());
  EXPECT_TRUE(waitFor("mouse")) << "a click reaches the page while input is on";
}

TEST_F(GtkWebWindowTest, TheKeyObserverSeesKeysFirstAndMayKeepThem) {
  window_->present();
  auto* gtkWindow = static_cast<ui::GtkWebWindow*>(window_.get());
  ASSERT_TRUE(pumpMainThreadUntil(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkWindow->gtkWindow())); }));
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(gtkWindow->gtkWindow()));
  std::vector<ui::KeyEvent> seen;
  // The observer's return value decides: true keeps the key from the page, false lets it pass on.
  // Here only "b" is kept.
  sharedUi()->setKeyObserver([&](ui::WebWindow& window, const ui::KeyEvent& event) {
    EXPECT_EQ(&window, window_.get());
    seen.push_back(event);
    return event.character == "b";  // kept from the page
  });
  // Clicking puts the keyboard focus into the page. The "mouse" message this causes is filtered
  // out further down.
  click(gtkWindow->webView());
  for (guint key : {GDK_KEY_b, GDK_KEY_a, GDK_KEY_Escape}) {
    const auto modifiers = key == GDK_KEY_b ? GDK_CONTROL_MASK : GdkModifierType(0);
    gdk_test_simulate_key(target, 100, 100, key, modifiers, GDK_KEY_PRESS);
    gdk_test_simulate_key(target, 100, 100, key, modifiers, GDK_KEY_RELEASE);
  }
  ASSERT_TRUE(waitFor("key:a"));
  // The release of Escape is the last event sent, so seeing it means the observer has been given
  // the whole series.
  auto escapeReleased = [&] {
    for (const auto& event : seen) {
      if (event.escape && !event.press) return true;
    }
    return false;
  };
  ASSERT_TRUE(pumpMainThreadUntil(escapeReleased, std::chrono::seconds(5)));
  // The shared UI outlives this test and the observer refers to its locals, so it is removed
  // before they go.
  sharedUi()->setKeyObserver(nullptr);
  std::vector<std::string> keys;
  for (const auto& message : messages()) {
    if (message.starts_with("key:")) keys.push_back(message);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"key:a"})) << "b went to the page";
  // Asserted first, because the checks below index into the list.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].character, "b");
  EXPECT_TRUE(seen[0].press);
  EXPECT_TRUE(seen[0].modifiers.ctrl);
  EXPECT_FALSE(seen[0].modifiers.shift);
}

// The widgets of `type` under `widget`, depth first.
void collect(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
  // A match does not end the search: its children are visited too, so matches nested in one
  // another are all found.
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child; child = child->next) {
    collect(GTK_WIDGET(child->data), type, found);
  }
  g_list_free(children);
}

// A missing label becomes an empty string, since std::string cannot be built from null.
std::string labelOf(GtkWidget* item) {
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return label ? label : "";
}

TEST_F(GtkWebWindowTest, TheHeaderBarMenuActsOnItsWindow) {
  ui::WebWindow* used = nullptr;
  // The handler notes which window it was given, so the test can tell that the menu acts on the
  // window it was opened from.
  sharedUi()->setApplicationMenu(
      {{"App", "", nullptr, {{"Minimize", "<Control>m", [&](ui::WebWindow& w) { used = &w; }, {}},
                             ui::AppMenuItem::separator(),
                             {"Quit", "<Control>q", [](ui::WebWindow&) {}, {}}}}});
  auto* gtkWindow = static_cast<ui::GtkWebWindow*>(window_.get());
  GtkWidget* titlebar = gtk_window_get_titlebar(gtkWindow->gtkWindow());
  ASSERT_TRUE(titlebar && GTK_IS_HEADER_BAR(titlebar));
  std::vector<GtkWidget*> buttons;
  collect(titlebar, GTK_TYPE_BUTTON, buttons);
  GtkWidget* menuButton = nullptr;
  // The button is recognised by its icon name, as other buttons may share the header bar. Buttons
  // without an image, or with an image that has no icon name, are passed over.
  for (GtkWidget* button : buttons) {
    GtkWidget* image = gtk_button_get_image(GTK_BUTTON(button));
    const char* icon = nullptr;
    if (image && GTK_IS_IMAGE(image)) gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
    if (icon && std::string(icon) == "open-menu-symbolic") menuButton = button;
  }
  ASSERT_NE(menuButton, nullptr) << "the header bar has no menu button";
  gtk_button_clicked(GTK_BUTTON(menuButton));
  ASSERT_NE(gtk_menu_get_for_attach_widget(menuButton), nullptr) << "the button opened no menu";
  // This list belongs to GTK and is not freed, unlike the lists of children below.
  GtkWidget* menu = GTK_WIDGET(g_list_last(gtk_menu_get_for_attach_widget(menuButton))->data);
  GList* top = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(top), 1u);
  GtkWidget* app = GTK_WIDGET(top->data);
  // Frees the list only; the menu item stays alive in its menu.
  g_list_free(top);
  EXPECT_EQ(labelOf(app), "App");
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(app));
  ASSERT_NE(submenu, nullptr);
  GList* rows = gtk_container_get_children(GTK_CONTAINER(submenu));
  // Three rows: Minimize, the separator and Quit. The count is asserted because the rows are then
  // read by position.
  ASSERT_EQ(g_list_length(rows), 3u);
  EXPECT_EQ(labelOf(GTK_WIDGET(rows->data)), "Minimize");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(rows, 1)));
  gtk_menu_item_activate(GTK_MENU_ITEM(rows->data));
  g_list_free(rows);
  EXPECT_EQ(used, window_.get());

  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  pumpMainThread();
  // The menu's handler refers to the local `used`, so the shared UI must drop it before the test
  // returns.
  sharedUi()->setApplicationMenu({});
}

TEST_F(GtkWebWindowTest, CloseButtonAsksFirst) {
  bool allow = false;
  std::vector<bool> closed;
  ui::WebWindow::Handlers handlers;
  // Reads `allow` at each request, so the test can change the answer between the two attempts
  // without setting new handlers.
  handlers.closeRequested = [&allow] { return allow; };
  handlers.closed = [&closed](bool wasVisible) { closed.push_back(wasVisible); };
  window_->setHandlers(std::move(handlers));
  GtkWidget* gtkWindow = GTK_WIDGET(static_cast<ui::GtkWebWindow*>(window_.get())->gtkWindow());
  gtk_window_close(GTK_WINDOW(gtkWindow));  // as the window manager's close
  // GTK delivers this close request from the main loop, so the refusal can be checked only after
  // pumping.
  pumpMainThread();
  EXPECT_FALSE(window_->isClosed());
  EXPECT_TRUE(closed.empty());
  allow = true;
  window_->requestClose();
  EXPECT_TRUE(window_->isClosed());
  // One report in all: the refused attempt left none, and the `true` says that the window was
  // still visible when it closed.
  EXPECT_EQ(closed, (std::vector<bool>{true}));
}

TEST_F(GtkWebWindowTest, ClosingEndsWaitersAndReportsOnce) {
  int closed = 0;
  ui::WebWindow::Handlers handlers;
  handlers.closed = [&closed](bool) { ++closed; };
  window_->setHandlers(std::move(handlers));
  window_->close();
  window_->close();
  // Both closes ran without pumping, so the single report must be made during the call itself.
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(window_->isClosed());
  // A worker raising into a closed window does not wait forever.
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    window_->raiseEvent(*PageEvent::make("NbTest", JsonValue::object({})));
    returned = true;
  });
  ASSERT_TRUE(pumpMainThreadUntil([&] { return returned.load(); }));
  worker.join();
}

// The client's agent is no valid product list for WebKit's own setting (it
// holds ";" outside a comment), yet service pages and the service tell the
// client by it: in the navigator and in the header of every request, the
// page's own and those it makes.
TEST_F(GtkWebWindowTest, ServicePagesAndTheirRequestsCarryTheClientsUserAgent) {
  const std::string agent =
      "NB_SYNC;1.2.3;Mac;12.0;Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 "
      "(KHTML, like Gecko) Chrome/35.0.1916.114 Safari/537.36";
  FakeService service;
  // The page posts its agent only after /data has answered, so when the message arrives both
  // requests have already been recorded by the service.
  service.on("GET", "/page", [](const FakeCall&) {
    FakeReply page = FakeReply::text(
        "<!DOCTYPE html><html><head><script>window.addEventListener('load', function () {"
        " fetch('/data').then(function (r) { return r.text(); }).then(function (t) {"
        "  window.webkit.messageHandlers.probe.postMessage('agent:' + navigator.userAgent);"
        " });"
        "});</script></head><body>service</body></html>");
    page.contentType = "text/html";
    return page;
  }, kOpenEndpoint);
  service.on("GET", "/data", [](const FakeCall&) { return FakeReply::text("data"); },
             kOpenEndpoint);
  auto window = sharedUi()->makeWebWindow({ui::WindowKind::Browser, agent, false, false});
  // This second window needs a handler of its own; it feeds the fixture's list so that waitFor can
  // be used as it is.
  window->addMessageHandler("probe", [this](const std::string& body, const std::string&) {
    std::lock_guard lock(mutex_);
    messages_.push_back(body);
  });
  window->load(service.baseUrl() + "/page", std::nullopt);
  EXPECT_TRUE(waitFor("agent:" + agent));
  window->close();
  std::set<std::string> paths;
  for (const FakeCall& call : service.calls()) {
    // WebKit may ask for other things by itself, such as an icon, and those are left out of the
    // comparison.
    if (call.path != "/page" && call.path != "/data") continue;
    paths.insert(call.path);
    EXPECT_EQ(call.header("User-Agent").value_or(""), agent) << call.path;
  }
  // Without this check the loop would also pass if neither request had been made.
  EXPECT_EQ(paths, (std::set<std::string>{"/page", "/data"}));
}

}  // namespace
}  // namespace nb::test
