#include "sync/local/PathSightings.h"

#include <cstring>
#include <utility>

namespace nb {

namespace {

// The folder keeps its last "/", so "x" and "/x" stay apart: the path is
// exactly its folder followed by its name.
std::pair<std::string_view, std::string_view> splitAtLastSlash(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

std::string PathSightings::key(std::uint32_t folder, std::string_view name) {
  std::string joined(sizeof folder + name.size(), '\0');
  std::memcpy(joined.data(), &folder, sizeof folder);
  name.copy(joined.data() + sizeof folder, name.size());
  return joined;
}

void PathSightings::insert(std::string_view path) {
  const auto [folder, name] = splitAtLastSlash(path);
  auto found = folders_.find(folder);
  if (found == folders_.end()) {
    found = folders_.emplace(std::string(folder), static_cast<std::uint32_t>(folders_.size())).first;
  }
  entries_.insert(key(found->second, name));
}

bool PathSightings::contains(std::string_view path) const {
  const auto [folder, name] = splitAtLastSlash(path);
  const auto found = folders_.find(folder);
  return found != folders_.end() && entries_.contains(key(found->second, name));
}

}  // namespace nb
