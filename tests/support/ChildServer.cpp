/*
 * Starts a server program through GLib, blocks until it prints a line on standard output, and
 * returns its pid with that line. An empty line or early end of output counts as a failed start.
 */
#include "support/ChildServer.h"

#include <csignal>

#include <glib.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace nb::test {

namespace {

// In the forked child before exec.
void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (true) {
    const ssize_t n = read(fd, &c, 1);
    // A signal can interrupt the read before any byte arrives; without the retry the line would be
    // cut short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

std::optional<ChildServer> startChildServer(const std::vector<std::string>& argv,
                                            bool quietErrors) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The argument array must end in a null pointer; the strings stay owned by argv.
  args.push_back(nullptr);
  int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD;
  if (quietErrors) flags |= G_SPAWN_STDERR_TO_DEV_NULL;
  GPid pid = 0;
  int out = -1;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(flags),
                                dieWithParent, nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
    return std::nullopt;
  }
  ChildServer server{pid, readLine(out)};
  close(out);
  if (server.firstLine.empty()) {
    kill(pid, SIGTERM);
    return std::nullopt;
  }
  return server;
}

}  // namespace nb::test
