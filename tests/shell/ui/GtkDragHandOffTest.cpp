// The folder a direct-save drop target names for a drag-out.

#include <gtest/gtest.h>

#include <glib.h>

#include "shell/ui/gtk/GtkDragHandOff.h"

namespace nb::ui {
namespace {

TEST(GtkDragHandOffTest, OnlyALocalFileAddressNamesAFolder) {
  const std::string here = g_get_host_name();
  struct Case {
    std::string uri;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {"file:///home/u/Desktop/b.txt", "/home/u/Desktop"},
      {"file:///home/u/My%20Files/b.txt", "/home/u/My Files"},
      {"file:///b.txt", "/"},
      {"file://localhost/home/u/b.txt", "/home/u"},
      {"file://" + here + "/home/u/b.txt", "/home/u"},
      {"file://elsewhere.example/home/u/b.txt", std::nullopt},  // another machine's path
      {"sftp://host/home/u/b.txt", std::nullopt},
      {"/home/u/b.txt", std::nullopt},  // a bare path is no address
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(directSaveFolder(c.uri), c.folder) << c.uri;
}

}  // namespace
}  // namespace nb::ui
