// The page's own end, its resource queue, the delegate relay and the
// rewrite of style sheets. HTML parsing and rewriting are in
// ASIWebPageRequestHtml.cpp.

#include "http/webpage/ASIWebPageRequest.h"
#include "http/webpage/ASIWebPageRelay.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/text/Ascii.h"
#include "foundation/text/StringHelpers.h"
#include "http/cache/ASIDownloadCache.h"
#include "http/engine/CurlUrl.h"
#include "http/engine/NetworkThread.h"
#include "http/text/TextEncoding.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/XdgDirs.h"

namespace nb::http {

namespace fs = std::filesystem;

namespace {


std::string lower(std::string_view text) { return asciiLowered(std::string(text)); }

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(std::string_view text, bool (*drop)(char)) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && drop(text[begin])) ++begin;
  while (end > begin && drop(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Without a '#' find gives npos, and the whole address comes back.
std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. An empty `from` would match at every position and never come to an end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// An empty file gives an empty string; nothing is returned only when opening or reading fails.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check because buffered bytes may reach the disk only now. A file that could
  // not be opened also ends up here as a failure.
  out.close();
  return !out.fail();
}

// False when either address does not parse, so unknown addresses count as foreign.
bool sameOrigin(const std::string& a, const std::string& b) {
  const auto left = parseHttpUrl(a);
  const auto right = parseHttpUrl(b);
  return left && right && lower(left->scheme) == lower(right->scheme) &&
         lower(left->host) == lower(right->host) && left->port == right->port;
}

}  // namespace

// ---- making and configuring ------------------------------------------------------------------

std::shared_ptr<ASIWebPageRequest> ASIWebPageRequest::requestWithURL(const std::string& url) {
  return std::shared_ptr<ASIWebPageRequest>(new ASIWebPageRequest(url));
}

ASIWebPageRequest::ASIWebPageRequest(const std::string& url)
    : ASIHTTPRequest(url), relay_(std::make_unique<Relay>(*this)) {}

ASIWebPageRequest::~ASIWebPageRequest() {
  // The queue holds a plain pointer to the relay, which goes away with the page. The pointer is
  // cleared before the cancel so that no message of the cancelled children reaches a page being
  // destroyed.
  if (externalResourceQueue_) {
    externalResourceQueue_->delegate = nullptr;
    externalResourceQueue_->cancelAllOperations();
  }
  if (doc_) {
    std::lock_guard lock(xmlParsingLock());
    releaseDocument();
  }
}

std::shared_ptr<ASIWebPageRequest> ASIWebPageRequest::self() {
  return std::static_pointer_cast<ASIWebPageRequest>(shared_from_this());
}

// The reference is a strong one: a child keeps its page alive, and with it the relay that the
// child knows only by plain pointer.
void ASIWebPageRequest::setParentRequest(std::shared_ptr<ASIWebPageRequest> parent) {
  std::lock_guard lock(fieldsLock_);
  parentRequest_ = std::move(parent);
}

std::shared_ptr<ASIWebPageRequest> ASIWebPageRequest::parentRequest() const {
  std::lock_guard lock(fieldsLock_);
  return parentRequest_;
}

std::shared_ptr<ASINetworkQueue> ASIWebPageRequest::externalResourceQueue() const {
  return externalResourceQueue_;
}

// Returns a copy, so callers can loop over it without the lock while contentForExternalURL takes
// that lock for each entry.
std::map<std::string, ASIWebPageRequest::Resource> ASIWebPageRequest::resourceList() const {
  std::lock_guard lock(fieldsLock_);
  return resourceList_;
}

// ---- the page's own end ----------------------------------------------------------------------

// On the request's thread under its lock. The page stays open (a cancel
// still fails it) until its resources are in.
void ASIWebPageRequest::requestFinished() {
  setCompleteFlag(false);
  // A page is stored in the cache after its references were rewritten, so a cached response needs
  // neither parsing nor fetching again.
  if (isHeadCompanion() || didUseCachedResponse()) return finishNormally();
  const auto headers = responseHeaders();
  std::string type = lower(headers ? headers->find("Content-Type").value_or("") : "");
  // Parameters are cut off before comparing: "text/html; charset=utf-8" becomes "text/html".
  type = type.substr(0, type.find(';'));
  ASIErrorPtr failure;
  if (type == "text/html" || type == "text/xhtml" || type == "text/xhtml+xml" ||
      type == "application/xhtml+xml") {
    failure = parseAsHTML();
  } else if (type == "text/css") {
    failure = parseAsCSS();
  } else {
    return finishNormally();
  }
  if (failure) return failWithError(failure);
  if (resourceList().empty()) return finishNormally();
  // From here the end comes later: the queue runs on the main thread, its last message calls
  // finishedFetchingExternalResources, and that posts endAfterResources to the network thread. The
  // captured pointer keeps the page alive until the task has run.
  platform::MainThread::post([page = self()] { page->fetchExternalResources(); });
}

void ASIWebPageRequest::finishNormally() {
  // Set before the base class takes over, since markAsFinished turns back a page that has neither
  // an error nor this flag.
  readyToEnd_ = true;
  // Closed again, or a later cancel would report a failure after the success.
  setCompleteFlag(true);
  ASIHTTPRequest::requestFinished();
}

void ASIWebPageRequest::markAsFinished() {
  // Holds back the finish while resources are still loading; endAfterResources calls again when
  // they are in.
  if (!error() && !readyToEnd_) return;
  // More than one path can arrive here. The atomic exchange lets the first one through and makes
  // later calls do nothing.
  if (ended_.exchange(true)) return;
  ASIHTTPRequest::markAsFinished();
}

// The page's text: the download file read in the response's encoding, else
// the response text.
std::optional<std::string> ASIWebPageRequest::pageText(ASIErrorPtr* readError) const {
  const auto path = downloadDestinationPath();
  if (!path) return responseString();
  const auto bytes = readFile(*path);
  if (!bytes) {
    if (readError != nullptr) {
      *readError = ASIError::make(ASIFileManagementError, "Unable to read file at path " + *path);
    }
    return std::nullopt;
  }
  // Bytes that are not valid in the response's encoding also give nothing, but then `readError`
  // stays unset, as the file itself could be read.
  return decodeText(*bytes, responseEncoding());
}

ASIErrorPtr ASIWebPageRequest::parseAsCSS() {
  // Kept for later: finishedFetchingExternalResources picks the way to rewrite the page by this
  // value.
  webContentType_ = CSSContent;
  ASIErrorPtr readError;
  const auto text = pageText(&readError);
  if (!text) {
    return ASIError::make(ASIUnableToReadHTMLErrorType, "Unable to read HTML string from response",
                          std::nullopt, readError);
  }
  for (const std::string& reference : CSSURLsFromString(*text)) addURLToFetch(reference);
  return nullptr;
}

// ---- references --------------------------------------------------------------------------------

bool ASIWebPageRequest::isPageOrAncestor(const std::string& resolved) const {
  const std::string target = withoutFragment(resolved);
  if (withoutFragment(url()) == target) return true;
  // Walks up to the top page. Without this check a style sheet that refers to its own page would
  // have it fetched again below itself, and so on without end.
  for (auto page = parentRequest(); page; page = page->parentRequest()) {
    if (withoutFragment(page->url()) == target) return true;
  }
  return false;
}

void ASIWebPageRequest::addURLToFetch(const std::string& text) {
  const std::string reference = trimmed(text, isSpace);
  // A data: reference already carries its content. The length test also guarantees that front()
  // below has a character to read.
  if (reference.size() < 5 || lower(reference.substr(0, 5)) == "data:") return;
  const std::string base = url();
  // A bare fragment names the page itself, however the resolver reads it.
  const auto resolved =
      reference.front() == '#' ? std::optional(withoutFragment(base) + reference) : resolveUrl(base, reference);
  if (!resolved) return;
  // Nothing but http and https is fetched: a file: reference is never read.
  if (!parseHttpUrl(*resolved)) return;
  if (isPageOrAncestor(*resolved)) return;
  std::lock_guard lock(fieldsLock_);
  // The key is the reference as written, not the resolved address, because the rewrite has to find
  // that very text again. A reference used twice gets one entry and is fetched once.
  resourceList_.try_emplace(reference);
}

std::vector<std::string> ASIWebPageRequest::CSSURLsFromString(std::string_view text) {
  std::vector<std::string> found;
  // Lowering keeps the length, so positions found in the folded copy hold in `text`, and the
  // reference keeps its own case.
  const std::string folded = lower(text);
  size_t at = 0;
  while (true) {
    const size_t open = folded.find("url(", at);
    if (open == std::string::npos) break;
    const size_t begin = open + 4;
    const size_t close = folded.find(')', begin);
    // An unclosed "url(" takes the rest of the text and ends the search.
    const size_t end = close == std::string::npos ? text.size() : close;
    if (end == begin) break;
    // Blanks are trimmed outside the quotes, then the quotes, then blanks inside them. In "url(
    // 'a.png' )" the text from 4 to 13 is taken and a.png is left.
    std::string taken = trimmed(text.substr(begin, end - begin), isSpace);
    taken = trimmed(taken, [](char c) { return c == '"' || c == '\''; });
    found.push_back(trimmed(taken, isSpace));
    if (close == std::string::npos) break;
    at = close + 1;
  }
  return found;
}

std::optional<std::string> ASIWebPageRequest::encodingName() const {
  static const std::map<std::string, std::string> kLibxmlNames = {
      {"us-ascii", "ASCII"},       {"utf-8", "UTF-8"},         {"iso-8859-1", "ISO-8859-1"},
      {"iso-8859-2", "ISO-8859-2"}, {"euc-jp", "EUC-JP"},       {"shift_jis", "Shift-JIS"},
      {"iso-2022-jp", "ISO-2022-JP"}, {"utf-16be", "UTF-16BE"}, {"utf-16le", "UTF-16LE"},
      {"utf-32be", "ISO-10646-UCS-4"}, {"utf-32le", "ISO-10646-UCS-4"},
  };
  // Goes from number to IANA name to libxml's spelling. A charset missing from the table, such as
  // windows-1252, gives nothing even though ICU can decode it.
  const auto name = IANACharSetNameOfEncoding(responseEncoding());
  if (!name) return std::nullopt;
  const auto found = kLibxmlNames.find(lower(*name));
  if (found == kLibxmlNames.end()) return std::nullopt;
  return found->second;
}

// ---- fetching the resources (main thread) -----------------------------------------------------

void ASIWebPageRequest::fetchExternalResources() {
  if (externalResourceQueue_) {
    // An earlier queue is cut off before it is cancelled, or its late messages would be taken for
    // those of the new one.
    externalResourceQueue_->delegate = nullptr;
    externalResourceQueue_->cancelAllOperations();
  }
  auto queue = ASINetworkQueue::queue();
  queue->delegate = relay_.get();
  queue->shouldCancelAllRequestsOnFailure = shouldIgnoreExternalResourceErrors;
  queue->showAccurateProgress = showAccurateProgress;
  // The relay compares these three names to tell the queue's messages from those it passes on to
  // the parent or the delegate.
  queue->requestDidFinishSelector = webpage::kSucceeded;
  queue->requestDidFailSelector = webpage::kFailed;
  queue->queueDidFinishSelector = webpage::kAllDone;
  // Stored before go(), because externalResourceFetchFailed looks at this member when a child
  // fails.
  externalResourceQueue_ = queue;
  for (const auto& [reference, entry] : resourceList()) queue->addOperation(makeChild(reference));
  queue->go();
}

// A child is a web page request too: a style sheet among the resources is parsed in turn and runs
// a queue of its own before it ends.
std::shared_ptr<ASIWebPageRequest> ASIWebPageRequest::makeChild(const std::string& reference) {
  const std::string base = url();
  // Resolved the same way as in addURLToFetch, since the list keeps only the written reference.
  const std::string address =
      reference.front() == '#' ? withoutFragment(base) + reference : resolveUrl(base, reference).value_or("");
  auto child = requestWithURL(address);
  const RequestHeaderList headers = requestHeaders();
  for (const auto& [name, value] : headers.fields()) {
    // Credentials and cookies stay with the page's own server.
    if ((name == "Authorization" || name == "Cookie") && !sameOrigin(base, address)) continue;
    child->addRequestHeader(name, value);
  }
  child->setDownloadCache(downloadCache());
  child->cachePolicy = cachePolicy;
  child->cacheStoragePolicy = cacheStoragePolicy;
  // externalResourceFetchSucceeded files the result under this key; a child without it is ignored.
  child->userInfo["Path"] = reference;
  child->setParentRequest(self());
  child->urlReplacementMode = urlReplacementMode;
  child->shouldResetDownloadProgress = false;
  // Through the relay the child's messages climb from parent to parent until the top page hands
  // them to its own delegate and progress displays.
  child->setDelegate(relay_.get());
  child->setUploadProgressDelegate(relay_.get());
  child->setDownloadProgressDelegate(relay_.get());
  // Children go to disk only when the page does. contentForExternalURL needs both files to write a
  // relative path.
  if (downloadDestinationPath()) child->setDownloadDestinationPath(cachePathForRequest(*child));
  return child;
}

void ASIWebPageRequest::externalResourceFetchSucceeded(ASIHTTPRequest& child) {
  const auto* page = dynamic_cast<ASIWebPageRequest*>(&child);
  if (page == nullptr || !page->userInfo.contains("Path")) return;
  const auto headers = child.responseHeaders();
  Resource entry;
  // A missing header still gives a type, because an entry with an empty one is not turned into a
  // data: address.
  entry.contentType =
      headers ? headers->find("Content-Type").value_or("application/octet-stream") : "application/octet-stream";
  if (downloadDestinationPath()) {
    entry.dataPath = child.downloadDestinationPath();
  } else {
    entry.data = child.responseData();
  }
  std::lock_guard lock(fieldsLock_);
  // Replaces the empty entry made while parsing. A resource that never arrives keeps its empty
  // entry, and its reference then stays in the page as written.
  resourceList_[page->userInfo.at("Path")] = std::move(entry);
}

void ASIWebPageRequest::externalResourceFetchFailed(ASIHTTPRequest& child) {
  if (!externalResourceQueue_ || !externalResourceQueue_->shouldCancelAllRequestsOnFailure) return;
  // Set at once on this thread, while the failure itself is only posted.
  // finishedFetchingExternalResources may run before that task does and must already know not to
  // rewrite.
  resourceFailed_ = true;
  NetworkThread::driver().post([page = self(), failure = child.error()] {
    std::lock_guard lock(page->requestLock());
    page->failWithError(failure);
  });
}

void ASIWebPageRequest::finishedFetchingExternalResources() {
  ASIErrorPtr failure;
  if (urlReplacementMode != ASIDontModifyURLs && webContentType_ == CSSContent) {
    failure = rewriteCSS();
  } else if (webContentType_ == HTMLContent) {
    // Held from the rewrite through saving to the release, so the document is not touched outside
    // the lock. It is released in every mode, including the one that leaves addresses alone.
    std::lock_guard lock(xmlParsingLock());
    if (urlReplacementMode != ASIDontModifyURLs) {
      failure = updateResourceURLs();
      if (!failure && !resourceFailed_ && !error()) failure = saveDocument();
    }
    releaseDocument();
  }
  // Children report to the same display through the relay, so only the top page announces the end.
  if (!parentRequest()) showDownloadComplete();
  // Comes before storing, so that the cached headers describe the body as it now is.
  dropContentEncoding();
  const auto cache = downloadCache();
  // Stored only once the references are replaced and only if that worked; this is what lets
  // requestFinished pass a cached response straight on.
  if (urlReplacementMode != ASIDontModifyURLs && cache && !failure) {
    cache->storeResponseForRequest(*this, secondsToCache);
  }
  NetworkThread::driver().post([page = self(), failure] { page->endAfterResources(failure); });
}

// On the network thread, after any failure a resource posted before.
void ASIWebPageRequest::endAfterResources(const ASIErrorPtr& failure) {
  std::lock_guard lock(requestLock());
  if (failure) {
    failWithError(failure);
  } else if (!error()) {
    finishNormally();
  }
  // After a failure finishNormally has not run, so the flag is set here to let markAsFinished
  // through. After a success both lines repeat what may already have happened and do no harm.
  readyToEnd_ = true;
  markAsFinished();
}

ASIErrorPtr ASIWebPageRequest::rewriteCSS() {
  auto text = pageText(nullptr);
  if (!text) {
    return ASIError::make(ASIUnableToParseXMLErrorType, "Error: unable to read response CSS from disk");
  }
  // Once a resource has failed the page, the text is written back with its references unchanged.
  if (!resourceFailed_ && !error()) {
    for (const auto& [reference, entry] : resourceList()) {
      if (text->find(reference) == std::string::npos) continue;
      if (const auto replacement = contentForExternalURL(reference)) replaceAll(*text, reference, *replacement);
    }
  }
  // Written back in the response's own encoding, so that the charset named in the headers still
  // fits the bytes.
  const auto bytes = encodeText(*text, responseEncoding());
  if (const auto path = downloadDestinationPath()) {
    if (!bytes || !writeFile(*path, *bytes)) {
      return ASIError::make(ASIUnableToParseXMLErrorType, "Error: unable to write response CSS to disk");
    }
    return nullptr;
  }
  // The new body is plain text. With the header left in place, dropContentEncoding could take it
  // for compressed data.
  removeResponseHeader("Content-Encoding");
  replaceResponseData(bytes.value_or(*text));
  return nullptr;
}

// A body kept in memory is inflated before the header that says it is
// compressed goes.
void ASIWebPageRequest::dropContentEncoding() {
  if (!downloadDestinationPath() && isResponseCompressed()) {
    if (const auto inflated = responseData()) replaceResponseData(*inflated);
  }
  removeResponseHeader("Content-Encoding");
}

// ---- replacements ----------------------------------------------------------------------------

std::optional<std::string> ASIWebPageRequest::contentForExternalURL(const std::string& reference) const {
  Resource entry;
  {
    // The entry is copied out under a short lock, so reading a file and encoding it do not block
    // other threads that need the fields.
    std::lock_guard lock(fieldsLock_);
    const auto found = resourceList_.find(reference);
    if (found == resourceList_.end()) return std::nullopt;
    entry = found->second;
  }
  if (urlReplacementMode == ASIReplaceExternalResourcesWithLocalURLs) {
    const auto pagePath = downloadDestinationPath();
    if (!entry.dataPath || !pagePath) return std::nullopt;
    return relativePathTo(*entry.dataPath, *pagePath);
  }
  const auto bytes = entry.dataPath ? readFile(*entry.dataPath) : entry.data;
  if (!bytes || entry.contentType.empty()) return std::nullopt;
  // The bytes "Man" of type image/png become "data:image/png;base64,TWFu".
  return "data:" + entry.contentType + ";base64," + base64forData(*bytes);
}

// Finds the first part in which the paths differ, climbs out of the base's remaining folders and
// goes down to the target. From base /a/c/p.html to target /a/b/x.png the parts differ at index 2
// of 4, which gives one ".." and the result "../b/x.png". Two equal paths give an empty string.
std::string ASIWebPageRequest::relativePathTo(const std::string& target, const std::string& base) {
  const auto split = [](const std::string& path) {
    std::vector<std::string> parts;
    if (path.starts_with('/')) parts.emplace_back("/");
    size_t at = 0;
    while (at <= path.size()) {
      const size_t next = std::min(path.find('/', at), path.size());
      // Doubled slashes leave no empty parts, so they do not shift the comparison.
      if (next > at) parts.push_back(path.substr(at, next - at));
      at = next + 1;
    }
    return parts;
  };
  const auto to = split(target);
  const auto from = split(base);
  for (size_t i = 0; i < from.size(); ++i) {
    if (i >= to.size() || to[i] == from[i]) continue;
    // One less than the parts left, because the last part of the base is the file itself and not a
    // folder to climb out of.
    std::vector<std::string> parts(from.size() - i - 1, "..");
    parts.insert(parts.end(), to.begin() + static_cast<std::ptrdiff_t>(i), to.end());
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
  }
  return {};
}

std::string ASIWebPageRequest::cachePathForRequest(const ASIHTTPRequest& child) const {
  if (const auto cache = downloadCache()) {
    if (auto path = cache->pathToStoreCachedResponseDataForRequest(child)) return *path;
  }
  // Without a path from the cache, the file is named by the MD5 of the address: the same address
  // leads to the same file each time, whatever characters it contains.
  const std::string key = md5Data2String(child.url());
  std::string upper = key;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const fs::path folder = fs::path(platform::cacheHome()) / "nubren";
  std::error_code ignored;
  // A failure to create the folder is not reported here; the path is returned either way.
  fs::create_directories(folder, ignored);
  return (folder / (upper + ".html")).string();
}

}  // namespace nb::http
