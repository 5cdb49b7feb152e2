/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon on it and keeps the
 * address the daemon prints for connect(). The destructor stops the daemon before it removes the
 * folder that holds its socket.
 */
#include "support/PrivateBus.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildServer.h"
#include "support/TempHome.h"

namespace nb::test {

PrivateBus::PrivateBus() {
  folder_ = makeTempDir("nbbus").string();
  const std::string config = folder_ + "/bus.conf";
  {
    // The inner scope closes the file, so the whole configuration is on disk before the daemon
    // reads it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        << folder_
        << "</listen>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  // With --nofork the daemon stays the process that was started, so pid_ is the one to signal and
  // reap.
  const std::optional<ChildServer> daemon = startChildServer(
      {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"});
  if (!daemon) {
    ADD_FAILURE() << "no dbus-daemon, or it printed no address";
    return;
  }
  pid_ = daemon->pid;
  address_ = daemon->firstLine;
}

PrivateBus::~PrivateBus() {
  // pid_ is still -1 after a failed start, and kill with -1 would signal every process it may
  // reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

GDBusConnection* PrivateBus::connect() const {
  if (address_.empty()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    ADD_FAILURE() << "cannot connect to the private bus: " << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  return connection;
}

}  // namespace nb::test
