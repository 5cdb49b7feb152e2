#pragma once
// A small GTK window that takes drops as a file manager's folder view does:
// by direct save (XdndDirectSave0) when the drag offers it and the target
// speaks it, writing back the address of its folder plus the proposed name
// and asking the source to save; else as a uri-list whose files it copies
// into its folder. Dragged over it with the real pointer (XTestPointer.h).
//
// Main thread only.

#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nb::test {

class FileManagerDropTarget {
 public:
  // A window at (x, y) of the screen, `size` pixels square.
  FileManagerDropTarget(std::filesystem::path folder, bool directSave, int x, int y, int size);
  ~FileManagerDropTarget();
  FileManagerDropTarget(const FileManagerDropTarget&) = delete;
  FileManagerDropTarget& operator=(const FileManagerDropTarget&) = delete;

  // Screen coordinates of the window's centre.
  int centreX() const { return x_ + size_ / 2; }
  int centreY() const { return y_ + size_ / 2; }
  // A drag moved over the window; the types it offered, in its order.
  bool dragSeen() const { return !offered_.empty(); }
  const std::vector<std::string>& offered() const { return offered_; }
  // The next drag starts unseen.
  void forgetDrag() { offered_.clear(); }
  // What each drop came to: "saved S" (the source's answer to a direct
  // save), "copied <name>" per file, "refused".
  const std::vector<std::string>& drops() const { return drops_; }

 private:
  static gboolean onMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                           gpointer self);
  static gboolean onDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                         gpointer self);
  static void onData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                     guint time, gpointer self);

  const std::filesystem::path folder_;
  const bool directSave_;
  const int x_, y_, size_;
  GtkWidget* window_ = nullptr;
  std::vector<std::string> offered_;
  std::vector<std::string> drops_;
};

}  // namespace nb::test
