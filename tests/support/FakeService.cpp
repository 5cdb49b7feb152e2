/*
 * Runs an HTTP or HTTPS service on this machine that tests fill with handlers and queued faults.
 * Each request goes through Impl::serve(), which looks up the endpoint, reads and checks the call,
 * records it, applies at most one fault and turns the reply into the response. The server's
 * requests and the test share Impl's state under one lock, while handlers, holds and observers run
 * outside it. Counts of calls by path, received and still being answered, let a test wait for
 * traffic instead of sleeping.
 */
#include "support/FakeService.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/CurlPool.h"
#include "support/FakeCertificate.h"
#include "support/FakeHttpServer.h"

namespace nb::test {

namespace {

constexpr const char* kMarkerName = "X-SERVER";
constexpr const char* kMarkerValue = "NUBREN";

// One of the two handlers is set: on() fills the first, onStream() the last. An endpoint is not
// changed once registered; registering again puts a new one in its place.
struct Endpoint {
  FakeHandler handler;
  FakeEndpointRules rules;
  FakeStreamHandler streamHandler;  // set instead of `handler` for a streamed body
};

// Gathers the parameters of the query first, then those of a form body. A target "/a?x=1" gives
// the query "x=1"; without a "?" the query stays as FakeCall starts it. For a streamed request the
// body passed in is empty, so it adds no parameters.
FakeCall readCall(const FakeHttpRequest& request, std::string body) {
  FakeCall call;
  call.method = request.method;
  call.path = request.path;
  if (const auto question = request.target.find('?'); question != std::string::npos) {
    call.query = request.target.substr(question + 1);
  }
  call.headers = request.headers;
  call.body = std::move(body);
  call.clientPort = request.remotePort;
  call.params = fakesig::parseForm(call.query);
  const bool formBody = call.header("Content-Type").value_or("").starts_with(
      "application/x-www-form-urlencoded");
  if (formBody) {
    for (auto& param : fakesig::parseForm(call.body)) call.params.push_back(std::move(param));
  }
  return call;
}

}  // namespace

class FakeService::Impl {
 public:
  explicit Impl(Options options);
  // stop() has to come first: members go in reverse order, so the maps, the condition variables
  // and the lock would be destroyed before the server whose requests use them.
  ~Impl() { stop(); }
  void stop();

  void serve(const FakeHttpRequest& request, FakeHttpBody& body, FakeHttpAnswer& answer);

  std::unique_ptr<FakeCertificate> certificate;  // only for HTTPS
  std::unique_ptr<FakeHttpServer> server;
  uint16_t port = 0;
  bool https = false;
  FakeTokens tokens;

  mutable std::mutex lock;
  std::condition_variable wake;  // cuts delays short when stopping
  mutable std::condition_variable received;  // a call was recorded or answered
  bool stopping = false;                                      // GUARDED_BY(lock)
  // By method, then path; shared with the requests running them, which
  // take no copy.
  std::map<std::string, std::map<std::string, std::shared_ptr<const Endpoint>, std::less<>>, std::less<>>
      endpoints;  // GUARDED_BY(lock)
  // Keyed by path alone, so a fault meets a call of whatever method.
  std::map<std::string, std::deque<FakeFault>> faults;        // GUARDED_BY(lock)
  std::vector<FakeCall> calls;                                // GUARDED_BY(lock)
  // Counted even while recordCalls is off, so waiting for calls works without keeping them.
  std::map<std::string, std::size_t> callsByPath;             // GUARDED_BY(lock)
  // Raised when a request is recorded and lowered when serve() leaves it.
  std::map<std::string, std::size_t> answering;               // GUARDED_BY(lock)
  std::vector<FakeCall> delayed;                              // GUARDED_BY(lock)
  bool recordBodies = true;                                   // GUARDED_BY(lock)
  bool recordCalls = true;                                    // GUARDED_BY(lock)
  // Every hold an answer waited at: stopping releases them.
  std::vector<std::shared_ptr<FakeHold>> holds;               // GUARDED_BY(lock)
  DelayedRunObserver delayedRuns;                             // GUARDED_BY(lock)

 private:
  std::optional<FakeFault> takeFault(const FakeCall& call);
  void sleepUnlessStopping(std::chrono::milliseconds delay);
  FakeReply answer(const FakeCall& call, const Endpoint* endpoint, FakeHttpBody& body);
  void checkSignature(FakeCall& call, const Endpoint* endpoint) const;
};

// The certificate is made before the server, which gets a plain pointer to it (null for HTTP), and
// is declared before it so that it is destroyed after it. The port is read back from the server,
// not taken from the options.
FakeService::Impl::Impl(Options options) : https(options.https) {
  if (https) certificate = std::make_unique<FakeCertificate>();
  server = std::make_unique<FakeHttpServer>(
      [this](const FakeHttpRequest& request, FakeHttpBody& body, FakeHttpAnswer& answer) {
        serve(request, body, answer);
      },
      certificate.get(), options.port);
  port = server->port();
}

// Setting the flag and copying the holds under one lock leaves no gap: a request that adds its
// hold earlier is released here, and one that adds it later sees `stopping` and releases it
// itself. The destructor calls this again after an explicit stop.
void FakeService::Impl::stop() {
  std::vector<std::shared_ptr<FakeHold>> held;
  {
    std::lock_guard guard(lock);
    stopping = true;
    held = holds;
  }
  wake.notify_all();
  for (const auto& hold : held) hold->release();
  // Every connection is shut here, and the client's connections waiting
  // idle in this process go now too, not when next used (the request
  // library's network thread keeps the downloads' connections).
  server->stop();
  platform::CurlPool::shared().closeAllIdle();
}

// Gives the first queued fault that fits the call, so a filtered fault at the front does not block
// those behind it. A missing parameter reads as "" and then fits only an empty `onlyHolding`.
std::optional<FakeFault> FakeService::Impl::takeFault(const FakeCall& call) {
  std::lock_guard guard(lock);
  const auto found = faults.find(call.path);
  if (found == faults.end()) return std::nullopt;
  auto& queued = found->second;
  const auto met = std::ranges::find_if(queued, [&call](const FakeFault& fault) {
    return fault.onlyParam.empty() ||
           call.param(fault.onlyParam).value_or("").find(fault.onlyHolding) != std::string::npos;
  });
  if (met == queued.end()) return std::nullopt;
  FakeFault fault = *met;
  // With `remaining` 2, the first call leaves 1 and the second reaches 0 and removes the fault.
  // One queued with 0 is never counted down and stays until withdrawn or cleared. The copy above
  // is made first because erasing ends `met`.
  if (met->remaining > 0 && --met->remaining == 0) queued.erase(met);
  return fault;
}

// Waiting gives up the lock, so other requests go on meanwhile; if stopping has already begun, it
// returns at once.
void FakeService::Impl::sleepUnlessStopping(std::chrono::milliseconds delay) {
  std::unique_lock guard(lock);
  wake.wait_for(guard, delay, [this] { return stopping; });
}

// Runs before the call is recorded, so the stored copy carries the verdict too. Calls to unsigned
// or unknown endpoints are left without one.
void FakeService::Impl::checkSignature(FakeCall& call, const Endpoint* endpoint) const {
  if (!endpoint || !endpoint->rules.isSigned) return;
  call.signatureValid = fakesig::verify(call.params, endpoint->rules.unsignedParams, call.signatureProblem);
}

// The checks go in a fixed order: endpoint, signature, token. A call with both a bad signature and
// an expired token is therefore answered with the signature error, and a refused call never
// reaches its handler.
FakeReply FakeService::Impl::answer(const FakeCall& call, const Endpoint* endpoint,
                                    FakeHttpBody& body) {
  if (!endpoint) return FakeReply::error(404, 404, "no such endpoint");
  if (call.signatureValid == false) return FakeReply::error(400, kBadSignature, "invalid sign");
  if (endpoint->rules.needsToken) {
    switch (tokens.state(call.param("token").value_or(""))) {
      case FakeTokens::State::Live: break;
      case FakeTokens::State::Expired: return FakeReply::error(401, kTokenExpired, "token expired");
      case FakeTokens::State::Unknown: return FakeReply::error(401, kTokenUnknown, "invalid token");
    }
  }
  if (endpoint->streamHandler) {
    // The reader refers to `body`, so the handler must not use it after returning.
    return endpoint->streamHandler(call, [&body](const FakeBodySink& sink) { return body.read(sink); });
  }
  return endpoint->handler(call);
}

void FakeService::Impl::serve(const FakeHttpRequest& request, FakeHttpBody& body,
                              FakeHttpAnswer& response) {
  // Sharing ownership keeps the endpoint alive for this request even if on() replaces it
  // meanwhile.
  std::shared_ptr<const Endpoint> found;
  {
    std::lock_guard guard(lock);
    if (const auto method = endpoints.find(request.method); method != endpoints.end()) {
      if (const auto at = method->second.find(request.path); at != method->second.end()) found = at->second;
    }
  }
  const Endpoint* endpoint = found.get();
  // A streaming endpoint takes the body as it arrives, never whole.
  const bool streamed = endpoint && endpoint->streamHandler;
  FakeCall call = readCall(request, streamed ? std::string() : body.readAll());
  checkSignature(call, endpoint);
  {
    std::lock_guard guard(lock);
    if (recordCalls) {
      calls.push_back(call);
      // Only the stored copy loses its body; the handler still gets the full call.
      if (!recordBodies) calls.back().body.clear();
    }
    ++callsByPath[call.path];
    ++answering[call.path];
  }
  received.notify_all();
  // Lowers the count on every way out, early returns and exceptions included. It says that serve()
  // is done, not that the client has read the answer.
  struct Answered {
    Impl& impl;
    const std::string& path;
    ~Answered() {
      {
        std::lock_guard guard(impl.lock);
        --impl.answering[path];
      }
      impl.received.notify_all();
    }
  } answered{*this, call.path};

  // Taken after recording, so calls that meet a fault still show up in calls() and the counts.
  std::optional<FakeFault> fault = takeFault(call);
  using Kind = FakeFault::Kind;
  // Filled only for a delayed call; otherwise it stays empty and both reports are skipped.
  DelayedRunObserver observer;
  if (fault && fault->kind == Kind::Delay) {
    sleepUnlessStopping(fault->delay);
    std::lock_guard guard(lock);
    delayed.push_back(call);
    observer = delayedRuns;
  }
  if (observer) observer(call, false);
  // Declared after `answered` and so destroyed before it: the closing report comes while the call
  // still counts as unanswered. It runs in a destructor, so the observer must not throw there.
  struct Ran {
    const DelayedRunObserver& observer;
    const FakeCall& call;
    ~Ran() {
      if (observer) observer(call, true);
    }
  } ran{observer, call};
  // A hold works with any kind of fault; with a delay, the call first sleeps and then waits here.
  if (fault && fault->hold) {
    bool stopped = false;
    {
      std::lock_guard guard(lock);
      holds.push_back(fault->hold);
      stopped = stopping;
    }
    // stop() may have copied the list before this hold was added, and then nobody else would
    // release it.
    if (stopped) fault->hold->release();
    fault->hold->hold(call.query);
  }
  if (fault && fault->kind == Kind::Cut) {
    // The client is still sending when its connection goes, unanswered.
    body.read([](std::string_view) { return false; });
    response.cut = true;
    return;
  }
  // The change is made; only the answer is lost on its way back.
  if (fault && fault->kind == Kind::DropAfterAnswer) (void)answer(call, endpoint, body);
  if (fault && (fault->kind == Kind::Drop || fault->kind == Kind::DropAfterAnswer)) {
    // Promise a body and stop partway: the client sees the connection go.
    response.status = 200;
    body.drain();
    // The prefix is 5 bytes of the 64 promised, so the body can't be complete.
    response.promisedLength = 64;
    response.promisedPrefix = "{\"par";
    response.contentType = "application/json";
    return;
  }

  FakeReply reply;
  // These three kinds take the place of answer(): no signature or token check and no handler runs.
  // The remaining kinds go on to the real answer.
  if (fault && fault->kind == Kind::ErrorCode) {
    reply = FakeReply::error(fault->status, fault->code, fault->text);
  } else if (fault && fault->kind == Kind::BareStatus) {
    reply = FakeReply::text("", fault->status);
  } else if (fault && fault->kind == Kind::Body) {
    reply = FakeReply::text(fault->text, 200);
  } else {
    reply = answer(call, endpoint, body);
  }
  // A streamed body may still be unread here, when a fault or a refusal took the handler's place.
  body.drain();

  response.status = reply.status;
  // Error replies carry the marker as well; only the NoMarker fault leaves it out, and a cut or
  // dropped call returns before this.
  if (!(fault && fault->kind == Kind::NoMarker)) {
    const bool lower = fault && fault->kind == Kind::LowerCaseMarker;
    response.headers.emplace_back(kMarkerName, lower ? "nubren" : kMarkerValue);
  }
  for (auto& header : reply.headers) response.headers.push_back(std::move(header));
  response.contentType = std::move(reply.contentType);
  // A reply that names a file is answered from it, and its `body` is ignored.
  if (!reply.file.empty()) {
    response.file = std::move(reply.file);
    response.fileOffset = reply.fileOffset;
    response.fileSize = reply.fileSize;
    response.fileHandle = std::move(reply.fileHandle);
  } else {
    response.body = std::move(reply.body);
  }
}

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>(options)) {}

FakeService::~FakeService() = default;

void FakeService::stop() { impl_->stop(); }

uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::string FakeService::baseUrl() const { return (impl_->https ? "https://" : "http://") + host(); }

// Empty for plain HTTP, where no certificate is made.
std::filesystem::path FakeService::caFile() const {
  return impl_->certificate ? impl_->certificate->pemFile() : std::filesystem::path();
}

// Replaces an earlier endpoint of the same method and path; requests already running finish with
// the one they found.
void FakeService::on(const std::string& method, const std::string& path, FakeHandler handler,
                     FakeEndpointRules rules) {
  std::lock_guard guard(impl_->lock);
  impl_->endpoints[method][path] =
      std::make_shared<const Endpoint>(Endpoint{std::move(handler), std::move(rules), {}});
}

// Registers for PUT only; the same path under other methods is untouched.
void FakeService::onStream(const std::string& path, FakeStreamHandler handler,
                           FakeEndpointRules rules) {
  std::lock_guard guard(impl_->lock);
  impl_->endpoints["PUT"][path] =
      std::make_shared<const Endpoint>(Endpoint{{}, std::move(rules), std::move(handler)});
}

void FakeService::fail(const std::string& path, FakeFault fault) {
  std::lock_guard guard(impl_->lock);
  impl_->faults[path].push_back(std::move(fault));
}

// Removes faults by the identity of their hold, and a null `hold` matches those queued without
// one. It does not release the hold, and a call that already took the fault keeps waiting.
void FakeService::withdraw(const std::string& path, const std::shared_ptr<FakeHold>& hold) {
  std::lock_guard guard(impl_->lock);
  const auto found = impl_->faults.find(path);
  if (found == impl_->faults.end()) return;
  std::erase_if(found->second, [&hold](const FakeFault& fault) { return fault.hold == hold; });
}

void FakeService::observeDelayedRuns(DelayedRunObserver observer) {
  std::lock_guard guard(impl_->lock);
  impl_->delayedRuns = std::move(observer);
}

void FakeService::clearFaults() {
  std::lock_guard guard(impl_->lock);
  impl_->faults.clear();
}

FakeTokens& FakeService::tokens() { return impl_->tokens; }

void FakeService::setRecordBodies(bool record) {
  std::lock_guard guard(impl_->lock);
  impl_->recordBodies = record;
}

void FakeService::setRecordCalls(bool record) {
  std::lock_guard guard(impl_->lock);
  impl_->recordCalls = record;
}

std::vector<FakeCall> FakeService::calls() const {
  std::lock_guard guard(impl_->lock);
  return impl_->calls;
}

std::vector<FakeCall> FakeService::delayedCalls() const {
  std::lock_guard guard(impl_->lock);
  return impl_->delayed;
}

std::vector<FakeCall> FakeService::callsTo(const std::string& path) const {
  std::lock_guard guard(impl_->lock);
  std::vector<FakeCall> matching;
  for (const auto& call : impl_->calls) {
    if (call.path == path) matching.push_back(call);
  }
  return matching;
}

// `answering` must stay: running requests will still lower their counts, and from a cleared 0 the
// unsigned value would wrap. The delayed calls are kept too.
void FakeService::clearCalls() {
  std::lock_guard guard(impl_->lock);
  impl_->calls.clear();
  impl_->callsByPath.clear();
}

namespace {

// The caller holds the lock. A path not yet seen adds 0, and one listed twice is counted twice.
std::size_t sumOf(const std::map<std::string, std::size_t>& counts,
                  const std::vector<std::string>& paths) {
  std::size_t sum = 0;
  for (const auto& path : paths) {
    if (const auto found = counts.find(path); found != counts.end()) sum += found->second;
  }
  return sum;
}

}  // namespace

// Waits for the sum over the paths since the last clearCalls(): with a count of 3, two calls to
// one path and one to another are enough. Gives false if the bound passes first.
bool FakeService::waitForCalls(const std::vector<std::string>& paths, std::size_t count,
                               std::chrono::milliseconds bound) const {
  std::unique_lock guard(impl_->lock);
  return impl_->received.wait_for(guard, bound, [&] {
    return sumOf(impl_->callsByPath, paths) >= count;
  });
}

std::size_t FakeService::callCount(const std::vector<std::string>& paths) const {
  std::lock_guard guard(impl_->lock);
  return sumOf(impl_->callsByPath, paths);
}

std::size_t FakeService::unanswered(const std::vector<std::string>& paths) const {
  std::lock_guard guard(impl_->lock);
  return sumOf(impl_->answering, paths);
}

// True at once when nothing has arrived yet, so wait for the calls first. Both counts rise in one
// locked step in serve(), so a call seen by waitForCalls() is already counted here until it is
// done.
bool FakeService::waitUntilAnswered(const std::vector<std::string>& paths,
                                    std::chrono::milliseconds bound) const {
  std::unique_lock guard(impl_->lock);
  return impl_->received.wait_for(guard, bound, [&] { return sumOf(impl_->answering, paths) == 0; });
}

}  // namespace nb::test
