/*
 * Sends pointer, button and key input to the X server through XTEST. After each event it flushes
 * the connection and runs the main loop for 25 ms, so the program has had time to react when a
 * call returns. No position is remembered here: a move asks the server where the pointer is, and a
 * button stays down from press() to release().
 */
#include "support/XTestPointer.h"

#include <chrono>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/PumpMainThread.h"

namespace nb::test {

namespace {

Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The server took the input; the program under test reacts.
void settle() {
  XFlush(display());
  pumpMainThreadFor(std::chrono::milliseconds(25));
}

}  // namespace

bool XTestPointer::available() {
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(display(), &event, &error, &major, &minor);
}

void XTestPointer::moveTo(int x, int y, int steps) {
  Window root = 0, child = 0;
  int fromX = 0, fromY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  XQueryPointer(display(), DefaultRootWindow(display()), &root, &child, &fromX, &fromY, &winX,
                &winY, &mask);
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing lets the last step land exactly on the target: 0 to 10 in 4
    // steps gives 2, 5, 7, 10.
    XTestFakeMotionEvent(display(), -1, fromX + (x - fromX) * i / steps,
                         fromY + (y - fromY) * i / steps, CurrentTime);
    settle();
  }
}

void XTestPointer::press() {
  XTestFakeButtonEvent(display(), 1, True, CurrentTime);
  settle();
}

void XTestPointer::release() {
  XTestFakeButtonEvent(display(), 1, False, CurrentTime);
  settle();
}

void XTestPointer::pressEscape() {
  const KeyCode key = XKeysymToKeycode(display(), XK_Escape);
  XTestFakeKeyEvent(display(), key, True, CurrentTime);
  settle();
  XTestFakeKeyEvent(display(), key, False, CurrentTime);
  settle();
}

}  // namespace nb::test
