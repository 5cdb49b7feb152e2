#pragma once
// The web paths a walk of the local tree met, for exact look-ups while the
// rows are checked against the disk. A library's paths share a few thousand
// folders and run to a hundred bytes and more, so each is kept as its
// folder's number and its own name: held whole, the 50,000 paths of a large
// library took over 10 MiB for the length of the walk.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "sync/local/FolderKey.h"

namespace nb {

class PathSightings {
 public:
  void insert(std::string_view path);
  // True when `path`, byte for byte, was inserted.
  bool contains(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::uint32_t, folderkey::Hash, std::equal_to<>> folders_;
  std::unordered_set<std::string> entries_;
};

}  // namespace nb
