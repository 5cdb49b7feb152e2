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

namespace nb {

class PathSightings {
 public:
  void insert(std::string_view path);
  // True when `path`, byte for byte, was inserted.
  bool contains(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // The folder's number and the name, as one key.
  static std::string key(std::uint32_t folder, std::string_view name);

  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> folders_;
  std::unordered_set<std::string> entries_;
};

}  // namespace nb
