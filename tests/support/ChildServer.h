#pragma once
// A server a test starts as a child process (a message bus, an X display):
// it goes when the test process does, even when the test crashes
// (parent-death signal), so no orphan keeps ctest's output pipe open.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nb::test {

struct ChildServer {
  pid_t pid = -1;
  // The first line the server printed on its standard output (its address,
  // its display number): it prints it once it is ready for clients.
  std::string firstLine;
};

// Starts `argv` (the program found on PATH); nothing when it could not be
// started or printed no line. The caller stops and reaps it.
std::optional<ChildServer> startChildServer(const std::vector<std::string>& argv,
                                            bool quietErrors = false);

}  // namespace nb::test
