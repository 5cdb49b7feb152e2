#include "support/FakeService.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"
#include "platform/CurlPool.h"
#include "support/FakeCertificate.h"

namespace nb::test {

namespace {

constexpr const char* kMarkerName = "X-SERVER";
constexpr const char* kMarkerValue = "NUBREN";

struct Endpoint {
  FakeHandler handler;
  FakeEndpointRules rules;
  FakeStreamHandler streamHandler;  // set instead of `handler` for a streamed body
};

// A PUT body as httplib reads it: handed on piece by piece, once; whatever
// the handler leaves unread is read and dropped, so the connection stays in
// step for its next request.
class BodyReader {
 public:
  explicit BodyReader(const httplib::ContentReader* reader) : reader_(reader) {}
  bool read(const FakeBodySink& sink) {
    if (reader_ == nullptr || done_) return false;
    done_ = true;
    return (*reader_)([&sink](const char* data, size_t size) { return sink({data, size}); });
  }
  std::string readAll() {
    std::string body;
    read([&body](std::string_view piece) {
      body.append(piece);
      return true;
    });
    return body;
  }
  void drain() {
    read([](std::string_view) { return true; });
  }

 private:
  const httplib::ContentReader* reader_;
  bool done_ = false;
};

// The file goes out piece by piece from its descriptor; httplib asks only
// for the part a "Range" names and adds Content-Range itself.
void sendFile(const std::filesystem::path& path, const std::string& contentType,
              httplib::Response& response) {
  auto fd = std::make_shared<platform::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info{};
  if (!fd->ok() || ::fstat(fd->get(), &info) != 0) {
    response.status = 404;
    return;
  }
  if (info.st_size == 0) return;
  response.set_content_provider(
      static_cast<size_t>(info.st_size), contentType,
      [fd](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string piece(std::min<size_t>(length, 1 << 20), '\0');
        const ssize_t got = ::pread(fd->get(), piece.data(), piece.size(), static_cast<off_t>(offset));
        return got > 0 && sink.write(piece.data(), static_cast<size_t>(got));
      });
}

FakeCall readCall(const httplib::Request& request, std::string body) {
  FakeCall call;
  call.method = request.method;
  call.path = request.path;
  if (const auto question = request.target.find('?'); question != std::string::npos) {
    call.query = request.target.substr(question + 1);
  }
  for (const auto& [name, value] : request.headers) {
    // httplib adds these for its own bookkeeping; they never came on the wire.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
      continue;
    }
    call.headers.emplace_back(name, value);
  }
  call.body = std::move(body);
  call.clientPort = request.remote_port;
  call.params = fakesig::parseForm(call.query);
  const bool formBody = call.header("Content-Type").value_or("").starts_with(
      "application/x-www-form-urlencoded");
  if (formBody) {
    for (auto& param : fakesig::parseForm(call.body)) call.params.push_back(std::move(param));
  }
  return call;
}

// Shuts this process's TCP connection between the two loopback ports, or
// without a remote port every connection accepted on the local one. httplib
// lends a handler no socket, so the socket is found among the open files.
void shutDownConnection(int localPort, std::optional<int> remotePort = std::nullopt) {
  const auto portOf = [](const sockaddr_storage& address) {
    return address.ss_family == AF_INET
               ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port)
               : 0;
  };
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
      continue;
    }
    if (portOf(local) != localPort) continue;
    if (!remotePort) {
      ::shutdown(fd, SHUT_RDWR);
    } else if (portOf(remote) == *remotePort) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// A worker for every connection: a client's kept-alive connection holds
// its worker while it waits for the next request, and with a fixed number
// of workers a few such connections would hold up every other request.
class GrowingTaskQueue : public httplib::TaskQueue {
 public:
  ~GrowingTaskQueue() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard hold(lock_);
      jobs_.push_back(std::move(fn));
      if (jobs_.size() > idle_) workers_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> workers;
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
      workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& worker : workers) {
      if (worker.joinable()) worker.join();
    }
  }

 private:
  void work() {
    std::unique_lock hold(lock_);
    while (true) {
      ++idle_;
      wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      hold.unlock();
      job();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // GUARDED_BY(lock_)
  std::vector<std::thread> workers_;        // GUARDED_BY(lock_), joined at shutdown
  std::size_t idle_ = 0;                    // GUARDED_BY(lock_)
  bool stopping_ = false;                   // GUARDED_BY(lock_)
};

}  // namespace

class FakeService::Impl {
 public:
  explicit Impl(Options options);
  ~Impl() { stop(); }
  void stop();

  // `reader`: the PUT body not read yet (else it is in `request`).
  void serve(const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader* reader);

  std::unique_ptr<FakeCertificate> certificate;  // only for HTTPS
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  uint16_t port = 0;
  bool https = false;
  FakeTokens tokens;

  mutable std::mutex lock;
  std::condition_variable wake;  // cuts delays short when stopping
  mutable std::condition_variable received;  // a call was recorded or answered
  bool stopping = false;                                      // GUARDED_BY(lock)
  std::map<std::pair<std::string, std::string>, Endpoint> endpoints;  // GUARDED_BY(lock)
  std::map<std::string, std::deque<FakeFault>> faults;        // GUARDED_BY(lock)
  std::vector<FakeCall> calls;                                // GUARDED_BY(lock)
  std::map<std::string, std::size_t> callsByPath;             // GUARDED_BY(lock)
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
  FakeReply answer(const FakeCall& call, const std::optional<Endpoint>& endpoint, BodyReader& body);
  void checkSignature(FakeCall& call, const std::optional<Endpoint>& endpoint) const;
};

FakeService::Impl::Impl(Options options) : https(options.https) {
  if (https) {
    certificate = std::make_unique<FakeCertificate>();
    server = std::make_unique<httplib::SSLServer>(certificate->certificate(), certificate->key());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) throw std::runtime_error("fake service: server not valid");
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response, nullptr);
  };
  server->Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler);
  // A PUT with a body comes here unread, so a streaming endpoint never holds
  // it whole.
  server->Put(".*", [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) { serve(request, response, &reader); });
  // httplib's owning interface: it takes the queue over.
  server->new_task_queue = [] { return new GrowingTaskQueue; };
  // As a web server commonly does: a connection carries up to 100 requests.
  server->set_keep_alive_max_count(100);
  // An answer goes out in more than one write: on a kept-alive connection,
  // with the client's ACKs delayed, each later write would wait for one.
  server->set_tcp_nodelay(true);

  if (options.port == 0) {
    const int bound = server->bind_to_any_port("127.0.0.1");
    if (bound <= 0) throw std::runtime_error("fake service: cannot bind");
    port = static_cast<uint16_t>(bound);
  } else {
    if (!server->bind_to_port("127.0.0.1", options.port)) {
      throw std::runtime_error("fake service: cannot bind port " + std::to_string(options.port));
    }
    port = options.port;
  }
  thread = std::thread([this] { server->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeService::Impl::stop() {
  std::vector<std::shared_ptr<FakeHold>> held;
  bool first = false;
  {
    std::lock_guard guard(lock);
    first = !stopping;
    stopping = true;
    held = holds;
  }
  wake.notify_all();
  for (const auto& hold : held) hold->release();
  server->stop();
  // A worker notices the stop only once its connection ends: the client's
  // connections waiting idle in this process go now, not at their limit,
  // and so do those a client keeps elsewhere (the request library's
  // network thread keeps the downloads' connections).
  platform::CurlPool::shared().closeAllIdle();
  // Only at the first stop: the port may be another server's by the second.
  if (first) shutDownConnection(port);
  if (thread.joinable()) thread.join();
}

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
  if (met->remaining > 0 && --met->remaining == 0) queued.erase(met);
  return fault;
}

void FakeService::Impl::sleepUnlessStopping(std::chrono::milliseconds delay) {
  std::unique_lock guard(lock);
  wake.wait_for(guard, delay, [this] { return stopping; });
}

void FakeService::Impl::checkSignature(FakeCall& call, const std::optional<Endpoint>& endpoint) const {
  if (!endpoint || !endpoint->rules.isSigned) return;
  call.signatureValid = fakesig::verify(call.params, endpoint->rules.unsignedParams, call.signatureProblem);
}

FakeReply FakeService::Impl::answer(const FakeCall& call, const std::optional<Endpoint>& endpoint,
                                    BodyReader& body) {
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
    return endpoint->streamHandler(call, [&body](const FakeBodySink& sink) { return body.read(sink); });
  }
  return endpoint->handler(call);
}

void FakeService::Impl::serve(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader* reader) {
  std::optional<Endpoint> endpoint;
  {
    std::lock_guard guard(lock);
    if (const auto found = endpoints.find({request.method, request.path}); found != endpoints.end()) {
      endpoint = found->second;
    }
  }
  BodyReader body(reader);
  const bool streamed = endpoint && endpoint->streamHandler;
  FakeCall call = readCall(request, reader == nullptr ? request.body
                                    : streamed       ? std::string()
                                                     : body.readAll());
  checkSignature(call, endpoint);
  {
    std::lock_guard guard(lock);
    if (recordCalls) {
      calls.push_back(call);
      if (!recordBodies) calls.back().body.clear();
    }
    ++callsByPath[call.path];
    ++answering[call.path];
  }
  received.notify_all();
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

  std::optional<FakeFault> fault = takeFault(call);
  using Kind = FakeFault::Kind;
  DelayedRunObserver observer;
  if (fault && fault->kind == Kind::Delay) {
    sleepUnlessStopping(fault->delay);
    std::lock_guard guard(lock);
    delayed.push_back(call);
    observer = delayedRuns;
  }
  if (observer) observer(call, false);
  struct Ran {
    const DelayedRunObserver& observer;
    const FakeCall& call;
    ~Ran() {
      if (observer) observer(call, true);
    }
  } ran{observer, call};
  if (fault && fault->hold) {
    bool stopped = false;
    {
      std::lock_guard guard(lock);
      holds.push_back(fault->hold);
      stopped = stopping;
    }
    if (stopped) fault->hold->release();
    fault->hold->hold(call.query);
  }
  if (fault && fault->kind == Kind::Cut) {
    // The client is still sending when its connection goes; whatever httplib
    // then tries to answer goes nowhere.
    body.read([](std::string_view) { return false; });
    shutDownConnection(request.local_port, request.remote_port);
    return;
  }
  // The change is made; only the answer is lost on its way back.
  if (fault && fault->kind == Kind::DropAfterAnswer) (void)answer(call, endpoint, body);
  if (fault && (fault->kind == Kind::Drop || fault->kind == Kind::DropAfterAnswer)) {
    // Promise a body and stop partway: the client sees the connection go.
    response.status = 200;
    body.drain();
    response.set_content_provider(64, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{\"par", 5);
      return false;
    });
    return;
  }

  FakeReply reply;
  if (fault && fault->kind == Kind::ErrorCode) {
    reply = FakeReply::error(fault->status, fault->code, fault->text);
  } else if (fault && fault->kind == Kind::BareStatus) {
    reply = FakeReply::text("", fault->status);
  } else if (fault && fault->kind == Kind::Body) {
    reply = FakeReply::text(fault->text, 200);
  } else {
    reply = answer(call, endpoint, body);
  }
  body.drain();

  response.status = reply.status;
  if (!(fault && fault->kind == Kind::NoMarker)) {
    const bool lower = fault && fault->kind == Kind::LowerCaseMarker;
    response.set_header(kMarkerName, lower ? "nubren" : kMarkerValue);
  }
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (!reply.file.empty()) {
    sendFile(reply.file, reply.contentType, response);
  } else if (!reply.body.empty()) {
    response.set_content(reply.body, reply.contentType);
  }
}

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>(options)) {}

FakeService::~FakeService() = default;

void FakeService::stop() { impl_->stop(); }

uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::string FakeService::baseUrl() const { return (impl_->https ? "https://" : "http://") + host(); }

std::filesystem::path FakeService::caFile() const {
  return impl_->certificate ? impl_->certificate->pemFile() : std::filesystem::path();
}

void FakeService::on(const std::string& method, const std::string& path, FakeHandler handler,
                     FakeEndpointRules rules) {
  std::lock_guard guard(impl_->lock);
  impl_->endpoints[{method, path}] = Endpoint{std::move(handler), std::move(rules)};
}

void FakeService::onStream(const std::string& path, FakeStreamHandler handler,
                           FakeEndpointRules rules) {
  std::lock_guard guard(impl_->lock);
  impl_->endpoints[{"PUT", path}] = Endpoint{{}, std::move(rules), std::move(handler)};
}

void FakeService::fail(const std::string& path, FakeFault fault) {
  std::lock_guard guard(impl_->lock);
  impl_->faults[path].push_back(std::move(fault));
}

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

void FakeService::clearCalls() {
  std::lock_guard guard(impl_->lock);
  impl_->calls.clear();
  impl_->callsByPath.clear();
}

namespace {

std::size_t sumOf(const std::map<std::string, std::size_t>& counts,
                  const std::vector<std::string>& paths) {
  std::size_t sum = 0;
  for (const auto& path : paths) {
    if (const auto found = counts.find(path); found != counts.end()) sum += found->second;
  }
  return sum;
}

}  // namespace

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

bool FakeService::waitUntilAnswered(const std::vector<std::string>& paths,
                                    std::chrono::milliseconds bound) const {
  std::unique_lock guard(impl_->lock);
  return impl_->received.wait_for(guard, bound, [&] { return sumOf(impl_->answering, paths) == 0; });
}

}  // namespace nb::test
