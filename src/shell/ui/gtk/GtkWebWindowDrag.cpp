// Drags into and out of a web window's page.
#include <utility>

#include "platform/GObjectPtr.h"
#include "platform/MainThread.h"
#include "shell/ui/gtk/GtkWebWindow.h"

namespace nb::ui {

namespace {

// file:// addresses of a drag's uri-list as paths, in the list's order.
std::vector<std::string> filePaths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    platform::GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

void GtkWebWindow::connectDragSignals() {
  // Connected before the engine's own handlers, which still run: the page
  // gets its drop events as usual.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragData), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
  g_signal_connect(view_, "drag-begin", G_CALLBACK(onDragBegin), this);
  g_signal_connect(view_, "drag-end", G_CALLBACK(onDragEnd), this);
  g_signal_connect(view_, "drag-failed", G_CALLBACK(onDragFailed), this);
  g_signal_connect(view_, "drag-data-get", G_CALLBACK(onDragGet), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(onDragLeave), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(onDragMotion), this);
}

void GtkWebWindow::onDragGet(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint,
                             guint, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (window->dragOut_.files.empty() ||
      gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) {
    return;
  }
  setFileUris(data, window->dragOut_.files);
  // The engine would write the page's own data over ours.
  g_signal_stop_emission_by_name(widget, "drag-data-get");
}

void GtkWebWindow::onDragData(GtkWidget*, GdkDragContext* context, gint, gint,
                              GtkSelectionData* data, guint, guint, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  std::vector<std::string> paths = filePaths(data);
  if (paths.empty()) {
    window->dropPending_.reset();  // a drop without files stores nothing
    return;
  }
  // The engine asks for the data while the drag moves; keep the drag's
  // files for its drop.
  window->dragContext_ = context;
  window->dragPaths_ = std::move(paths);
  if (window->dropPending_) {
    const auto [x, y] = *std::exchange(window->dropPending_, std::nullopt);
    window->reportDrop(std::exchange(window->dragPaths_, {}), x, y);
  }
}

gboolean GtkWebWindow::onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                  gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->droppedInside_ = true;
  if (window->dragContext_ == context && !window->dragPaths_.empty()) {
    window->reportDrop(std::exchange(window->dragPaths_, {}), x, y);
  } else {
    window->dropPending_ = std::make_pair(double(x), double(y));
  }
  window->dragContext_ = nullptr;
  return FALSE;
}

void GtkWebWindow::reportDrop(const std::vector<std::string>& paths, double x, double y) {
  if (handlers_.fileDrop) handlers_.fileDrop(FileDrop{paths, x, y});
}

void GtkWebWindow::onDragBegin(GtkWidget*, GdkDragContext* context, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->droppedInside_ = false;
  window->dragFailure_.reset();
  window->pageDrag_ = context;
  if (window->handlers_.dragOutBegan) window->handlers_.dragOutBegan();
  // The engine may start the drag only once the pointer has left the view
  // (a quick hand, a busy page): then no leave comes. Checked once the
  // page's items for it have had their turn to arrive.
  platform::MainThread::post([weak = window->weak_from_this()] {
    if (auto alive = weak.lock()) alive->handOffIfOutside();
  });
}

void GtkWebWindow::onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (window->handOff_ && window->handOff_->owns(context)) {
    window->handOff_->setOverPage(false);
    return;
  }
  // Only the page's own drag goes on outside.
  if (gtk_drag_get_source_widget(context) == widget) window->handOffIfOutside();
}

void GtkWebWindow::handOffIfOutside() {
  if (!pageDrag_ || handingOff_ || dragOut_.empty() || !view_) return;
  GtkWidget* view = GTK_WIDGET(view_);
  GdkDisplay* display = gtk_widget_get_display(view);
  if (!GtkDragHandOff::supported(display)) return;
  // A drop sends a leave too, with the pointer still over the view.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_window_get_device_position(gtk_widget_get_window(view), pointer, &x, &y, nullptr);
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  if (x >= 0 && y >= 0 && x < area.width && y < area.height) return;
  handingOff_ = true;
  gtk_drag_cancel(pageDrag_);
}

gboolean GtkWebWindow::onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                    gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (!window->handOff_ || !window->handOff_->owns(context)) return FALSE;
  // The items came from this page: back over it they are no files to drop.
  window->handOff_->setOverPage(true);
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

gboolean GtkWebWindow::onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult result,
                                    gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->dragFailure_ = result;
  // Cancelled to go on as our own drag: taken as handled, so that the
  // page's drag image does not glide back to where the drag began and stay
  // there, over the page, taking the next click. Otherwise the engine ends
  // its drag as usual.
  return window->handingOff_ ? TRUE : FALSE;
}

void GtkWebWindow::onDragEnd(GtkWidget*, GdkDragContext*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->pageDrag_ = nullptr;
  const bool inside = std::exchange(window->droppedInside_, false);
  const std::optional<GtkDragResult> failure = std::exchange(window->dragFailure_, std::nullopt);
  if (std::exchange(window->handingOff_, false)) {
    // GTK lets go of the pointer and the keys once the cancelled drag is
    // over; the next drag takes them after that.
    platform::MainThread::post([weak = window->weak_from_this()] {
      if (auto alive = weak.lock()) alive->handOffDragOut();
    });
    return;
  }
  // The copies were made for this drag only: a later drag of anything else
  // that offers a uri-list must not hand them over.
  window->dragOut_ = {};
  DragOutEnd end = DragOutEnd::Elsewhere;
  if (inside) {
    end = DragOutEnd::Inside;
  } else if (failure == GTK_DRAG_RESULT_USER_CANCELLED || failure == GTK_DRAG_RESULT_GRAB_BROKEN) {
    end = DragOutEnd::Cancelled;
  }
  // A drop that nothing took (no target) still counts as one on another
  // application. The target names no folder to a page's own drag.
  if (window->handlers_.dragOutEnded) window->handlers_.dragOutEnded(end, std::nullopt);
}

void GtkWebWindow::handOffDragOut() {
  DragOutOffer offer = std::exchange(dragOut_, {});
  auto report = [weak = weak_from_this()](DragOutEnd end,
                                          const std::optional<std::string>& folder) {
    auto window = weak.lock();
    if (window && window->handlers_.dragOutEnded) window->handlers_.dragOutEnded(end, folder);
  };
  if (!view_) return;
  if (!handOff_) handOff_ = std::make_unique<GtkDragHandOff>();
  // Let go before the hand-off began: dropped where nothing could take it.
  if (!handOff_->begin(gtk_widget_get_display(GTK_WIDGET(view_)), std::move(offer), report)) {
    report(DragOutEnd::Elsewhere, std::nullopt);
  }
}

}  // namespace nb::ui
