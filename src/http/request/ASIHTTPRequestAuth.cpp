// Answering a server's 401 and a proxy's 407: credentials sent before any
// challenge, then, after one, the credentials used before, the session
// store, the URL and the request's own fields, the credential storage and
// last the delegate, applied to the same message for a new attempt.
//
// A challenge that answers credentials this message already carried means
// they were refused: they are forgotten and the search goes on (or ends in
// code 3), so refused credentials are never sent for ever.

#include <curl/curl.h>

#include <mutex>

#include "http/engine/CurlUrl.h"
#include "http/engine/NetworkThread.h"
#include "http/request/ASIHTTPRequest.h"

namespace nb::http {

namespace {

// Held while a request chooses credentials after a challenge.
std::recursive_mutex& delegateAuthenticationLock() {
  // One lock for the whole process, built at the first call, so two requests cannot choose
  // credentials at the same time. It is recursive: a thread that already holds it may lock it
  // again without blocking itself.
  static std::recursive_mutex lock;
  return lock;
}

ASIErrorPtr applyFailure(bool proxy) {
  return ASIError::make(ASIInternalErrorWhileApplyingCredentialsType,
                        proxy ? "Failed to apply proxy credentials to request"
                              : "Failed to apply credentials to request");
}

}  // namespace

// Joins name and password with a colon and encodes them, so "a" and "b" give "Basic YTpi". The
// header goes into the request's own headers and, when a message has already been built, onto that
// message too, since it would not pick up the change by itself. The scheme set at the end is what
// rememberAcceptedBasicCredentials later tests.
void ASIHTTPRequest::addBasicAuthenticationHeader(const std::string& user, const std::string& pass) {
  addRequestHeader("Authorization", "Basic " + base64forData(user + ":" + pass));
  if (request_) request_->headers.set("Authorization", "Basic " + base64forData(user + ":" + pass));
  authenticationScheme = "Basic";
}

// The library writes a server's Basic header itself. Digest and NTLM need
// an exchange inside the transfer, which curl runs with the credentials the
// message carries; a proxy's credentials always go that way, so that they
// also answer the proxy's challenge to a CONNECT.
bool ASIHTTPRequest::applyToMessage(const ASIAuthenticationChallenge& challenge,
                                    const ASICredentials& credentials, bool proxy) {
  // Without a message there is nothing to write on. The callers treat false as "could not be
  // applied", not as a refusal by the server.
  if (!request_) return false;
  if (challenge.scheme == "Basic" && !proxy) {
    request_->headers.set("Authorization",
                          "Basic " + base64forData(credentials.username + ":" + credentials.password));
    return true;
  }
  CurlCredentials applied;
  if (challenge.scheme == "Basic") {
    applied.scheme = CURLAUTH_BASIC;
  } else if (challenge.scheme == "Digest") {
    applied.scheme = CURLAUTH_DIGEST;
  } else if (challenge.scheme == "NTLM") {
    applied.scheme = CURLAUTH_NTLM;
  } else {
    // A scheme outside these three leaves the message as it was, because its credentials are
    // assigned only after the scheme is known.
    return false;
  }
  // NTLM takes the account as domain, backslash, name: domain "CORP" and user "ann" become
  // "CORP\ann". With an empty domain, or with another scheme, the name goes alone and the domain
  // is ignored.
  const std::string domainPart = credentials.domain.value_or("");
  applied.username = challenge.scheme == "NTLM" && !domainPart.empty()
                         ? domainPart + "\\" + credentials.username
                         : credentials.username;
  applied.password = credentials.password;
  (proxy ? request_->proxyAuth : request_->serverAuth) = std::move(applied);
  return true;
}

// ---- before any challenge -----------------------------------------------------------

void ASIHTTPRequest::applyAuthorizationHeader() {
  // The switch covers both halves, server and proxy. The message must exist already, since the
  // test below reads its headers.
  if (!shouldPresentCredentialsBeforeChallenge || !request_) return;
  // An Authorization header already on the message wins and skips the server half; the proxy half
  // further down still runs.
  if (!request_->headers.contains("Authorization")) {
    // The request's own name and password go out unasked only when the scheme is already "Basic";
    // otherwise the session store is the one source tried here.
    if (!username.empty() && !password.empty() && authenticationScheme == "Basic") {
      addBasicAuthenticationHeader(username, password);
      // Marks the message as carrying credentials, so that a 401 to it is read as a refusal and
      // not as a first challenge.
      credentialsApplied_ = true;
    } else if (useSessionPersistence) {
      const auto entry = ASISessionCredentials::findServerEntry(url(), authenticationRealm_,
                                                                username, password);
      // Entries written by rememberAcceptedBasicCredentials hold no challenge, since none was ever
      // received; this stand-by Basic challenge lets them be applied all the same.
      const ASIAuthenticationChallenge basic{"Basic", std::nullopt};
      if (entry && applyToMessage(entry->authentication.value_or(basic), *entry->credentials, false)) {
        authenticationScheme = entry->scheme;
        requestAuthentication_ = entry->authentication;
        requestCredentials_ = entry->credentials;
        credentialsApplied_ = true;
      } else if (entry) {
        // An entry that cannot be put on a message is dropped, so that later requests do not find
        // it and fail on it again.
        ASISessionCredentials::removeServerCredentials(entry->credentials);
      }
    }
  }
  if (!useSessionPersistence) return;
  const auto proxyEntry = ASISessionCredentials::findProxyEntry(proxyHost_, proxyPort_);
  // A proxy entry needs its stored challenge: there is no Basic fallback here as there is for the
  // server.
  if (!proxyEntry || !proxyEntry->authentication) return;
  if (applyToMessage(*proxyEntry->authentication, *proxyEntry->credentials, true)) {
    proxyAuthentication_ = proxyEntry->authentication;
    proxyCredentials_ = proxyEntry->credentials;
    proxyCredentialsApplied_ = true;
  } else {
    ASISessionCredentials::removeProxyCredentials(proxyEntry->credentials);
  }
}

// A pre-emptive Basic header that was accepted is remembered for the process.
void ASIHTTPRequest::rememberAcceptedBasicCredentials() {
  // Nothing is stored while a challenge is open, or when a challenge object is held:
  // applyCredentials has then dealt with the session store itself. Both name and password must be
  // filled, or the entry would be of no use to the next request.
  if (authenticationNeeded_ != 0 || requestAuthentication_ || authenticationScheme != "Basic" ||
      username.empty() || password.empty() || !useSessionPersistence) {
    return;
  }
  ASISessionCredentials::Entry entry;
  // The challenge field of the entry stays unset, which applyAuthorizationHeader reads as Basic.
  entry.credentials = std::make_shared<const ASICredentials>(ASICredentials{username, password, {}});
  entry.url = url();
  entry.scheme = "Basic";
  ASISessionCredentials::storeServerEntry(std::move(entry));
}

// ---- finding and applying -----------------------------------------------------------

ASICredentialsPtr ASIHTTPRequest::findCredentials() {
  // The sources are tried in a fixed order: the URL, the main request, the request's own fields,
  // the credential storage. A pair counts only when both halves are filled, and the next source
  // replaces it whole, so a name from one source is never joined to a password from another. A URL
  // with the user "ann" and no password therefore loses "ann" as well.
  auto [user, pass] = userInfoOf(url());
  // The main request is held weakly and may be gone; its step is then skipped.
  const auto main = mainRequest_.lock();
  if ((user.empty() || pass.empty()) && main) std::tie(user, pass) = std::pair(main->username, main->password);
  if (user.empty() || pass.empty()) std::tie(user, pass) = std::pair(username, password);
  if ((user.empty() || pass.empty()) && useKeychainPersistence) {
    // A URL that does not parse gives empty parts, so the lookup still runs, with an empty host.
    const auto parts = parseHttpUrl(url()).value_or(UrlParts{});
    if (const auto saved = ASICredentialStorage::shared()->credentialsFor(
            {false, parts.host, parts.port, parts.scheme, authenticationRealm_})) {
      std::tie(user, pass) = std::pair(saved->username, saved->password);
    }
  }
  if (user.empty() || pass.empty()) return nullptr;
  ASICredentials found{user, pass, {}};
  // The challenge decides whether the user text is split into domain and name, so it has to be set
  // before this search. Without it the text stays whole and the domain empty.
  if (requestAuthentication_ && requestAuthentication_->requiresAccountDomain()) {
    std::tie(found.domain, found.username) = splitAccountDomain(user, domain);
  }
  return std::make_shared<const ASICredentials>(std::move(found));
}

// Works like findCredentials, pair by pair, but with other sources: the main request's proxy
// fields, this request's proxy fields, for NTLM the server name and password, the credential
// storage, and last the system's proxy settings. The storage is read here whatever
// useKeychainPersistence says.
ASICredentialsPtr ASIHTTPRequest::findProxyCredentials() {
  std::string user;
  std::string pass;
  if (const auto main = mainRequest_.lock()) std::tie(user, pass) = std::pair(main->proxyUsername, main->proxyPassword);
  if (user.empty() || pass.empty()) std::tie(user, pass) = std::pair(proxyUsername, proxyPassword);
  // The scheme is filled from the proxy's challenge in attemptToApplyProxyCredentialsAndResume
  // before this search runs.
  if ((user.empty() || pass.empty()) && proxyAuthenticationScheme_ == "NTLM") {
    std::tie(user, pass) = std::pair(username, password);
  }
  if (user.empty() || pass.empty()) {
    if (const auto saved = ASICredentialStorage::shared()->credentialsFor(
            {true, proxyHost_, proxyPort_, "", proxyAuthenticationRealm_})) {
      std::tie(user, pass) = std::pair(saved->username, saved->password);
    }
  }
  if (user.empty() || pass.empty()) std::tie(user, pass) = std::pair(systemProxyUsername_, systemProxyPassword_);
  if (user.empty() || pass.empty()) return nullptr;
  ASICredentials found{user, pass, {}};
  if (proxyAuthentication_ && proxyAuthentication_->requiresAccountDomain()) {
    // The proxy's own domain goes first; the general domain field serves when it is empty.
    std::tie(found.domain, found.username) =
        splitAccountDomain(user, proxyDomain.empty() ? domain : proxyDomain);
  }
  return std::make_shared<const ASICredentials>(std::move(found));
}

// Puts the credentials on the message first and stores them only when that worked, so a pair the
// scheme cannot use does not reach either store. They are stored before the server has judged
// them; a refusal takes them out of the session store again in attemptToApplyCredentialsAndResume.
bool ASIHTTPRequest::applyCredentials(const ASICredentialsPtr& credentials) {
  // Counted before any check, so failed attempts count too. The NTLM limit in
  // attemptToApplyCredentialsAndResume reads this number.
  ++authenticationRetryCount_;
  if (!credentials || !requestAuthentication_ || !request_) return false;
  if (!applyToMessage(*requestAuthentication_, *credentials, false)) {
    ASISessionCredentials::removeServerCredentials(credentials);
    return false;
  }
  const auto parts = parseHttpUrl(url()).value_or(UrlParts{});
  if (useKeychainPersistence) {
    // The key must be made of the same fields as the one in findCredentials, or the saved pair
    // would not be found again.
    ASICredentialStorage::shared()->save(
        {false, parts.host, parts.port, parts.scheme, authenticationRealm_}, *credentials);
  }
  if (useSessionPersistence) {
    ASISessionCredentials::storeServerEntry({requestAuthentication_, credentials, url(), "", 0,
                                             requestAuthentication_->scheme, authenticationRealm_});
  }
  // Kept so that, if the next answer is a refusal, it is known which credentials to remove.
  requestCredentials_ = credentials;
  credentialsApplied_ = true;
  return true;
}

// The proxy's counterpart of applyCredentials. The session entry is keyed by proxy host and port
// with an empty URL, and nothing is written to the credential storage.
bool ASIHTTPRequest::applyProxyCredentials(const ASICredentialsPtr& credentials) {
  ++proxyAuthenticationRetryCount_;
  if (!credentials || !proxyAuthentication_ || !request_) return false;
  if (!applyToMessage(*proxyAuthentication_, *credentials, true)) {
    ASISessionCredentials::removeProxyCredentials(credentials);
    return false;
  }
  if (useSessionPersistence) {
    ASISessionCredentials::storeProxyEntry({proxyAuthentication_, credentials, "", proxyHost_,
                                            proxyPort_, proxyAuthentication_->scheme,
                                            proxyAuthenticationRealm_});
  }
  proxyCredentials_ = credentials;
  proxyCredentialsApplied_ = true;
  return true;
}

// ---- after a challenge --------------------------------------------------------------

void ASIHTTPRequest::attemptToApplyCredentialsAndResume() {
  // Runs once per challenge and again after the delegate's answer. Each run ends in one of three
  // ways: startRequest with credentials applied, a failure, or a wait for the delegate. The checks
  // for an error or a cancel are repeated below because the wait for the lock can be long.
  if (error() || cancelled_) return;
  if (authenticationNeeded_ == 2) {
    attemptToApplyProxyCredentialsAndResume();
    return;
  }
  // A copy of the headers, needed again after cancelLoad when refused credentials call for a fresh
  // challenge.
  const auto headers = responseHeaders().value_or(platform::HttpHeaders{});
  // The challenge object is made once and kept over later attempts until its credentials are
  // refused.
  if (!requestAuthentication_) {
    requestAuthentication_ = challengeFromHeaders(headers, false);
    if (!requestAuthentication_) {
      cancelLoad();
      failWithError(ASIError::make(ASIInternalErrorWhileApplyingCredentialsType,
                                   "Failed to get authentication object from response headers"));
      return;
    }
    authenticationScheme = requestAuthentication_->scheme;
  }
  // The realm is part of the key for both the session store and the credential storage, so it is
  // settled before any search. Schemes that need an account domain leave it empty.
  authenticationRealm_.reset();
  if (!requestAuthentication_->requiresAccountDomain()) authenticationRealm_ = requestAuthentication_->realm;
  cancelLoad();
  // A request that waits here finds, once it gets the lock, what the one before it put into the
  // session store, and can use that instead of asking the delegate a second time.
  std::lock_guard lock(delegateAuthenticationLock());
  if (credentialsApplied_) {
    // Refused: forget them and look for others.
    credentialsApplied_ = false;
    ASISessionCredentials::removeServerCredentials(requestCredentials_);
    requestCredentials_.reset();
    // The old challenge is used up, so a new one is read from the latest headers. It may come back
    // empty; applyCredentials then answers false and the search moves on to the delegate.
    requestAuthentication_ = challengeFromHeaders(headers, false);
    if (error() || cancelled_) return;
    // Only the session store is searched here. findCredentials is left out because its sources
    // could hand back the very pair just refused. After the delegate's answer this method runs
    // again with credentialsApplied_ false, and then findCredentials does read the fields.
    if (const auto entry = useSessionPersistence
                               ? ASISessionCredentials::findServerEntry(url(), authenticationRealm_,
                                                                        username, password)
                               : std::nullopt;
        entry && applyCredentials(entry->credentials)) {
      startRequest();
      return;
    }
    if (!willAskDelegateForCredentials(false)) failAuthentication();
    return;
  }
  if (requestCredentials_) {
    // For NTLM the count limits the tries. With a count of 1, applyCredentials raises it to 2 and
    // the request starts again. With 2 already, nothing more is applied, the count stays 2, and
    // the branch below reports an authentication failure instead of a failure to apply.
    const bool ntlmSpent = requestAuthentication_->scheme == "NTLM" && authenticationRetryCount_ > 1;
    if (!ntlmSpent && applyCredentials(requestCredentials_)) {
      startRequest();
    } else if (requestAuthentication_->scheme == "NTLM" && authenticationRetryCount_ == 2) {
      failAuthentication();
    } else {
      failWithError(applyFailure(false));
    }
    return;
  }
  if (error() || cancelled_) return;
  if (useSessionPersistence) {
    const auto entry =
        ASISessionCredentials::findServerEntry(url(), authenticationRealm_, username, password);
    // A session entry that cannot be applied is not the end: the search falls through to
    // findCredentials.
    if (entry && applyCredentials(entry->credentials)) {
      startRequest();
      return;
    }
  }
  // A pair that was found but cannot be applied ends the request; the delegate is asked only when
  // nothing was found.
  if (const auto found = findCredentials()) {
    if (applyCredentials(found)) {
      startRequest();
    } else {
      failWithError(applyFailure(false));
    }
    return;
  }
  if (!willAskDelegateForCredentials(false)) failAuthentication();
}

// Follows the same steps as the server's side with the proxy's own fields, and has no limit on
// NTLM attempts. It is reached from attemptToApplyCredentialsAndResume, which has already checked
// for errors and cancels.
void ASIHTTPRequest::attemptToApplyProxyCredentialsAndResume() {
  const auto headers = responseHeaders().value_or(platform::HttpHeaders{});
  if (!proxyAuthentication_) {
    proxyAuthentication_ = challengeFromHeaders(headers, true);
    if (!proxyAuthentication_) {
      cancelLoad();
      failWithError(ASIError::make(ASIInternalErrorWhileApplyingCredentialsType,
                                   "Failed to get authentication object from response headers"));
      return;
    }
    proxyAuthenticationScheme_ = proxyAuthentication_->scheme;
  }
  proxyAuthenticationRealm_.reset();
  if (!proxyAuthentication_->requiresAccountDomain()) proxyAuthenticationRealm_ = proxyAuthentication_->realm;
  cancelLoad();
  std::lock_guard lock(delegateAuthenticationLock());
  if (proxyCredentialsApplied_) {
    proxyCredentialsApplied_ = false;
    ASISessionCredentials::removeProxyCredentials(proxyCredentials_);
    proxyCredentials_.reset();
    proxyAuthentication_ = challengeFromHeaders(headers, true);
    if (error() || cancelled_) return;
    // A refusal by the proxy goes straight to the delegate, without another look into the session
    // store. The answer brings the request back here with no credentials held, so the searches
    // below run.
    if (!willAskDelegateForCredentials(true)) failAuthentication();
    return;
  }
  if (proxyCredentials_) {
    if (applyProxyCredentials(proxyCredentials_)) {
      startRequest();
    } else {
      failWithError(applyFailure(true));
    }
    return;
  }
  if (error() || cancelled_) return;
  if (useSessionPersistence) {
    // The proxy is looked up by host and port alone; the realm takes no part.
    const auto entry = ASISessionCredentials::findProxyEntry(proxyHost_, proxyPort_);
    if (entry && applyProxyCredentials(entry->credentials)) {
      startRequest();
      return;
    }
  }
  if (const auto found = findProxyCredentials()) {
    if (applyProxyCredentials(found)) {
      startRequest();
    } else {
      failWithError(applyFailure(true));
    }
    return;
  }
  if (!willAskDelegateForCredentials(true)) failAuthentication();
}

// ---- asking ---------------------------------------------------------------------------

// A synchronous request never asks. The ask goes out without waiting; the
// request has no transfer meanwhile, so it cannot time out (a person may be
// typing the answer), but a cancel ends the wait.
bool ASIHTTPRequest::willAskDelegateForCredentials(bool proxy) {
  if (isSynchronous_) return false;
  const char* name = proxy ? selector::proxyAuthenticationNeeded : selector::authenticationNeeded;
  ASIHTTPRequestDelegate* d = delegate();
  const auto q = queue();
  // The queue is asked only when there is no delegate at all. A delegate that lacks the operation
  // is not passed over in favour of the queue; then the block alone can answer. The local q keeps
  // the queue alive while asked points into it.
  ASIHTTPRequestDelegate* asked = d != nullptr ? d : q.get();
  const Block& block = proxy ? proxyAuthenticationNeededBlock_ : authenticationNeededBlock_;
  if ((asked == nullptr || !asked->respondsToSelector(name)) && !block) return false;
  // The waiting state is set before the post, so that it holds by the time the main thread can
  // answer.
  awaitingCredentials_ = true;
  lastActivityTime_.reset();
  // The closure holds the request alive until the ask is made, and looks up delegate and queue
  // afresh, since they may have changed by then. A target that implements the operation keeps the
  // block from running.
  postToMainThread([self = shared_from_this(), name, proxy] {
    ASIHTTPRequestDelegate* target = self->delegate();
    const auto owner = self->queue();
    if (target == nullptr) target = owner.get();
    if (target != nullptr && target->respondsToSelector(name)) {
      target->performSelector(name, *self, {});
    } else if (const Block& b = proxy ? self->proxyAuthenticationNeededBlock_
                                      : self->authenticationNeededBlock_) {
      b();
    }
  });
  // True means that the ask was posted. The request then stays idle until
  // retryUsingSuppliedCredentials, cancelAuthentication or a cancel.
  return true;
}

// An answer that comes after a cancel ended the wait does nothing: the request has failed and been reported.
bool ASIHTTPRequest::takeCredentialsAnswer() {
  awaitingCredentials_ = false;
  return !cancelled_ && !error();
}

// May be called from the delegate's thread: the work moves to the network thread. The lock is held
// over both the check and the retry, so no other holder of it can step in between.
void ASIHTTPRequest::retryUsingSuppliedCredentials() {
  NetworkThread::driver().post([self = shared_from_this()] {
    std::lock_guard lock(self->cancelledLock_);
    if (!self->takeCredentialsAnswer()) return;
    // With a message the challenge is taken up where it was left; without one the request starts
    // from the beginning.
    if (self->request_) {
      self->attemptToApplyCredentialsAndResume();
    } else {
      self->main();
    }
  });
}

// The delegate's way to decline. An answer that comes too late is dropped by
// takeCredentialsAnswer, so the failure is not reported twice.
void ASIHTTPRequest::cancelAuthentication() {
  NetworkThread::driver().post([self = shared_from_this()] {
    std::lock_guard lock(self->cancelledLock_);
    if (self->takeCredentialsAnswer()) self->failAuthentication();
  });
}

void ASIHTTPRequest::failAuthentication() { failWithError(ASIAuthenticationError()); }

}  // namespace nb::http
