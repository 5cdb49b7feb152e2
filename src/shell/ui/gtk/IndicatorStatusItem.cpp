/*
 * Shows a status icon, label and menu through an app indicator. Each picture becomes a PNG under
 * its own name in themeFolder_, and showIcon hands that name to the indicator. icon_, label_ and
 * menu_ keep what was last shown, so that buildIndicator can put it all on a fresh indicator. The
 * constructor relies on its order: folder, menu, indicator, then the watch on the watcher's name.
 * When that name appears, a timer leads to checkRegistered, which rebuilds an item that is still
 * unregistered; when it vanishes, the timer is dropped.
 */
#include "shell/ui/gtk/IndicatorStatusItem.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <system_error>

#include "platform/GObjectPtr.h"
#include "platform/Log.h"

namespace nb::ui {

namespace {

constexpr int kSpinnerFrames = 10;  // about ten pictures a second
// 1000 / 10 gives 100 ms a picture, so the ten pictures make one full turn a second.
constexpr unsigned kFrameMs = 1000 / kSpinnerFrames;
// How long a watcher may wait for the item's registration before the item
// is built again, and how often that is tried.
constexpr unsigned kRegisterGraceMs = 3000;
constexpr int kMaxRebuilds = 3;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// An empty name means no picture and gives null without a warning; a file that cannot be read
// gives null and a warning. Callers must test for null.
platform::GObjectPtr<GdkPixbuf> loadPixbuf(const std::string& file) {
  if (file.empty()) return nullptr;
  GError* raw = nullptr;
  platform::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(file.c_str(), &raw));
  platform::GErrorPtr error(raw);
  if (error) NBLOG_WARN("status image {} unreadable: {}", file, error->message);
  return pixbuf;
}

bool savePng(GdkPixbuf* pixbuf, const std::string& path) {
  GError* raw = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &raw, nullptr);
  platform::GErrorPtr error(raw);
  if (!saved) NBLOG_WARN("status image {} not written: {}", path, error ? error->message : "");
  return saved;
}

// The spinner over the background, turned clockwise by `angle` radians
// about the picture's centre.
bool saveSpinnerFrame(GdkPixbuf* background, GdkPixbuf* spinner, double angle,
                      const std::string& path) {
  // The background sets the size of the frame. The spinner is drawn at its own size, so whatever
  // reaches past the edges is cut off.
  const int width = gdk_pixbuf_get_width(background);
  const int height = gdk_pixbuf_get_height(background);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, background, 0, 0);
  cairo_paint(cr);
  if (spinner) {
    // With the origin at the centre, drawing the spinner from minus half its size makes it turn
    // about its own middle: a 16 by 16 spinner starts at (-8, -8).
    cairo_translate(cr, width / 2.0, height / 2.0);
    cairo_rotate(cr, angle);  // y grows downward: positive turns clockwise
    gdk_cairo_set_source_pixbuf(cr, spinner, -gdk_pixbuf_get_width(spinner) / 2.0,
                                -gdk_pixbuf_get_height(spinner) / 2.0);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}

void runEntry(GtkMenuItem*, gpointer data) {
  // Run once the menu has closed: the action may replace the menu, and
  // with it this item and its closure.
  auto* action = new std::function<void()>(*static_cast<std::function<void()>*>(data));
  // The idle source owns the copy and deletes it after the run, or when the source is removed
  // without running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer job) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(job);
        // An entry may come without an action; calling an empty function would throw.
        if (*fn) (*fn)();
        return G_SOURCE_REMOVE;
      },
      action, [](gpointer job) { delete static_cast<std::function<void()>*>(job); });
}

void freeEntry(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// If the temporary folder cannot be made, themeFolder_ stays empty: label and menu still work, but
// pictureFor returns no name and no picture is shown.
IndicatorStatusItem::IndicatorStatusItem(const std::string& id) : id_(id) {
  const std::string pattern = "nubren-status-XXXXXX";
  GError* raw = nullptr;
  platform::GCharPtr folder(g_dir_make_tmp(pattern.c_str(), &raw));
  platform::GErrorPtr error(raw);
  if (folder) themeFolder_ = folder.get();
  if (!themeFolder_.empty()) {
    // HACK: without a status item host the library falls back to a tray
    // icon, and that fallback's search for the theme folder in the default
    // icon theme reads past the end of the search path when the folder is
    // not there yet (a crash on desktops without a host). Put it there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), themeFolder_.c_str());
  }
  // The host registers an item only once it has a menu.
  setMenu({});
  buildIndicator();
  // GLib also reports a name that already has an owner, so a watcher that was running before this
  // item gets its check too. The callbacks carry a bare this, so the destructor must end the
  // watch.
  watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<IndicatorStatusItem*>(data)->scheduleCheck();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<IndicatorStatusItem*>(data)->cancelCheck();
      },
      this, nullptr);
}

// Timers and the watch go first, since their callbacks use this object. The indicator goes before
// the menu it shows, and the folder goes last, once no indicator of ours names its pictures.
IndicatorStatusItem::~IndicatorStatusItem() {
  stopSpinning();
  cancelCheck();
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (!themeFolder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(themeFolder_, ignored);
  }
}

void IndicatorStatusItem::buildIndicator() {
  if (indicator_) {
    // Disconnected first: a late connection change from the old indicator would otherwise be
    // written to registered_ as if it came from the new one.
    g_signal_handlers_disconnect_by_data(indicator_, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    // HACK: the indicator that lost its registration keeps a reference to
    // itself that nothing gives back, and with it the item's object path on
    // the bus, where the new one must be. Disposing it frees the path.
    g_object_run_dispose(G_OBJECT(indicator_));
    g_object_unref(indicator_);
  }
  registered_ = false;
  indicator_ = app_indicator_new(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // Connected before the item is made active and given its menu, so that its registration is not
  // missed.
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     static_cast<IndicatorStatusItem*>(data)->registered_ = connected;
                   }),
                   this);
  if (!themeFolder_.empty()) app_indicator_set_icon_theme_path(indicator_, themeFolder_.c_str());
  app_indicator_set_title(indicator_, id_.c_str());
  if (!icon_.empty()) app_indicator_set_icon_full(indicator_, icon_.c_str(), id_.c_str());
  // The last argument is a sample of the widest label expected, so that a host can keep the room
  // steady as the number changes.
  if (!label_.empty()) app_indicator_set_label(indicator_, label_.c_str(), "99+");
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
}

// Each rebuild starts another wait. For a watcher that appears at 0 s and never takes the item,
// rebuilds come at about 3, 6 and 9 s, and the check at 12 s gives up. rebuilds_ is not reset, so
// the limit of three holds for the life of the object, not for each watcher.
void IndicatorStatusItem::checkRegistered() {
  if (registered_ || rebuilds_ >= kMaxRebuilds) return;
  ++rebuilds_;
  NBLOG_WARN("status item not registered with the watcher; building it again ({})", rebuilds_);
  buildIndicator();
  scheduleCheck();
}

void IndicatorStatusItem::cancelCheck() {
  if (checkTimer_ != 0) g_source_remove(checkTimer_);
  checkTimer_ = 0;
}

// Restarts the wait if one is running, so at most one check is pending.
void IndicatorStatusItem::scheduleCheck() {
  cancelCheck();
  checkTimer_ = g_timeout_add(
      kRegisterGraceMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<IndicatorStatusItem*>(data);
        // Cleared before the check, which may store a new timer's id here. A spent id must not
        // reach g_source_remove either.
        self->checkTimer_ = 0;
        self->checkRegistered();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Turns a picture file into an icon name, writing the PNG on first use. The key joins path and
// colour mode, so "/a.png" in grey is "/a.png\n1" and in colour "/a.png\n0", each with its own
// PNG. A known key is answered without reading the file again, so a changed picture needs a new
// path. Failures are not remembered, and the next call tries again.
std::string IndicatorStatusItem::pictureFor(const std::string& file, bool monochrome) {
  const std::string key = file + (monochrome ? "\n1" : "\n0");
  if (auto it = names_.find(key); it != names_.end()) return it->second;
  platform::GObjectPtr<GdkPixbuf> pixbuf = loadPixbuf(file);
  if (!pixbuf || themeFolder_.empty()) return {};
  if (monochrome) {
    platform::GObjectPtr<GdkPixbuf> grey(gdk_pixbuf_copy(pixbuf.get()));
    // Saturation 0 takes out the colour. The result goes into the copy, which then replaces the
    // original.
    gdk_pixbuf_saturate_and_pixelate(pixbuf.get(), grey.get(), 0.0f, FALSE);
    pixbuf = std::move(grey);
  }
  // Each picture gets a name of its own: hosts cache icons by name.
  const std::string name = "nb-" + std::to_string(nextName_++);
  if (!savePng(pixbuf.get(), themeFolder_ + "/" + name + ".png")) return {};
  names_[key] = name;
  return name;
}

// Remembers the name for a rebuild. The spinner comes through here on each tick too, so a rebuild
// in mid-turn resumes at the current frame.
void IndicatorStatusItem::showIcon(const std::string& name) {
  icon_ = name;
  app_indicator_set_icon_full(indicator_, name.c_str(), id_.c_str());
}

void IndicatorStatusItem::stopSpinning() {
  if (spinTimer_ != 0) g_source_remove(spinTimer_);
  spinTimer_ = 0;
}

// The spinner must stop first, or its next tick would cover the new picture.
void IndicatorStatusItem::setImage(const std::string& file, bool monochrome) {
  stopSpinning();
  showIcon(pictureFor(file, monochrome));
}

void IndicatorStatusItem::setSpinningImage(const std::string& background,
                                           const std::string& spinner) {
  stopSpinning();
  // The frames are drawn once and kept; later calls reuse them without reading the files.
  if (frames_.empty()) {
    platform::GObjectPtr<GdkPixbuf> bg = loadPixbuf(background);
    platform::GObjectPtr<GdkPixbuf> mv = loadPixbuf(spinner);
    for (int i = 0; bg && !themeFolder_.empty() && i < kSpinnerFrames; ++i) {
      const std::string name = "nb-spin-" + std::to_string(i);
      // Ten steps of 36 degrees: frame 0 stands at 0, frame 1 at 36 and frame 9 at 324, so going
      // back to frame 0 is one more even step.
      const double angle = 2 * std::numbers::pi * i / kSpinnerFrames;
      // A failed write ends the drawing but keeps the frames before it. Without a readable
      // background there are no frames; without a spinner they show the background alone.
      if (!saveSpinnerFrame(bg.get(), mv.get(), angle, themeFolder_ + "/" + name + ".png")) break;
      frames_.push_back(name);
    }
  }
  if (frames_.empty()) return showIcon("");
  frame_ = 0;
  showIcon(frames_[0]);
  spinTimer_ = g_timeout_add(
      kFrameMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<IndicatorStatusItem*>(data);
        // Wraps at the number of frames really written, which may be below kSpinnerFrames. It is
        // never 0 here: the timer starts only when there are frames.
        self->frame_ = (self->frame_ + 1) % self->frames_.size();
        self->showIcon(self->frames_[self->frame_]);
        return G_SOURCE_CONTINUE;
      },
      this);
}

void IndicatorStatusItem::setLabel(const std::string& text) {
  label_ = text;
  app_indicator_set_label(indicator_, text.c_str(), "99+");
}

// Broadcast with no receiver named and no answer awaited. A count of 0 hides the badge. Without a
// session bus the call does nothing.
void IndicatorStatusItem::setBadgeCount(std::int64_t count) {
  GError* raw = nullptr;
  platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  platform::GErrorPtr error(raw);
  if (!bus) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count != 0));
  const std::string appUri = "application://" + id_ + ".desktop";
  g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/canonical/unity/launcherentry/nubren",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", appUri.c_str(), &properties), nullptr);
}

// The new menu is handed to the indicator before the old one is destroyed, so the indicator is
// never left with a dead menu. In the constructor's call there is no indicator yet; buildIndicator
// passes menu_ on afterwards.
void IndicatorStatusItem::setMenu(std::vector<MenuEntry> entries) {
  GtkWidget* menu = gtk_menu_new();
  // A new widget has only a floating reference; sinking it makes it ours, to be given back when
  // the menu is replaced or the object goes.
  g_object_ref_sink(menu);
  for (MenuEntry& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.isSeparator()) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.title.c_str());
      g_signal_connect_data(item, "activate", G_CALLBACK(runEntry),
                            new std::function<void()>(std::move(entry.activate)), freeEntry,
                            GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  if (indicator_) app_indicator_set_menu(indicator_, GTK_MENU(menu));
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = menu;
}

}  // namespace nb::ui
