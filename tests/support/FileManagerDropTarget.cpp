/*
 * Shows a small GTK window that takes drops into a folder, either by direct save, where the source
 * writes the file itself, or by copying the files of a URI list. Motion records the offered types
 * and accepts or declines, the drop asks for the data, and the data's arrival logs the outcome and
 * finishes the drag. A drop with no usable type is logged as refused and finished at once.
 */
#include "support/FileManagerDropTarget.h"

#include <cstring>
#include <system_error>

#include "platform/GObjectPtr.h"

namespace nb::test {

namespace {

GdkAtom directSave() { return gdk_atom_intern_static_string("XdndDirectSave0"); }
GdkAtom uriList() { return gdk_atom_intern_static_string("text/uri-list"); }
GdkAtom textPlain() { return gdk_atom_intern_static_string("text/plain"); }

// Atoms are interned, so comparing them by value is enough to match type names.
bool offers(GdkDragContext* context, GdkAtom type) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == type) return true;
  }
  return false;
}

}  // namespace

FileManagerDropTarget::FileManagerDropTarget(std::filesystem::path folder, bool directSave, int x,
                                             int y, int size)
    : folder_(std::move(folder)), directSave_(directSave), x_(x), y_(y), size_(size) {
  std::filesystem::create_directories(folder_);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_move(GTK_WINDOW(window_), x, y);
  gtk_window_set_default_size(GTK_WINDOW(window_), size, size);
  std::vector<GtkTargetEntry> types = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  if (directSave) {
    types.insert(types.begin(), GtkTargetEntry{const_cast<gchar*>("XdndDirectSave0"), 0, 1});
  }
  // No default behaviour is requested, so the handlers below must themselves report the drag
  // status, request the data and finish the drag. GTK copies the entries, so the local vector may
  // go.
  gtk_drag_dest_set(window_, GtkDestDefaults(0), types.data(), static_cast<gint>(types.size()),
                    GDK_ACTION_COPY);
  g_signal_connect(window_, "drag-motion", G_CALLBACK(onMotion), this);
  g_signal_connect(window_, "drag-drop", G_CALLBACK(onDrop), this);
  g_signal_connect(window_, "drag-data-received", G_CALLBACK(onData), this);
  gtk_widget_show_all(window_);
}

FileManagerDropTarget::~FileManagerDropTarget() {
  // Disconnected first, so that no signal during destruction reaches this object.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

gboolean FileManagerDropTarget::onMotion(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                         guint time, gpointer self) {
  auto* target = static_cast<FileManagerDropTarget*>(self);
  // Motion fires repeatedly; clearing keeps just the latest drag's types instead of piling up
  // duplicates.
  target->offered_.clear();
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    platform::GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(t->data)));
    target->offered_.emplace_back(name.get());
  }
  // The null list means the window's own registered types, so direct save counts only when it was
  // enabled. With no match, action 0 declines the drop.
  const bool takes = gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE;
  gdk_drag_status(context, takes ? GDK_ACTION_COPY : GdkDragAction(0), time);
  return TRUE;
}

gboolean FileManagerDropTarget::onDrop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                       guint time, gpointer self) {
  auto* target = static_cast<FileManagerDropTarget*>(self);
  if (target->directSave_ && offers(context, directSave())) {
    // The source proposed a name; the address of that name here goes back.
    GdkWindow* source = gdk_drag_context_get_source_window(context);
    guchar* data = nullptr;
    gint length = 0;
    if (!gdk_property_get(source, directSave(), textPlain(), 0, 1024, FALSE, nullptr, nullptr,
                          &length, &data)) {
      target->drops_.push_back("refused");
      gtk_drag_finish(context, FALSE, FALSE, time);
      return TRUE;
    }
    // The property's length is used because its bytes are not to be read as a terminated string.
    const std::string name(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    g_free(data);
    platform::GCharPtr uri(g_filename_to_uri((target->folder_ / name).c_str(), nullptr, nullptr));
    gdk_property_change(source, directSave(), textPlain(), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(uri.get()),
                        static_cast<gint>(std::strlen(uri.get())));
    gtk_drag_get_data(widget, context, directSave(), time);
  } else if (offers(context, uriList())) {
    gtk_drag_get_data(widget, context, uriList(), time);
  } else {
    target->drops_.push_back("refused");
    gtk_drag_finish(context, FALSE, FALSE, time);
  }
  return TRUE;
}

void FileManagerDropTarget::onData(GtkWidget*, GdkDragContext* context, gint, gint,
                                   GtkSelectionData* data, guint, guint time, gpointer self) {
  auto* target = static_cast<FileManagerDropTarget*>(self);
  if (gtk_selection_data_get_target(data) == directSave()) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    // A failed transfer has a negative length and an empty one zero; both become "", logged as
    // "saved " and finished as unsuccessful.
    const std::string answer =
        length > 0 ? std::string(reinterpret_cast<const char*>(bytes), size_t(length)) : "";
    target->drops_.push_back("saved " + answer);
    // "S" is the source's report of a successful save; any other answer ends the drag as failed.
    gtk_drag_finish(context, answer == "S", FALSE, time);
    return;
  }
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uris && *uri; ++uri) {
    platform::GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    // An address that is not a local file has no path: it is skipped and leaves no entry in the
    // log.
    if (!path) continue;
    const std::filesystem::path from(path.get());
    std::error_code error;
    std::filesystem::copy_file(from, target->folder_ / from.filename(), error);
    target->drops_.push_back("copied " + from.filename().string());
  }
  g_strfreev(uris);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace nb::test
