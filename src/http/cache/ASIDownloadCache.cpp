/*
 * Maps a URL to two files named by its MD5 key, one for headers and one for the body, and decides
 * whether that pair may answer a request. Storing and the decisions go through the same path
 * helpers, so both sides agree on names; lookups search both stores, while writes go to the one
 * the request's storage policy names. The headers file also carries two entries of the cache's
 * own, the expiry time and the status code, and the freshness check reads the expiry back. Methods
 * that take the lock call others that take it again, which works only because the mutex is
 * recursive.
 */
#include "http/cache/ASIDownloadCache.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "foundation/json/Json.h"
#include "foundation/json/JsonValue.h"
#include "foundation/text/Ascii.h"
#include "http/request/ASIHTTPRequest.h"
#include "http/shared/ContentType.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/XdgDirs.h"

namespace nb::http {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionStore = "SessionStore";
constexpr const char* kPermanentStore = "PermanentStore";
// Extensions in lower case, since fileExtensionForURL compares them with a lowered copy. A URL
// ending in one of them gets its body stored as "html".
constexpr std::array<const char*, 8> kHandledAsHTML = {"asp", "aspx", "jsp", "php",
                                                        "rb",  "py",   "pl",  "cgi"};

// Only the first `length` bytes of the oversized buffer belong to the digest. Each becomes two
// digits with a leading zero, so byte 10 gives "0A" and names keep a fixed length. When the digest
// fails there is no key, and the callers then have no path and act as if nothing were cached.
std::optional<std::string> md5Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
    return std::nullopt;
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02X}", digest[i]);
  return hex;
}

// The reading half of writeHeaders. A file that is missing, does not parse or holds something
// other than a JSON object gives nothing, which callers treat as no stored copy. The expiry and
// status were written as JSON numbers and come back as text like the other fields, so users of the
// expiry parse it again.
std::optional<platform::HttpHeaders> readHeadersFile(const std::string& path) {
  const auto bytes = platform::readWholeFile(path);
  if (!bytes) return std::nullopt;
  const auto object = dictionaryFromData(*bytes);
  if (!object || !object->isObject()) return std::nullopt;
  platform::HttpHeaders headers;
  for (const auto& member : object->members()) {
    headers.add(member.key(), member.value().toText());
  }
  return headers;
}

bool bitSet(uint32_t policy, uint32_t bit) { return (policy & bit) != 0; }

}  // namespace

// ---- class-wide -------------------------------------------------------------------

std::shared_ptr<ASIDownloadCache> ASIDownloadCache::sharedCache() {
  static std::mutex lock;
  static std::shared_ptr<ASIDownloadCache> shared;
  std::lock_guard guard(lock);
  if (shared) return shared;
  // Kept local until its folders exist: `shared` is set only after setStoragePath succeeded, so a
  // failed attempt leaves it empty and the next call tries again.
  auto made = std::make_shared<ASIDownloadCache>();
  const fs::path folder = fs::path(platform::cacheHome()) / "nubren";
  std::error_code ignored;
  // setStoragePath creates one folder level at a time and needs the parent to be there. An error
  // here is ignored because a missing parent makes setStoragePath throw below.
  fs::create_directories(folder, ignored);
  try {
    made->setStoragePath((folder / "ASIHTTPRequestCache").string());
  } catch (const ASICacheException& e) {
    NBLOG_ERROR("no shared download cache: {}: {}", e.name(), e.what());
    return nullptr;
  }
  shared = std::move(made);
  return shared;
}

std::optional<std::string> ASIDownloadCache::keyForURL(const std::string& url) {
  if (url.empty()) return std::nullopt;
  std::string text = url;
  // Removes a single slash, so "a/b/" and "a/b" share a key while "a/b//" is keyed as "a/b/".
  // Query and fragment stay in the text, so URLs differing only there get separate keys.
  if (text.ends_with('/')) text.pop_back();
  return md5Hex(text);
}

std::string ASIDownloadCache::fileExtensionForURL(const std::string& url) {
  // The path: after the authority, before any query or fragment.
  std::string path = url;
  // Cut first, so that a slash, a dot or a "://" inside the query cannot be taken for part of the
  // path.
  if (const size_t query = path.find_first_of("?#"); query != std::string::npos) path.resize(query);
  if (const size_t scheme = path.find("://"); scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    // A URL with a host and no path gives an empty name and so "html"; without this the end of the
    // host name, such as "com", would pass for an extension.
    path = slash == std::string::npos ? "" : path.substr(slash);
  }
  const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // Covers names with no dot, the empty name after a final slash, and a name that ends in a dot.
  // Otherwise the text after the last dot counts: "page.PHP" is lowered to "php" and becomes
  // "html", while "photo.JPG" keeps "JPG" as written.
  if (dot == std::string::npos || dot + 1 == name.size()) return "html";
  const std::string extension = name.substr(dot + 1);
  const std::string lower = asciiLowered(extension);
  const bool page = std::any_of(kHandledAsHTML.begin(), kHandledAsHTML.end(),
                                [&](const char* known) { return lower == known; });
  // The headers' own file ends so: a body of that name would be the same
  // file, each write spoiling the other.
  return page || lower == "cachedheaders" ? "html" : extension;
}

bool ASIDownloadCache::serverAllowsResponseCachingForRequest(const ASIHTTPRequest& request) {
  const auto headers = request.responseHeaders().value_or(platform::HttpHeaders{});
  const std::string control = asciiLowered(headers.find("Cache-Control").value_or(""));
  if (control == "no-cache" || control == "no-store") return false;
  return asciiLowered(headers.find("Pragma").value_or("")) != "no-cache";
}

// ---- settings ---------------------------------------------------------------------

uint32_t ASIDownloadCache::defaultCachePolicy() const {
  std::lock_guard lock(accessLock_);
  return defaultCachePolicy_;
}

void ASIDownloadCache::setDefaultCachePolicy(uint32_t policy) {
  std::lock_guard lock(accessLock_);
  // The stored default is therefore never 0, and a caller can copy it into a request without
  // checking for an empty policy.
  defaultCachePolicy_ = policy == 0 ? ASIAskServerIfModifiedWhenStaleCachePolicy : policy;
}

std::optional<std::string> ASIDownloadCache::storagePath() const {
  std::lock_guard lock(accessLock_);
  return storagePath_;
}

bool ASIDownloadCache::shouldRespectCacheControlHeaders() const {
  std::lock_guard lock(accessLock_);
  return shouldRespectCacheControlHeaders_;
}

void ASIDownloadCache::setShouldRespectCacheControlHeaders(bool respect) {
  std::lock_guard lock(accessLock_);
  shouldRespectCacheControlHeaders_ = respect;
}

void ASIDownloadCache::setStoragePath(const std::string& path) {
  std::lock_guard lock(accessLock_);
  // Must run before the path changes, because clearLocked works on whatever storagePath_ holds; on
  // the first call there is none and it does nothing.
  clearLocked(ASICacheForSessionDurationCacheStoragePolicy);
  storagePath_ = path;
  // Parent first, since create_directory makes just the last level and the two stores lie inside
  // the main folder.
  for (const fs::path& folder : {fs::path(path), fs::path(path) / kSessionStore,
                                fs::path(path) / kPermanentStore}) {
    std::error_code failure;
    const auto status = fs::status(folder, failure);
    if (fs::exists(status) && !fs::is_directory(status)) {
      throw ASICacheException(
          "FileExistsAtCachePath",
          fmt::format("Cannot create a directory for the cache at '{}', because a file already exists",
                      folder.string()));
    }
    if (!fs::exists(status)) fs::create_directory(folder, failure);
    // This check decides, not the result of the creation: a folder that another process made in
    // between is accepted, and anything that is still no directory throws.
    if (!fs::is_directory(folder, failure)) {
      throw ASICacheException(
          "FailedToCreateCacheDirectory",
          fmt::format("Failed to create a directory for the cache at '{}'", folder.string()));
    }
  }
  // Session copies left in the new path by an earlier run are dropped here, which is what limits
  // them to a session. The permanent store is left alone.
  clearLocked(ASICacheForSessionDurationCacheStoragePolicy);
}

// ---- paths ------------------------------------------------------------------------

std::optional<std::string> ASIDownloadCache::pathToFile(const std::string& name) {
  std::lock_guard lock(accessLock_);
  if (!storagePath_) return std::nullopt;
  for (const char* store : {kSessionStore, kPermanentStore}) {
    const fs::path candidate = fs::path(*storagePath_) / store / name;
    std::error_code ignored;
    if (fs::exists(candidate, ignored)) return candidate.string();
  }
  return std::nullopt;
}

// Builds the path a file would have and does not look whether it exists, unlike pathToFile. Any
// storage policy other than the session one selects the permanent store.
std::optional<std::string> ASIDownloadCache::pathToStore(const ASIHTTPRequest& request,
                                                         const std::string& name) {
  std::lock_guard lock(accessLock_);
  if (!storagePath_) return std::nullopt;
  const char* store = request.cacheStoragePolicy == ASICacheForSessionDurationCacheStoragePolicy
                          ? kSessionStore
                          : kPermanentStore;
  return (fs::path(*storagePath_) / store / name).string();
}

std::optional<std::string> ASIDownloadCache::pathToCachedResponseHeadersForURL(const std::string& url) {
  const auto key = keyForURL(url);
  return key ? pathToFile(*key + ".cachedheaders") : std::nullopt;
}

std::optional<std::string> ASIDownloadCache::pathToCachedResponseDataForURL(const std::string& url) {
  const auto key = keyForURL(url);
  return key ? pathToFile(*key + "." + fileExtensionForURL(url)) : std::nullopt;
}

std::optional<std::string> ASIDownloadCache::pathToStoreCachedResponseHeadersForRequest(
    const ASIHTTPRequest& request) {
  const auto key = keyForURL(request.url());
  return key ? pathToStore(request, *key + ".cachedheaders") : std::nullopt;
}

std::optional<std::string> ASIDownloadCache::pathToStoreCachedResponseDataForRequest(
    const ASIHTTPRequest& request) {
  const std::string url = request.url();
  const auto key = keyForURL(url);
  return key ? pathToStore(request, *key + "." + fileExtensionForURL(url)) : std::nullopt;
}

std::optional<platform::HttpHeaders> ASIDownloadCache::cachedResponseHeadersForURL(
    const std::string& url) {
  const auto path = pathToCachedResponseHeadersForURL(url);
  return path ? readHeadersFile(*path) : std::nullopt;
}

std::optional<std::string> ASIDownloadCache::cachedResponseDataForURL(const std::string& url) {
  const auto path = pathToCachedResponseDataForURL(url);
  return path ? platform::readWholeFile(*path) : std::nullopt;
}

// ---- expiry -----------------------------------------------------------------------

std::optional<std::time_t> ASIDownloadCache::expiryDateForRequest(const ASIHTTPRequest& request,
                                                                  double maxAge) {
  return expiryDateForResponse(request.responseHeaders().value_or(platform::HttpHeaders{}), maxAge,
                               std::time(nullptr));
}

// Writes the expiry and the status as JSON numbers and the other fields as strings. Both arrive as
// text because HttpHeaders holds text; readHeadersFile turns them back. Returns false when either
// the JSON text or the file cannot be made.
bool ASIDownloadCache::writeHeaders(const std::string& path, const platform::HttpHeaders& headers) {
  JsonObjectBuilder object;
  for (const auto& [name, value] : headers.fields()) {
    if (name == kExpiresHeader) {
      object.set(name, JsonValue(std::strtod(value.c_str(), nullptr)));
    } else if (name == kStatusHeader) {
      object.set(name, JsonValue(static_cast<int64_t>(std::strtoll(value.c_str(), nullptr, 10))));
    } else {
      object.set(name, JsonValue(value));
    }
  }
  const auto text = JSONString(object.build());
  return text && platform::writeFileAtomically(path, *text);
}

// Changes just the expiry entry of the headers file already stored and leaves the other fields and
// the body as they are. It looks in the store the request's own policy names, and does nothing
// when no headers file is there or no expiry can be worked out.
void ASIDownloadCache::updateExpiryForRequest(const ASIHTTPRequest& request, double maxAge) {
  const auto path = pathToStoreCachedResponseHeadersForRequest(request);
  if (!path) return;
  auto headers = readHeadersFile(*path);
  const auto expires = expiryDateForRequest(request, maxAge);
  if (!headers || !expires) return;
  headers->set(kExpiresHeader, fmt::format("{}", static_cast<double>(*expires)));
  writeHeaders(*path, *headers);
}

// ---- deciding -----------------------------------------------------------------------

bool ASIDownloadCache::isCachedDataCurrentForRequest(const ASIHTTPRequest& request) {
  std::lock_guard lock(accessLock_);
  if (!storagePath_) return false;
  const std::string url = request.url();
  const auto stored = cachedResponseHeadersForURL(url);
  // Both files are needed: headers without a body, or a body without headers, count as no copy.
  if (!stored || !pathToCachedResponseDataForURL(url)) return false;
  // The server itself has confirmed the copy, so neither the validators nor the stored expiry are
  // looked at.
  if (request.responseStatusCode() == 304) return true;
  if (const auto received = request.responseHeaders(); received && request.complete()) {
    // Each validator must be present in the new response and equal to the stored one. A response
    // that has an Etag but no Last-Modified therefore does not confirm the copy.
    for (const char* name : {"Etag", "Last-Modified"}) {
      const auto value = received->find(name);
      if (!value || value != stored->find(name)) return false;
    }
  }
  if (shouldRespectCacheControlHeaders_) {
    const auto expires = stored->find(kExpiresHeader);
    if (!expires) return false;
    // Strictly less: a copy with expiry 1000 is still current at second 1000 and stale at 1001.
    if (std::strtod(expires->c_str(), nullptr) < static_cast<double>(std::time(nullptr))) {
      return false;
    }
  }
  return true;
}

// The policy is a set of bits tested in a fixed order, and the first one that settles the matter
// wins. Policy 17 (16 and 1) gives false because the no-read bit comes first; policy 68 (64 and 4)
// accepts even a stale copy once the request is complete, but before that needs a current one.
bool ASIDownloadCache::canUseCachedDataForRequest(const ASIHTTPRequest& request) {
  const uint32_t policy = request.cachePolicy;
  if (bitSet(policy, ASIDoNotReadFromCacheCachePolicy)) return false;
  // Comes before the lookup, so the answer is true even when nothing is stored; callers must still
  // handle an empty result when they fetch the data.
  if (bitSet(policy, ASIDontLoadCachePolicy)) return true;
  const std::string url = request.url();
  if (!cachedResponseHeadersForURL(url) || !pathToCachedResponseDataForURL(url)) return false;
  if (bitSet(policy, ASIOnlyLoadIfNotCachedCachePolicy)) return true;
  if (request.complete() && bitSet(policy, ASIFallbackToCacheIfLoadFailsCachePolicy)) return true;
  // With the always-ask policy alone, nothing is used until response headers have arrived to
  // compare with. The when-stale policy goes straight to the check, so an unexpired copy can be
  // used without any response.
  if (!bitSet(policy, ASIAskServerIfModifiedWhenStaleCachePolicy) &&
      !(bitSet(policy, ASIAskServerIfModifiedCachePolicy) && request.responseHeaders())) {
    return false;
  }
  return isCachedDataCurrentForRequest(request);
}

// ---- storing and removing ------------------------------------------------------------

void ASIDownloadCache::storeResponseForRequest(const ASIHTTPRequest& request, double maxAge) {
  std::lock_guard lock(accessLock_);
  auto headers = request.responseHeaders();
  if (request.error() || !headers || bitSet(request.cachePolicy, ASIDoNotWriteToCacheCachePolicy)) {
    return;
  }
  const int status = request.responseStatusCode();
  if (status != 200 && status != 301 && status != 302 && status != 303 && status != 307) return;
  if (shouldRespectCacheControlHeaders_ && !serverAllowsResponseCachingForRequest(request)) return;
  const auto headersPath = pathToStoreCachedResponseHeadersForRequest(request);
  const auto dataPath = pathToStoreCachedResponseDataForRequest(request);
  if (!headersPath || !dataPath) return;
  // Otherwise the stored headers would go on announcing an encoding for a body that is kept
  // decoded.
  if (request.isResponseCompressed()) headers->remove("Content-Encoding");
  // With no expiry the entry is not set, and while cache-control headers are respected
  // isCachedDataCurrentForRequest accepts such a copy only on a 304.
  if (const auto expires = expiryDateForRequest(request, maxAge)) {
    headers->set(kExpiresHeader, fmt::format("{}", static_cast<double>(*expires)));
  }
  headers->set(kStatusHeader, std::to_string(status));
  // A copy of another URL's response under this key, or an older one, must
  // not survive beside a failed write.
  bool bodyWritten = true;
  const auto download = request.downloadDestinationPath();
  if (!download) {
    bodyWritten = platform::writeFileAtomically(*dataPath, request.responseData().value_or(""));
  } else if (*download != *dataPath) {
    const auto bytes = platform::readWholeFile(*download);
    bodyWritten = bytes && platform::writeFileAtomically(*dataPath, *bytes);
  }
  if (!bodyWritten || !writeHeaders(*headersPath, *headers)) {
    NBLOG_WARN("a response could not be stored in the download cache");
    std::error_code ignored;
    fs::remove(*headersPath, ignored);
    fs::remove(*dataPath, ignored);
  }
}

void ASIDownloadCache::removeCachedDataForURL(const std::string& url) {
  std::lock_guard lock(accessLock_);
  if (!storagePath_) return;
  for (const auto& path : {pathToCachedResponseHeadersForURL(url), pathToCachedResponseDataForURL(url)}) {
    std::error_code ignored;
    if (path) fs::remove(*path, ignored);
  }
}

void ASIDownloadCache::removeCachedDataForRequest(const ASIHTTPRequest& request) {
  removeCachedDataForURL(request.url());
}

void ASIDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy) {
  std::lock_guard lock(accessLock_);
  clearLocked(storagePolicy);
}

// The caller must hold accessLock_. Empties the chosen store but keeps its folder, so later writes
// still have somewhere to go. No path set, or no such folder yet, means there is nothing to clear
// and is not an error.
void ASIDownloadCache::clearLocked(int storagePolicy) {
  if (!storagePath_) return;
  const fs::path store = fs::path(*storagePath_) /
                         (storagePolicy == ASICacheForSessionDurationCacheStoragePolicy
                              ? kSessionStore
                              : kPermanentStore);
  std::error_code failure;
  if (!fs::is_directory(store, failure)) return;
  fs::directory_iterator entries(store, failure);
  if (failure) {
    throw ASICacheException("FailedToTraverseCacheDirectory",
                            fmt::format("Listing cache directory failed at path '{}'", store.string()));
  }
  for (const auto& entry : entries) {
    // remove_all reports failure through both its return value and the error code. The first entry
    // that cannot be removed stops the loop, so entries deleted before it stay deleted when the
    // exception leaves.
    if (fs::remove_all(entry.path(), failure) == static_cast<std::uintmax_t>(-1) || failure) {
      throw ASICacheException(
          "FailedToRemoveCacheFile",
          fmt::format("Failed to remove cached data at path '{}'", store.string()));
    }
  }
}

}  // namespace nb::http
