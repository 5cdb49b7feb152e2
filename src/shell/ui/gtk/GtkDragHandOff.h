#pragma once
// The client's own drag that carries on a page's drag of library items once
// the pointer leaves the view. The engine starts a page's drag with the
// page's own types and lets nobody add one, so the window cancels that drag
// at the view's edge and this one begins while the button is still held.
// It offers the cached copies as a uri-list and, for the items still on the
// server, direct save (XdndDirectSave0, X11): a file manager that speaks it
// writes back the address of the folder it stands for (plus our proposed
// name) into the source window's property and asks for that type. The
// answer goes out at once; the items are saved only after the drag ended,
// since the name-clash question is modal and would stall the target inside
// its request.
//
// Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/ui/WebWindow.h"

namespace nb::ui {

// What a drag-out of library items offers a target once it left the page.
struct DragOutOffer {
  std::vector<std::string> files;  // cached copies, handed over as files
  // Not empty: items still to be saved where a target names a folder by
  // direct save; the file name proposed to it.
  std::string saveName;
  bool empty() const { return files.empty() && saveName.empty(); }
};

// The local folder a direct-save target named with `uri` (the folder's file
// address plus a name); nothing for an address of another host or scheme.
std::optional<std::string> directSaveFolder(const std::string& uri);

// Puts the local files at `paths` into `data` as a uri-list.
void setFileUris(GtkSelectionData* data, const std::vector<std::string>& paths);

class GtkDragHandOff {
 public:
  // How the drag ended, and the folder a target named by direct save (then
  // the drag handed over no files).
  using Ended = std::function<void(DragOutEnd end, const std::optional<std::string>& folder)>;

  GtkDragHandOff();
  ~GtkDragHandOff();
  GtkDragHandOff(const GtkDragHandOff&) = delete;
  GtkDragHandOff& operator=(const GtkDragHandOff&) = delete;

  // Drags of our own can take over a page's, and direct save exists, on
  // X11 alone; elsewhere the page's drag goes on as the engine made it.
  static bool supported(GdkDisplay* display);

  // Begins at the pointer while its first button is held. False, and
  // nothing begun, when the button is already up or GTK could not take the
  // pointer. `ended` runs once, from the main loop after the drag ended, as
  // long as this object lives.
  bool begin(GdkDisplay* display, DragOutOffer offer, Ended ended);
  // `context`, as a drop target sees it, belongs to a drag of this hand-off.
  bool owns(GdkDragContext* context) const;
  // The drag is over the page it left (whose own drop handling refuses it):
  // a drop there counts as one back inside.
  void setOverPage(bool over) { overPage_ = over; }

 private:
  static void onGet(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint info,
                    guint time, gpointer self);
  static gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer self);
  static void onEnd(GtkWidget*, GdkDragContext* context, gpointer self);
  void answerDirectSave(GdkDragContext* context, GtkSelectionData* data);

  GtkWidget* source_ = nullptr;  // owned; the drag's source widget
  DragOutOffer offer_;
  Ended ended_;
  std::optional<std::string> folder_;
  std::optional<GtkDragResult> failure_;
  bool overPage_ = false;
};

}  // namespace nb::ui
