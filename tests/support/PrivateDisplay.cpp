#include "support/PrivateDisplay.h"

#include <optional>

#include <glib.h>

#include "support/ChildServer.h"

namespace nb::test {

namespace {

bool startDisplay() {
  // Xvfb prints its display number once it takes clients.
  const std::optional<ChildServer> server = startChildServer(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, true);
  if (!server) return false;
  g_setenv("DISPLAY", (":" + server->firstLine).c_str(), TRUE);
  return true;
}

}  // namespace

bool usePrivateDisplay() {
  static const bool started = startDisplay();
  return started;
}

}  // namespace nb::test
