/*
 * Runs a GTK drag from an invisible widget and reports how it ended. begin() publishes the offer
 * and stores it, onGet() answers a target's requests from it, and a direct-save request also
 * records the folder the target named. When GTK finishes, a failure is noted by onFailed() first;
 * onEnd() then combines failure, folder and the over-page flag into one result, clears them for
 * the next drag and posts the callback to the main loop.
 */
#include "shell/ui/gtk/GtkDragHandOff.h"

#include <cstring>
#include <utility>

#include "platform/GObjectPtr.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

namespace nb::ui {

namespace {

// Registered with the target list in begin(); GTK hands the number back as `info` in onGet().
enum OfferedType : guint { kDirectSave = 1, kUriList = 2 };

// One name serves twice: as the type a target asks for and as the property on the source window
// that carries the address.
GdkAtom directSaveAtom() { return gdk_atom_intern_static_string("XdndDirectSave0"); }
GdkAtom textPlainAtom() { return gdk_atom_intern_static_string("text/plain"); }

// The source window's direct-save property: our proposed name until the
// target writes its address over it.
std::optional<std::string> readProperty(GdkWindow* window) {
  // Reads at most 4096 bytes and takes the size from `length`. The property is left in place;
  // onEnd() deletes it.
  guchar* data = nullptr;
  gint length = 0;
  if (!gdk_property_get(window, directSaveAtom(), textPlainAtom(), 0, 4096, FALSE, nullptr, nullptr,
                        &length, &data)) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  g_free(data);
  return text;
}

}  // namespace

// An address for /tmp/out/a.png gives /tmp/out. The last part is cut off whatever it is, because
// the target appends the proposed name to its folder.
std::optional<std::string> directSaveFolder(const std::string& uri) {
  gchar* host = nullptr;
  platform::GCharPtr path(g_filename_from_uri(uri.c_str(), &host, nullptr));
  // Frees the host name on every return below. It is null when the address names no host, which
  // counts as local.
  const platform::GCharPtr hostName(host);
  if (!path) return std::nullopt;
  // A path of another machine means nothing here.
  if (host && std::strcmp(host, "localhost") != 0 && std::strcmp(host, g_get_host_name()) != 0) {
    return std::nullopt;
  }
  const platform::GCharPtr folder(g_path_get_dirname(path.get()));
  if (!g_path_is_absolute(folder.get())) return std::nullopt;
  return std::string(folder.get());
}

// `uris` owns the strings and `list` borrows them in the null-terminated form GTK expects, so both
// must last until the call at the end. A path that can't be turned into an address is left out.
void setFileUris(GtkSelectionData* data, const std::vector<std::string>& paths) {
  std::vector<platform::GCharPtr> uris;
  std::vector<gchar*> list;
  for (const std::string& path : paths) {
    uris.emplace_back(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (uris.back()) list.push_back(uris.back().get());
  }
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

bool GtkDragHandOff::supported(GdkDisplay* display) {
  // By type name: the X11 headers' macros stay out of this file.
  return display && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}

GtkDragHandOff::GtkDragHandOff() : source_(gtk_invisible_new()) {
  g_object_ref_sink(source_);
  // Gives the widget a window before any drag starts from it.
  gtk_widget_realize(source_);
  g_signal_connect(source_, "drag-data-get", G_CALLBACK(onGet), this);
  g_signal_connect(source_, "drag-failed", G_CALLBACK(onFailed), this);
  g_signal_connect(source_, "drag-end", G_CALLBACK(onEnd), this);
}

GtkDragHandOff::~GtkDragHandOff() {
  // A drag under way keeps the widget; it must not call back into us.
  g_signal_handlers_disconnect_by_data(source_, this);
  gtk_widget_destroy(source_);
  g_object_unref(source_);
}

// The members are set only once GTK has started the drag, so a false return leaves them as they
// were.
bool GtkDragHandOff::begin(GdkDisplay* display, DragOutOffer offer, Ended ended) {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // Asks the device for its present state, since no event is at hand here that would carry it.
  GdkModifierType buttons{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &buttons);
  // Released while the page's drag was being cancelled: no drag to go on with.
  if (!(buttons & GDK_BUTTON1_MASK) || offer.empty()) return false;

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  // First, so that a target that takes either prefers the one that brings
  // every item.
  if (!offer.saveName.empty()) gtk_target_list_add(targets, directSaveAtom(), 0, kDirectSave);
  if (!offer.files.empty()) {
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
  }
  // Without an event, -1 for both coordinates makes GTK start from the current pointer position.
  GdkDragContext* context = gtk_drag_begin_with_coordinates(source_, targets, GDK_ACTION_COPY,
                                                            GDK_BUTTON_PRIMARY, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!context) {
    NBLOG_WARN("the drag could not go on outside the window");
    return false;
  }
  if (!offer.saveName.empty()) {
    // Must go on the context's source window, where readProperty() and onEnd() look for it, and
    // must come before `offer` is moved away below.
    gdk_property_change(gdk_drag_context_get_source_window(context), directSaveAtom(),
                        textPlainAtom(), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(offer.saveName.data()),
                        static_cast<gint>(offer.saveName.size()));
  }
  offer_ = std::move(offer);
  ended_ = std::move(ended);
  folder_.reset();
  failure_.reset();
  overPage_ = false;
  return true;
}

bool GtkDragHandOff::owns(GdkDragContext* context) const {
  // GTK returns null for a drag that comes from another program, which never equals source_.
  return gtk_drag_get_source_widget(context) == source_;
}

void GtkDragHandOff::onGet(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint info,
                           guint, gpointer self) {
  auto* handOff = static_cast<GtkDragHandOff*>(self);
  if (info == kDirectSave) return handOff->answerDirectSave(context, data);
  setFileUris(data, handOff->offer_.files);
}

void GtkDragHandOff::answerDirectSave(GdkDragContext* context, GtkSelectionData* data) {
  const std::optional<std::string> uri = readProperty(gdk_drag_context_get_source_window(context));
  // Assigned on each request, so a later failed one also clears a folder named earlier.
  folder_ = uri ? directSaveFolder(*uri) : std::nullopt;
  // "E": the target shows the failure; the items then count as dropped
  // where nothing took them.
  const guchar answer = folder_ ? 'S' : 'E';
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, &answer, 1);
  if (!folder_) NBLOG_WARN("a drop target named no local folder");
}

gboolean GtkDragHandOff::onFailed(GtkWidget*, GdkDragContext*, GtkDragResult result,
                                  gpointer self) {
  static_cast<GtkDragHandOff*>(self)->failure_ = result;
  // Lets GTK go on with its own handling of the failed drag; the result is only noted for onEnd().
  return FALSE;
}

void GtkDragHandOff::onEnd(GtkWidget*, GdkDragContext* context, gpointer self) {
  auto* handOff = static_cast<GtkDragHandOff*>(self);
  gdk_property_delete(gdk_drag_context_get_source_window(context), directSaveAtom());
  const std::optional<GtkDragResult> failure = std::exchange(handOff->failure_, std::nullopt);
  std::optional<std::string> folder = std::exchange(handOff->folder_, std::nullopt);
  DragOutEnd end = DragOutEnd::Elsewhere;
  // Other failures, such as no target taking the drop, are not cancellations: they count as Inside
  // over the page and as Elsewhere otherwise.
  if (failure == GTK_DRAG_RESULT_USER_CANCELLED || failure == GTK_DRAG_RESULT_GRAB_BROKEN) {
    end = DragOutEnd::Cancelled;
  } else if (handOff->overPage_) {
    end = DragOutEnd::Inside;
  }
  // A target may have named a folder before the drag was cancelled; nothing must be saved there
  // then.
  if (end != DragOutEnd::Elsewhere) folder.reset();
  handOff->offer_ = {};
  handOff->overPage_ = false;
  // After GTK has finished the drag: a folder's save asks modal questions.
  platform::MainThread::post([ended = std::exchange(handOff->ended_, nullptr), end, folder] {
    // Uses captured values only, so it does not depend on the hand-off still existing or on a new
    // drag having begun.
    if (ended) ended(end, folder);
  });
}

}  // namespace nb::ui
