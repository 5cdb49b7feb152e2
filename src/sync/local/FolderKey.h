#pragma once
// A web path held as its folder's number and its own name, by the lists
// that hold thousands of paths at once: a library's paths share a few
// thousand folders and run to a hundred bytes and more, where most names
// fit in a string's own storage.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace nb::folderkey {

// The folder keeps its last "/", so "x" and "/x" stay apart: the path is
// exactly its folder followed by its name.
inline std::pair<std::string_view, std::string_view> split(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The folder's number and the name, as one key.
inline std::string join(std::uint32_t folder, std::string_view name) {
  std::string joined(sizeof folder + name.size(), '\0');
  std::memcpy(joined.data(), &folder, sizeof folder);
  name.copy(joined.data() + sizeof folder, name.size());
  return joined;
}

// The folder's number of a key made by join().
inline std::uint32_t folderOf(std::string_view key) {
  std::uint32_t folder = 0;
  if (key.size() >= sizeof folder) std::memcpy(&folder, key.data(), sizeof folder);
  return folder;
}

// Hashes keys and looks them up by view.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace nb::folderkey
