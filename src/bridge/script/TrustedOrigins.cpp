/*
 * Decides which addresses count as the client's own pages: files below a few folders, and web
 * pages of the configured host. The constructor brings folders and hosts into one normal form and
 * drops unusable or repeated ones; the pattern methods and trusts then work from those two lists.
 * Addresses under test get the same normal form, so plain text comparison is enough.
 */
#include "bridge/script/TrustedOrigins.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>

#include "api/server/ServerInfo.h"
#include "foundation/util/UtilUrl.h"
#include "platform/GObjectPtr.h"

namespace nb::bridge {

namespace {

// Works on the text without touching the disk: "/opt/app/../ui/" becomes "/opt/ui", and the root
// stays "/".
std::string normalFolder(const std::string& folder) {
  std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

TrustedOrigins::TrustedOrigins(std::vector<std::string> folders,
                               std::vector<std::string> webHosts) {
  for (const std::string& folder : folders) {
    if (folder.empty() || folder.front() != '/') continue;
    const std::string normal = normalFolder(folder);
    // The root is refused because it would take in every file on the machine.
    if (normal != "/" && std::find(folders_.begin(), folders_.end(), normal) == folders_.end()) {
      folders_.push_back(normal);
    }
  }
  for (const std::string& host : webHosts) {
    if (host.empty()) continue;
    // Whoever can answer plain http on the path would get the whole client
    // if a bare host stood for both schemes.
    const std::string origin =
        Util::webOrigin(host.find("://") != std::string::npos ? host : "https://" + host);
    if (!origin.empty() && std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) {
      origins_.push_back(origin);
    }
  }
}

TrustedOrigins TrustedOrigins::current() {
  // Holding the pointer keeps the folders reference below valid if the current server info is
  // replaced meanwhile.
  const std::shared_ptr<ServerInfo> info = ServerInfo::current();
  const ServerInfo::Folders& folders = info->folders();
  const std::string host = info->strWebHost();
  std::vector<std::string> hosts;
  if (!host.empty()) hosts.push_back(Util::getDealWithHttpsOrHttpUrl(host));
  // An empty folder setting joins to the relative path "UI", which the constructor drops.
  return TrustedOrigins({info->strUIPath(), (folders.overrideDir / "UI").string(),
                         (folders.installDir / "UI").string()},
                        std::move(hosts));
}

std::vector<std::string> TrustedOrigins::urlPatterns() const {
  std::vector<std::string> patterns;
  for (const std::string& folder : folders_) {
    platform::GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (uri) patterns.push_back(std::string(uri.get()) + "/*");
  }
  for (const std::string& origin : origins_) patterns.push_back(origin + "/*");
  return patterns;
}

std::vector<std::string> TrustedOrigins::injectionPatterns() const {
  std::vector<std::string> patterns;
  for (std::string pattern : urlPatterns()) {
    if (!pattern.starts_with("file:")) {
      // "origin/*"
      pattern = Util::originWithoutPort(pattern.substr(0, pattern.size() - 2)) + "/*";
    }
    // Origins that differ in their port alone become equal once it is removed, so repeats are
    // dropped here.
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
      patterns.push_back(std::move(pattern));
    }
  }
  return patterns;
}

bool TrustedOrigins::trusts(const std::string& uri) const {
  if (g_str_has_prefix(uri.c_str(), "file:")) {
    // Only the path counts: a fragment or query names no other file.
    const std::string bare = uri.substr(0, uri.find_first_of("?#"));
    platform::GCharPtr path(g_filename_from_uri(bare.c_str(), nullptr, nullptr));
    if (!path) return false;
    const std::string normal = normalFolder(path.get());
    return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& folder) {
      // The slash test keeps the match on a folder boundary: "/opt/ui" accepts "/opt/ui/a.html"
      // but not "/opt/ui2/a.html" or the folder itself.
      return normal.size() > folder.size() && normal.compare(0, folder.size(), folder) == 0 &&
             normal[folder.size()] == '/';
    });
  }
  const std::string origin = Util::webOrigin(uri);
  return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

}  // namespace nb::bridge
