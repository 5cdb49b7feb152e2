// Requests made from requests (the HEAD companion, copies), the hand-over of
// blocks to the main thread, and the small class utilities around them.

#include <curl/curl.h>

#include <mutex>

#include "foundation/text/StringHelpers.h"
#include "http/cache/ASIDownloadCache.h"
#include "http/request/ASIHTTPRequest.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

namespace nb::http {

namespace {

// Guards the list below, which is shared by every request in the process.
std::recursive_mutex& sessionCookiesLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The reference leads to the shared list itself, so sessionCookiesLock must be held while it is
// used.
std::vector<ASICookie>& sessionCookieList() {
  static std::vector<ASICookie> cookies;
  return cookies;
}

}  // namespace

// What a HEAD companion and a copy both take: headers, cookies, identity and
// the connection settings.
void ASIHTTPRequest::copySharedSettingsTo(ASIHTTPRequest& other) const {
  {
    // Both requests' locks are held together, so the three fields arrive as one matching set even
    // if another thread is changing either request.
    std::lock_guard lock(fieldLock_);
    std::lock_guard theirs(other.fieldLock_);
    other.requestHeaders_ = requestHeaders_;
    other.requestCookies_ = requestCookies_;
    other.clientCertificateIdentity_ = clientCertificateIdentity_;
  }
  other.username = username;
  other.password = password;
  other.domain = domain;
  other.proxyUsername = proxyUsername;
  other.proxyPassword = proxyPassword;
  other.proxyDomain = proxyDomain;
  other.useCookiePersistence = useCookiePersistence;
  other.useKeychainPersistence = useKeychainPersistence;
  other.useSessionPersistence = useSessionPersistence;
  other.allowCompressedResponse = allowCompressedResponse;
  other.proxyHost_ = proxyHost_;
  other.proxyPort_ = proxyPort_;
  other.proxyType_ = proxyType_;
  other.shouldPresentAuthenticationDialog = shouldPresentAuthenticationDialog;
  other.shouldPresentProxyAuthenticationDialog = shouldPresentProxyAuthenticationDialog;
  other.timeOutSeconds = timeOutSeconds;
  other.useHTTPVersionOne = useHTTPVersionOne;
  other.validatesSecureCertificate = validatesSecureCertificate;
  other.certificateAuthorityFile = certificateAuthorityFile;
  other.shouldPresentCredentialsBeforeChallenge = shouldPresentCredentialsBeforeChallenge;
  other.numberOfTimesToRetryOnTimeout = numberOfTimesToRetryOnTimeout;
  other.shouldUseRFC2616RedirectBehaviour = shouldUseRFC2616RedirectBehaviour;
  other.shouldAttemptPersistentConnection = shouldAttemptPersistentConnection;
  other.persistentConnectionTimeoutSeconds = persistentConnectionTimeoutSeconds;
}

// Makes a second request for the same URL that asks for the head alone. It shares settings and
// credentials with this one, but no body, delegate or selectors.
std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::HEADRequest() {
  auto head = requestWithURL(url());
  copySharedSettingsTo(*head);
  // Last, so that the method rule sees the copied persistence flag.
  head->mainRequest_ = weak_from_this();
  head->isHeadCompanion_ = true;
  head->setRequestMethod("HEAD");
  return head;
}

// The copy starts as a new request for the current URL and then takes the configuration; retry
// counts and the response stay behind.
std::shared_ptr<ASIHTTPRequest> ASIHTTPRequest::copy() const {
  auto made = requestWithURL(url());
  copyConfigurationTo(*made);
  return made;
}

// Takes the target as an argument, so it can fill any request that already exists. This request's
// blocks, download cache and destination path are not carried over; a caller that wants them sets
// them on the target.
void ASIHTTPRequest::copyConfigurationTo(ASIHTTPRequest& target) const {
  ASIHTTPRequest* made = &target;
  made->setDelegate(delegate());
  {
    std::lock_guard lock(cancelledLock_);
    // The method is written straight into the field, so the rule that setRequestMethod applies in
    // HEADRequest does not run here.
    made->requestMethod_ = requestMethod_;
  }
  copySharedSettingsTo(*made);
  {
    std::lock_guard lock(fieldLock_);
    std::lock_guard theirs(made->fieldLock_);
    // The body may be in memory, in a file or behind a reader, so all the forms go over under one
    // hold of both locks.
    made->postBody_ = postBody_;
    made->postBodyFilePath_ = postBodyFilePath_;
    made->postBodyReader_ = postBodyReader_;
    made->postBodyReaderLength_ = postBodyReaderLength_;
  }
  made->shouldStreamPostDataFromDisk = shouldStreamPostDataFromDisk;
  made->postLength_ = postLength_;
  // The flag goes along with the body and its length, so that it tells the truth about the copied
  // bytes.
  made->haveBuiltPostBody_ = haveBuiltPostBody_;
  made->didStartSelector = didStartSelector;
  made->didFinishSelector = didFinishSelector;
  made->didFailSelector = didFailSelector;
  made->shouldResetDownloadProgress = shouldResetDownloadProgress;
  made->shouldResetUploadProgress = shouldResetUploadProgress;
  made->showAccurateProgress = showAccurateProgress;
  made->defaultResponseEncoding = defaultResponseEncoding;
  made->allowResumeForFileDownloads = allowResumeForFileDownloads;
  made->tag = tag;
  made->shouldRedirect = shouldRedirect;
}

// Blocks may hold objects that must be destroyed on the main thread. They are therefore moved out
// of the request here and released there, whichever thread the request ends on.
void ASIHTTPRequest::releaseBlocksOnMainThread() {
  const bool anySet = completionBlock_ || failureBlock_ || startedBlock_ || headersReceivedBlock_ ||
                      bytesReceivedBlock_ || bytesSentBlock_ || downloadSizeIncrementedBlock_ ||
                      uploadSizeIncrementedBlock_ || dataReceivedBlock_ ||
                      proxyAuthenticationNeededBlock_ || authenticationNeededBlock_ ||
                      requestRedirectedBlock_;
  // Saves a pointless trip to the main thread. A second call also ends here, since the first one
  // leaves the fields empty.
  if (!anySet) return;
  // In the order the blocks are given up.
  struct Blocks {
    Block completion, failure, started;
    HeadersBlock headers;
    ProgressBlock bytesReceived, bytesSent;
    SizeBlock downloadSize, uploadSize;
    DataBlock data;
    Block proxyAuthentication, authentication, redirected;
  };
  // The values fill the members by position, and several members share a type, so a swapped pair
  // would still compile: both lists must keep the same order. Each exchange empties its field as
  // it takes the block.
  auto blocks = std::make_shared<Blocks>(Blocks{
      std::exchange(completionBlock_, nullptr), std::exchange(failureBlock_, nullptr),
      std::exchange(startedBlock_, nullptr), std::exchange(headersReceivedBlock_, nullptr),
      std::exchange(bytesReceivedBlock_, nullptr), std::exchange(bytesSentBlock_, nullptr),
      std::exchange(downloadSizeIncrementedBlock_, nullptr),
      std::exchange(uploadSizeIncrementedBlock_, nullptr), std::exchange(dataReceivedBlock_, nullptr),
      std::exchange(proxyAuthenticationNeededBlock_, nullptr),
      std::exchange(authenticationNeededBlock_, nullptr),
      std::exchange(requestRedirectedBlock_, nullptr)});
  if (platform::MainThread::isMainThread()) return;  // they go here, now
  // The pointer is moved into the closure so that this thread keeps no reference; otherwise the
  // last one could go here and the blocks be destroyed on the wrong thread.
  platform::MainThread::post([blocks = std::move(blocks)]() mutable { blocks.reset(); });
}

void ASIHTTPRequest::setClientCertificateIdentity(ClientIdentity identity) {
  std::lock_guard lock(fieldLock_);
  // An identity without a certificate means none at all and clears the one set before.
  if (identity.certificate.empty()) {
    clientCertificateIdentity_.reset();
  } else {
    clientCertificateIdentity_ = std::move(identity);
  }
}

std::string ASIHTTPRequest::base64forData(const std::string& bytes) {
  // A failed encoding comes back as empty text, so callers need no case of their own for it.
  return nb::base64Encoded(bytes).value_or("");
}

std::vector<ASICookie> ASIHTTPRequest::sessionCookies() {
  std::lock_guard lock(sessionCookiesLock());
  // Returns a copy made under the lock; changing it does not change the shared list.
  return sessionCookieList();
}

void ASIHTTPRequest::setSessionCookies(std::vector<ASICookie> cookies) {
  std::lock_guard lock(sessionCookiesLock());
  // Replaces the whole list as given, without the search for duplicates that addSessionCookie
  // makes.
  sessionCookieList() = std::move(cookies);
}

void ASIHTTPRequest::addSessionCookie(ASICookie cookie) {
  std::lock_guard lock(sessionCookiesLock());
  auto& cookies = sessionCookieList();
  // Domain, path and name together identify a cookie. A new "sid" for path "/" replaces the old
  // one, while a "sid" for "/app" on the same domain stays beside it. The loop must stop after the
  // erase, which makes the iterator invalid.
  for (auto it = cookies.begin(); it != cookies.end(); ++it) {
    if (it->domain == cookie.domain && it->path == cookie.path && it->name == cookie.name) {
      cookies.erase(it);
      break;
    }
  }
  cookies.push_back(std::move(cookie));
}

void ASIHTTPRequest::clearSession() {
  ASISessionCredentials::clearServerEntries();
  {
    // The inner scope gives the cookie lock back before the cache is touched.
    std::lock_guard lock(sessionCookiesLock());
    sessionCookieList().clear();
  }
  // Only the default cache is cleared; one set on a single request is left alone. This step comes
  // last and its exception is caught, so a cache that fails cannot keep the credentials and
  // cookies from being cleared.
  if (const auto cache = defaultCache()) {
    try {
      cache->clearCachedResponsesForStoragePolicy(ASICacheForSessionDurationCacheStoragePolicy);
    } catch (const ASICacheException& e) {
      NBLOG_WARN("session responses not cleared: {}", e.what());
    }
  }
}

}  // namespace nb::http
