/*
 * Holds the settings of one request, prepares its body and headers for sending, and gives out its
 * response. Setters and getters may be called from several threads: cancelledLock_ covers the URL
 * and method, fieldLock_ most other fields, and code that needs both takes cancelledLock_ first.
 * buildPostBody settles the length, and with it perhaps the method, while buildRequestHeaders
 * fills in the remaining headers. Response data is kept as received and is inflated or decoded
 * when asked for.
 */
#include "http/request/ASIHTTPRequest.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "http/gzip/ASIDataDecompressor.h"
#include "http/pool/ConnectionPool.h"
#include "http/request/RequestQueueSlot.h"
#include "http/shared/ASIHTTPRequestDefaults.h"
#include "http/text/TextEncoding.h"

namespace nb::http {

namespace {
constexpr size_t kFileReadSize = 262'144;
}

// Names are compared exactly, case included. Setting a name again replaces its value in place, so
// the field keeps its position and is not sent twice.
void RequestHeaderList::set(const std::string& name, std::string value) {
  for (auto& field : fields_) {
    if (field.first == name) {
      field.second = std::move(value);
      return;
    }
  }
  fields_.emplace_back(name, std::move(value));
}

std::optional<std::string> RequestHeaderList::firstUnsendable() const {
  const auto breaks = [](const std::string& text) {
    // The length 3 is given because the set contains a NUL, at which a plain literal would end. A
    // CR or LF inside a field would end its header line early.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
  };
  for (const auto& [name, value] : fields_) {
    if (breaks(name) || breaks(value)) return name;
  }
  return std::nullopt;
}

// The pointer leads into the list itself, so it holds only until the list is changed.
const std::string* RequestHeaderList::find(const std::string& name) const {
  for (const auto& field : fields_) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::requestWithURL(const std::string& url) {
  return std::shared_ptr<ASIHTTPRequest>(new ASIHTTPRequest(url));
}

ASIHTTPRequest::ASIHTTPRequest(const std::string& url)
    : timeOutSeconds(defaultTimeOutSeconds()), downloadCache_(defaultCache()) {
  setURL(url);
}

ASIHTTPRequest::~ASIHTTPRequest() {
  // A request goes only once no driver holds it, so its handle is in no multi
  // handle any more; the blocks go with it on whatever thread drops it last.
  authenticationNeeded_ = 0;
  request_.reset();
  // The temporary files a run left behind go with the request (no failure
  // can be reported any more).
  closeDownloadFiles();
  bodyFile_.reset();
  std::vector<std::string> leftOver;
  // A partial download stays on disk when resuming is allowed, so that a later request can
  // continue from it.
  if (!complete_ && !allowResumeForFileDownloads && temporaryFileDownloadPath_) {
    leftOver.push_back(*temporaryFileDownloadPath_);
  }
  if (!complete_ && temporaryUncompressedDataDownloadPath_) {
    leftOver.push_back(*temporaryUncompressedDataDownloadPath_);
  }
  if (compressedPostBodyFilePath_) leftOver.push_back(*compressedPostBodyFilePath_);
  // Only a body file that this request created is deleted; a path given through
  // setPostBodyFilePath belongs to the caller.
  if (didCreateTemporaryPostDataFile_ && postBodyFilePath_) leftOver.push_back(*postBodyFilePath_);
  for (const auto& path : leftOver) {
    // This form of remove reports through the error code instead of throwing, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  releaseBlocksOnMainThread();
}

// ---- guarded accessors ------------------------------------------------------

void ASIHTTPRequest::setURL(const std::string& url) {
  std::lock_guard lock(cancelledLock_);
  // Setting the same URL again keeps the built request and the authentication state; a different
  // one drops both, as they belong to the old address.
  if (url == url_) return;
  url_ = url;
  request_.reset();
  redirectURL_.reset();
  requestAuthentication_.reset();
  proxyAuthentication_.reset();
}

std::string ASIHTTPRequest::url() const {
  std::lock_guard lock(cancelledLock_);
  return url_;
}

void ASIHTTPRequest::setRequestMethod(const std::string& method) {
  std::lock_guard lock(cancelledLock_);
  if (method == requestMethod_) return;
  requestMethod_ = method;
  bool hasBody;
  {
    std::lock_guard fields(fieldLock_);
    hasBody = (postBody_ && !postBody_->empty()) || postBodyFilePath_.has_value() ||
              postBodyReader_ != nullptr;
  }
  // This only switches the persistent connection off. Going back to GET later does not switch it
  // on again.
  if (method == "POST" || method == "PUT" || hasBody) shouldAttemptPersistentConnection = false;
}

std::string ASIHTTPRequest::requestMethod() const {
  std::lock_guard lock(cancelledLock_);
  return requestMethod_;
}

void ASIHTTPRequest::setDelegate(ASIHTTPRequestDelegate* delegate) {
  std::lock_guard lock(cancelledLock_);
  delegate_ = delegate;
}

// Reads the atomic pointer without cancelledLock_, so it does not wait for a thread that holds it.
ASIHTTPRequestDelegate* ASIHTTPRequest::delegate() const { return delegate_.load(); }

void ASIHTTPRequest::setQueue(std::shared_ptr<ASIHTTPRequestDelegate> queue) {
  std::lock_guard lock(cancelledLock_);
  // Both locks are held for the change, in the same order as in setRequestMethod, while queue()
  // needs only fieldLock_. Taking them the other way round could deadlock.
  std::lock_guard fields(fieldLock_);
  queue_ = std::move(queue);
}

std::shared_ptr<ASIHTTPRequestDelegate> ASIHTTPRequest::queue() const {
  std::lock_guard lock(fieldLock_);
  return queue_;
}

bool ASIHTTPRequest::isCancelled() const {
  std::lock_guard lock(cancelledLock_);
  return cancelled_;
}

void ASIHTTPRequest::addRequestHeader(const std::string& name, const std::string& value) {
  std::lock_guard lock(fieldLock_);
  requestHeaders_.set(name, value);
}

// Returns a copy, so the caller can walk through it while other threads add headers.
RequestHeaderList ASIHTTPRequest::requestHeaders() const {
  std::lock_guard lock(fieldLock_);
  return requestHeaders_;
}

void ASIHTTPRequest::setUserAgentString(std::string value) {
  std::lock_guard lock(fieldLock_);
  userAgentString_ = std::move(value);
}

std::optional<std::string> ASIHTTPRequest::userAgentString() const {
  std::lock_guard lock(fieldLock_);
  return userAgentString_;
}

void ASIHTTPRequest::setRequestCookies(std::vector<ASICookie> cookies) {
  std::lock_guard lock(fieldLock_);
  requestCookies_ = std::move(cookies);
}

std::vector<ASICookie> ASIHTTPRequest::requestCookies() const {
  std::lock_guard lock(fieldLock_);
  return requestCookies_;
}

void ASIHTTPRequest::setPostBodyFilePath(std::string path) {
  std::lock_guard lock(fieldLock_);
  postBodyFilePath_ = std::move(path);
}

void ASIHTTPRequest::setProxy(std::string host, int port, std::string type) {
  proxyHost_ = std::move(host);
  proxyPort_ = port;
  proxyType_ = std::move(type);
}

ASIErrorPtr ASIHTTPRequest::error() const {
  std::lock_guard lock(fieldLock_);
  return error_;
}

std::optional<std::string> ASIHTTPRequest::responseStatusMessage() const {
  std::lock_guard lock(fieldLock_);
  return responseStatusMessage_;
}

std::optional<platform::HttpHeaders> ASIHTTPRequest::responseHeaders() const {
  std::lock_guard lock(fieldLock_);
  return responseHeaders_;
}

std::optional<std::string> ASIHTTPRequest::rawResponseData() const {
  std::lock_guard lock(fieldLock_);
  return rawResponseData_;
}

std::optional<std::string> ASIHTTPRequest::originalURL() const {
  std::lock_guard lock(fieldLock_);
  return originalURL_;
}

std::optional<uint32_t> ASIHTTPRequest::requestID() const {
  std::lock_guard lock(fieldLock_);
  return requestID_;
}

std::optional<int> ASIHTTPRequest::connectionID() const {
  // connectionInfo_ is guarded by the pool's lock, not by fieldLock_.
  std::lock_guard lock(ConnectionPool::connectionsLock());
  if (!connectionInfo_) return std::nullopt;
  return connectionInfo_->id;
}

// ---- body ---------------------------------------------------------------------

void ASIHTTPRequest::appendPostData(const std::string& bytes) {
  std::lock_guard lock(fieldLock_);
  if (shouldStreamPostDataFromDisk) {
    // The first piece creates the temporary file and marks it for deletion with the request. If a
    // path was set beforehand, the pieces are appended to that file instead.
    if (!postBodyFilePath_) {
      postBodyFilePath_ = temporaryFilePath();
      didCreateTemporaryPostDataFile_ = true;
      std::ofstream(*postBodyFilePath_, std::ios::binary | std::ios::trunc);
    }
    // An empty piece still gets this far, so the file exists even for an empty body;
    // appendPostDataFromFile relies on that.
    if (bytes.empty()) return;
    std::ofstream(*postBodyFilePath_, std::ios::binary | std::ios::app) << bytes;
    return;
  }
  if (!postBody_) postBody_.emplace();
  postBody_->append(bytes);
}

void ASIHTTPRequest::appendPostData(std::string&& bytes) {
  {
    std::lock_guard lock(fieldLock_);
    // With no bytes in memory yet, the buffer is taken over without copying. Otherwise the lock is
    // released first, because the other overload takes it again.
    if (!shouldStreamPostDataFromDisk && (!postBody_ || postBody_->empty())) {
      postBody_ = std::move(bytes);
      return;
    }
  }
  appendPostData(static_cast<const std::string&>(bytes));
}

std::string ASIHTTPRequest::takePostData() {
  std::lock_guard lock(fieldLock_);
  std::string body = std::move(postBody_).value_or(std::string());
  // Moving from an optional leaves it engaged, so the reset is what makes the body absent. A body
  // kept in a file is not touched.
  postBody_.reset();
  return body;
}

void ASIHTTPRequest::setPostBodyReader(std::uint64_t length, PostBodyReader read) {
  std::lock_guard lock(fieldLock_);
  // Tested before the move below empties read; a null reader gives length 0 and so removes the
  // body source.
  postBodyReaderLength_ = read ? length : 0;
  postBodyReader_ = std::move(read);
}

void ASIHTTPRequest::appendPostDataFromFile(const std::string& path) {
  appendPostData("");
  std::ifstream in(path, std::ios::binary);
  std::string piece(kFileReadSize, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually fails for being short, yet gcount still holds its bytes. A file of
    // 300,000 bytes gives 262,144 and then 37,856, after which the loop ends. A file that cannot
    // be opened adds nothing.
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    appendPostData(piece.substr(0, got));
  }
}

void ASIHTTPRequest::buildPostBody() {
  // The flag is set only at the very end, so a call that failed on the way does not count as
  // built.
  if (haveBuiltPostBody_) return;
  std::optional<std::string> bodyFile;
  bool readAsItGoes = false;
  {
    std::lock_guard lock(fieldLock_);
    bodyFile = postBodyFilePath_;
    postLength_ = postBody_ ? postBody_->size() : 0;
    // A reader takes precedence over a file, and a file over bytes in memory.
    readAsItGoes = postBodyReader_ != nullptr;
    if (readAsItGoes) postLength_ = postBodyReaderLength_;
  }
  if (readAsItGoes) {
    // Read as it goes out, so there is nothing to compress beforehand.
  } else if (bodyFile) {
    if (shouldCompressRequestBody) {
      const std::string compressed = temporaryFilePath();
      ASIErrorPtr compressError;
      if (!ASIDataCompressor::compressDataFromFile(*bodyFile, compressed, &compressError)) {
        failWithError(compressError);
        return;
      }
      std::lock_guard lock(fieldLock_);
      // Remembered so that the destructor removes the compressed copy; the original file stays as
      // it was.
      compressedPostBodyFilePath_ = compressed;
      bodyFile = compressed;
    }
    std::error_code failed;
    const auto size = std::filesystem::file_size(*bodyFile, failed);
    if (failed) {
      failWithError(ASIError::make(
          ASIFileManagementError,
          fmt::format("Failed to get attributes for file at path '{}'", *bodyFile)));
      return;
    }
    postLength_ = size;
  } else if (shouldCompressRequestBody) {
    ASIErrorPtr compressError;
    std::optional<std::string> compressed;
    {
      std::lock_guard lock(fieldLock_);
      compressed = ASIDataCompressor::compressData(postBody_.value_or(""), &compressError);
    }
    // Checked after the block above has released fieldLock_, so failWithError runs without it.
    if (compressError) {
      failWithError(compressError);
      return;
    }
    compressedPostBody_ = compressed.value_or("");
    postLength_ = compressedPostBody_->size();
  }
  // By now the length is that of the bytes to be sent, after any compression. A body turns GET,
  // DELETE and HEAD into POST, while PUT and others stay; an empty body adds no Content-Length.
  if (postLength_ > 0) {
    const std::string method = requestMethod();
    if (method == "GET" || method == "DELETE" || method == "HEAD") setRequestMethod("POST");
    addRequestHeader("Content-Length", fmt::format("{}", postLength_));
  }
  haveBuiltPostBody_ = true;
}

// ---- headers ------------------------------------------------------------------

void ASIHTTPRequest::buildRequestHeaders() {
  if (haveBuiltRequestHeaders_) return;
  haveBuiltRequestHeaders_ = true;
  // A request with a main request builds that one's headers first and takes a copy, cookies
  // included, instead of working out its own.
  if (const auto main = mainRequest_.lock()) {
    main->buildRequestHeaders();
    std::lock_guard lock(fieldLock_);
    requestHeaders_ = main->requestHeaders();
    return;
  }
  // Runs before fieldLock_ is taken below, because it takes that lock itself.
  applyCookieHeader();
  updatePartialDownloadSize();
  std::lock_guard lock(fieldLock_);
  // A header set by the caller wins, then userAgentString_, then the shared default; if all are
  // absent, none is added.
  if (!requestHeaders_.contains("User-Agent")) {
    std::optional<std::string> agent = userAgentString_;
    if (!agent) agent = ASIHTTPRequestDefaults::defaultUserAgentString();
    if (agent) requestHeaders_.set("User-Agent", *agent);
  }
  if (allowCompressedResponse) requestHeaders_.set("Accept-Encoding", "gzip");
  if (shouldCompressRequestBody) requestHeaders_.set("Content-Encoding", "gzip");
  // Asks for the rest of a partial download: with 500 bytes on disk the header reads "bytes=500-".
  if (partialDownloadSize_ > 0) {
    requestHeaders_.set("Range", fmt::format("bytes={}-", partialDownloadSize_));
  }
}

void ASIHTTPRequest::applyCookieHeader() {
  const auto main = mainRequest_.lock();
  const std::vector<ASICookie> cookies = main ? main->requestCookies() : requestCookies();
  // Without cookies, a Cookie header set by hand stays; otherwise it is replaced. Cookies a=1 and
  // b=2 give "a=1; b=2".
  if (cookies.empty()) return;
  std::string header = cookies.front().name + "=" + cookies.front().value;
  for (size_t i = 1; i < cookies.size(); ++i) {
    header = fmt::format("{}; {}={}", header, cookies[i].name, cookies[i].value);
  }
  addRequestHeader("Cookie", header);
}

// ---- response body --------------------------------------------------------------

bool ASIHTTPRequest::isResponseCompressed() const {
  std::lock_guard lock(fieldLock_);
  if (!responseHeaders_) return false;
  const auto encoding = responseHeaders_->find("Content-Encoding");
  return encoding && encoding->find("gzip") != std::string::npos;
}

std::optional<std::string> ASIHTTPRequest::responseData() const {
  auto raw = rawResponseData();
  // Inflates anew on each call and leaves the stored bytes compressed. If
  // shouldWaitToInflateCompressedResponses is off, they are returned as stored.
  if (raw && isResponseCompressed() && shouldWaitToInflateCompressedResponses) {
    return ASIDataDecompressor::uncompressData(*raw);
  }
  return raw;
}

void ASIHTTPRequest::replaceResponseData(std::string bytes) {
  std::lock_guard lock(fieldLock_);
  // When plain bytes replace compressed ones, Content-Encoding has to go too, through
  // removeResponseHeader; otherwise responseData may try to inflate them.
  rawResponseData_ = std::move(bytes);
}

void ASIHTTPRequest::removeResponseHeader(const std::string& name) {
  std::lock_guard lock(fieldLock_);
  if (responseHeaders_) responseHeaders_->remove(name);
}

void ASIHTTPRequest::showDownloadComplete() {
  postFraction(ProgressSlot::Download, contentLength_, contentLength_);
}

std::optional<std::string> ASIHTTPRequest::responseString() const {
  // Works on the inflated data, since compressed bytes could not be decoded as text. No data gives
  // no string, which differs from an empty one.
  const auto data = responseData();
  if (!data) return std::nullopt;
  return decodeText(*data, responseEncoding_);
}

}  // namespace nb::http
