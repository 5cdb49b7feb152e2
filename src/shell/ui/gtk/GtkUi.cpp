/*
 * Starts GTK, sets up the one WebKit context that the client's windows share, and makes the
 * windows, status items and hot keys for this platform. create() must succeed first, since it
 * checks for a display before anything of WebKit is touched. An agent given to makeWebWindow() is
 * kept and passed to the page processes launched later, through the context's signal.
 */
#include "shell/ui/gtk/GtkUi.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <system_error>

#include "platform/AppFolders.h"
#include "platform/GObjectPtr.h"
#include "platform/Log.h"
#include "shell/ui/gtk/GtkWebWindow.h"
#include "shell/ui/gtk/DesktopShortcutHotKey.h"
#include "shell/ui/gtk/IndicatorStatusItem.h"
#include "shell/ui/gtk/X11HotKeyGrab.h"
#include "shell/ui/gtk/X11OtherWindows.h"

namespace nb::ui {

namespace {

// Window numbers are never reused within the process.
std::int64_t nextHwnd() {
  // Starts at 1, so 0 is never a window's number; the atomic keeps numbers distinct across
  // threads.
  static std::atomic<std::int64_t> next{1};
  return next++;
}

// The caller owns the returned context. Site data, cache and cookies all live below `folder`.
WebKitWebContext* makeContext(const std::filesystem::path& folder) {
  const std::string data = (folder / "data").string();
  const std::string cache = (folder / "cache").string();
  std::error_code error;
  // With the error code a failure here does not throw, and the context is still made.
  std::filesystem::create_directories(folder, error);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context);
  const std::string cookieFile = (folder / "cookies.sqlite").string();
  // WebKit keeps cookies in memory only unless it is given a file, so logins would be lost at exit
  // without this.
  webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  return context;
}

}  // namespace

std::shared_ptr<GtkUi> GtkUi::create(Options options) {
  // Unlike gtk_init, this returns false without a display and does not end the program, so the
  // caller can handle a null result.
  if (!gtk_init_check(nullptr, nullptr)) {
    NBLOG_ERROR("no display: the windows cannot be shown");
    return nullptr;
  }
  const std::filesystem::path folder =
      options.dataFolder.empty() ? platform::configFolder() / "webkit" : options.dataFolder;
  return std::make_shared<GtkUi>(makeContext(folder));
}

// Takes over the caller's reference without adding one; the destructor releases it.
GtkUi::GtkUi(WebKitWebContext* context) : context_(context) {
  g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(onInitializeWebExtensions),
                   this);
}

GtkUi::~GtkUi() {
  // The context can outlive this object if something else references it, and the handler's data is
  // `this`.
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(context_);
}

// Each new page process gets the module and the agent its requests carry.
void GtkUi::onInitializeWebExtensions(WebKitWebContext* context, void* self) {
  // WebKit emits this signal just before it launches a page process, so the folder and the data
  // have to be set here to reach that process.
  const std::string folder = platform::webExtensionFolder().string();
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&data, "{sv}", "agent",
                        g_variant_new_string(static_cast<GtkUi*>(self)->pageAgent_.c_str()));
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_builder_end(&data));
}

std::shared_ptr<WebWindow> GtkUi::makeWebWindow(const WebWindowOptions& options) {
  // Every window of the client is given the same agent; the process its
  // page gets is launched after this.
  if (!options.userAgent.empty()) pageAgent_ = options.userAgent;
  auto window = std::make_shared<GtkWebWindow>(context_, options, nextHwnd());
  // The new window starts with the observer and menu held at this moment.
  window->setKeyObserver(keyObserver_);
  window->setAppMenu(appMenu_);
  return window;
}

std::shared_ptr<StatusItem> GtkUi::makeStatusItem(const std::string& id) {
  return std::make_shared<IndicatorStatusItem>(id);
}

void GtkUi::hideOtherApplications() { minimizeOtherApplications(); }

std::unique_ptr<GlobalHotKey> GtkUi::makeGlobalHotKey(std::function<void()> pressed) {
  // The direct key grab is tried first; the session bus is contacted only where X11 is not
  // available.
  if (X11HotKeyGrab::available()) {
    return std::make_unique<X11HotKeyGrab>(std::move(pressed));
  }
  // Wayland: only the desktop can hand us a global key.
  platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // The connection is null if the session bus can't be reached. Our reference ends with this
  // function, so a hot key that keeps the connection needs its own.
  return makeWaylandHotKey(bus.get(), std::move(pressed));
}

}  // namespace nb::ui
