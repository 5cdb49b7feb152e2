#pragma once
// The real pointer and keyboard of the display, moved through the XTEST
// extension, as a user's hand would: what GTK and the web engine see is the
// server's own input, grabs and drags included. Each step runs the main
// loop for a moment so the program under test follows.
//
// Main thread only, with GTK started.

namespace nb::test {

class XTestPointer {
 public:
  // False when the display has no XTEST.
  static bool available();

  // Moves to (x, y) of the screen in `steps` even steps from where the
  // pointer is.
  static void moveTo(int x, int y, int steps = 1);
  static void press();
  static void release();
  static void pressEscape();
};

}  // namespace nb::test
