#pragma once
// An X display of the test process's own: an Xvfb started for it, the
// process's DISPLAY pointed at it, stopped when the process ends. For tests
// that move the real pointer, which the suite's shared display lends to
// every test program at once; start it before GTK opens its display.
//
// Threads: the main thread, before GTK starts.

namespace nb::test {

// Starts the display once per process and points DISPLAY at it; false
// (DISPLAY as it was) when Xvfb could not be started.
bool usePrivateDisplay();

}  // namespace nb::test
