// The library's own redirects: which codes are followed, what each keeps, the
// limit, and the order of events on the main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/HttpTestSupport.h"

namespace nb::test {
namespace {

using http::ASIHTTPRequest;

// "/target" echoes the method, a colon and the body it received, so the response text alone shows
// what reached it: a GET without a body comes back as "GET:".
class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestIdentity();
    server_.on("/target", [](const ScriptedRequest& request) {
      return ScriptedReply::ok(request.method + ":" + request.body);
    });
  }
  ScriptedHttpServer server_;
};

// One row of the redirect table. The test starts from a PUT with a body, a Range and an Accept
// header, and the row says what is left of them after one redirect.
struct RedirectCase {
  int status;
  bool rfc2616;
  const char* method;  // what reaches the target
  bool keepsBodyAndHeaders;
};

// gtest builds a new fixture for each row, so the server's request log starts empty and seen[1] is
// the redirected request of that row.
class RedirectMatrix : public RedirectTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectMatrix, MethodBodyAndHeadersThatReachTheTarget) {
  const RedirectCase& c = GetParam();
  server_.on("/start", ScriptedReply::redirect(c.status, "/target"));  // a path-only Location
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/start"));
  request->setRequestMethod("PUT");
  // Range and Accept are expected to part ways: Range goes when the body goes, while Accept
  // reaches the target in every row.
  request->addRequestHeader("Range", "bytes=0-9");
  request->addRequestHeader("Accept", "text/plain");
  request->appendPostData("0123456789");
  request->shouldUseRFC2616RedirectBehaviour = c.rfc2616;
  request->startSynchronous();

  EXPECT_EQ(errorCode(*request), 0);
  EXPECT_EQ(request->responseStatusCode(), 200);
  EXPECT_EQ(request->redirectCount(), 1);
  // The original URL has to stay at the start address although the request has moved on to the
  // target.
  EXPECT_EQ(request->originalURL(), server_.url("/start"));
  const auto seen = server_.requests();
  // An ASSERT, since seen[1] below would read past the end if the redirect had not been followed.
  ASSERT_EQ(seen.size(), 2u);
  const ScriptedRequest& target = seen[1];
  EXPECT_EQ(target.target, "/target");
  EXPECT_EQ(target.method, c.method);
  EXPECT_EQ(target.body, c.keepsBodyAndHeaders ? "0123456789" : "");
  EXPECT_EQ(target.header("Range").has_value(), c.keepsBodyAndHeaders);
  EXPECT_EQ(target.header("Accept"), "text/plain");
  EXPECT_TRUE(target.header("User-Agent"));
}

// Without the RFC 2616 flag, 301, 302 and 303 turn the PUT into a GET with no body and no Range.
// With it, only 303 does. 307 repeats the PUT in both settings. So {302, false} arrives as "GET"
// with an empty body and {302, true} as "PUT" with "0123456789".
INSTANTIATE_TEST_SUITE_P(Table, RedirectMatrix,
                         ::testing::Values(RedirectCase{301, false, "GET", false},
                                           RedirectCase{302, false, "GET", false},
                                           RedirectCase{303, false, "GET", false},
                                           RedirectCase{307, false, "PUT", true},
                                           RedirectCase{301, true, "PUT", true},
                                           RedirectCase{302, true, "PUT", true},
                                           RedirectCase{303, true, "GET", false},
                                           RedirectCase{307, true, "PUT", true}));

class NotFollowed : public RedirectTest, public ::testing::WithParamInterface<int> {};

// The reply carries a Location, so it is the status code alone that keeps these from being
// followed. They count as ordinary results: finished, with the status left for the caller to read.
TEST_P(NotFollowed, EndsInFinishedWithThatStatus) {
  server_.on("/start", ScriptedReply::redirect(GetParam(), "/target"));
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/start"));
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(delegate.finished, 1);
  EXPECT_EQ(request->responseStatusCode(), GetParam());
  // A single logged request proves that "/target" was not asked for.
  EXPECT_EQ(server_.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Codes, NotFollowed, ::testing::Values(300, 304, 305, 306, 308));

TEST_F(RedirectTest, A301WithoutLocationIsNotFollowed) {
  // Put together by hand because the redirect helper takes a location, which this reply must lack.
  ScriptedReply moved;
  moved.status = 301;
  server_.on("/start", moved);
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/start"));
  request->startSynchronous();
  EXPECT_EQ(errorCode(*request), 0);
  EXPECT_EQ(request->responseStatusCode(), 301);
}

// "/loop" points to itself, so just the limit can end the run. The first request and five followed
// redirects make six requests. The sixth 302 then fails the request in place of a seventh, and its
// status stays readable.
TEST_F(RedirectTest, FiveAreFollowedAndTheSixthFailsWithCode9) {
  server_.on("/loop", ScriptedReply::redirect(302, "/loop"));
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/loop"));
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(delegate.failed, 1);
  EXPECT_EQ(errorCode(*request), http::ASITooMuchRedirectionErrorType);
  EXPECT_EQ(request->responseStatusCode(), 302);
  EXPECT_EQ(server_.requests().size(), 6u);
}

TEST_F(RedirectTest, EventsReachTheMainThreadInOrder) {
  server_.on("/start", ScriptedReply::redirect(302, "/target"));
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/start"));
  RecordingDelegate delegate;
  // With this set the delegate receives the body in chunks and the request keeps none of it, which
  // is why responseData() is empty at the end.
  delegate.takesData = true;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  // The first leg gives "started", "redirected", "headers" and the second "started", "headers",
  // "data", "finished". The redirect is reported before the headers of the reply that caused it,
  // and "started" comes once per leg.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"started", "redirected", "headers",
                                                       "started", "headers", "data", "finished"}));
  EXPECT_EQ(delegate.data, "GET:");
  EXPECT_EQ(request->responseData(), "");  // the delegate took every chunk
}

TEST_F(RedirectTest, ASynchronousRunOnTheMainThreadGetsItsCallbacksBeforeItReturns) {
  pumpMainThread();  // makes this thread the main thread
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/target"));
  RecordingDelegate delegate;
  request->setDelegate(&delegate);
  request->startSynchronous();
  // Nothing pumps the main thread after startSynchronous(), so the events must have been delivered
  // by the time it returned. There is no "data" here because takesData was left alone.
  EXPECT_EQ(delegate.events,
            (std::vector<std::string>{"started", "headers", "finished"}));
}

// A delegate that confirms each redirect by sending the request on itself.
class ConfirmingDelegate final : public RecordingDelegate {
 public:
  // Adds the confirmation callback to what the base class answers for. Claiming this name is what
  // makes the request stop and ask before it follows a redirect.
  bool respondsToSelector(std::string_view name) const override {
    return name == http::selector::willRedirectToURL || RecordingDelegate::respondsToSelector(name);
  }
  // Confirms from inside the callback, so redirectToURL() has to work while the request is still
  // calling its delegate.
  void requestWillRedirectToURL(http::ASIHTTPRequest& request, const std::string& url) override {
    events.push_back("confirm");
    request.redirectToURL(url);
  }
};

// A synchronous run waits for the confirmation and the redirected request,
// and returns with its finish, on the main thread or another.
TEST_F(RedirectTest, ASynchronousRunWithAConfirmingDelegateEndsAtTheTarget) {
  server_.on("/start", ScriptedReply::redirect(302, "/target"));
  for (const bool onMainThread : {true, false}) {
    auto request = ASIHTTPRequest::requestWithURL(server_.url("/start"));
    ConfirmingDelegate delegate;
    request->setDelegate(&delegate);
    if (onMainThread) {
      pumpMainThread();  // makes this thread the main thread
      request->startSynchronous();
    } else {
      // Written by the runner and read by the main thread in the wait below, hence atomic.
      std::atomic<bool> returned = false;
      std::thread runner([&] {
        request->startSynchronous();
        returned = true;
      });
      // The runner is blocked until the redirect is confirmed, and the confirmation is delivered
      // on the main thread. Joining without pumping first would leave both threads waiting for
      // each other.
      EXPECT_TRUE(pumpMainThreadUntil([&] { return returned.load(); }));
      runner.join();
      // On another thread the call can return while its last event is still queued for the main
      // thread, so the counts below are read after that event has arrived.
      pumpMainThreadUntil([&] { return delegate.ended(); });
    }
    EXPECT_EQ(errorCode(*request), 0) << onMainThread;
    EXPECT_EQ(request->responseStatusCode(), 200) << onMainThread;
    EXPECT_EQ(request->responseString(), "GET:") << onMainThread;
    EXPECT_EQ(delegate.finished, 1) << onMainThread;
    EXPECT_EQ(delegate.failed, 0) << onMainThread;
  }
}

// A delegate that is asked to confirm each redirect and answers only when
// the test does.
class WithholdingDelegate final : public RecordingDelegate {
 public:
  // Empty until the delegate is asked. The test uses it both as the sign that the request is
  // waiting and as the URL for the late confirmation.
  std::string asked;
  bool respondsToSelector(std::string_view name) const override {
    return name == http::selector::willRedirectToURL || RecordingDelegate::respondsToSelector(name);
  }
  void requestWillRedirectToURL(http::ASIHTTPRequest&, const std::string& url) override {
    asked = url;
  }
};

// One way to leave a redirect unconfirmed: how the request is started, and what ends its wait.
struct UnconfirmedCase {
  bool synchronous;
  bool cancelled;  // else the time-out ends the wait
};

class UnconfirmedRedirect : public RedirectTest,
                            public ::testing::WithParamInterface<UnconfirmedCase> {};

// A request waiting for its redirect's confirmation ends on a cancel or at
// its time-out like one waiting for bytes, and a confirmation that comes
// after that sends nothing.
TEST_P(UnconfirmedRedirect, EndsAndALateConfirmationSendsNothing) {
  const UnconfirmedCase& c = GetParam();
  pumpMainThread();  // makes this thread the main thread
  server_.on("/start", ScriptedReply::redirect(302, "/target"));
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/start"));
  // The cancel rows set 0 and the others half a second, so each row has one expected ending and
  // one error code.
  request->timeOutSeconds = c.cancelled ? 0 : 0.5;
  WithholdingDelegate delegate;
  request->setDelegate(&delegate);
  // An asynchronous start has no blocked call to wait for, so the flag begins as true there and
  // the same wait condition serves both kinds of start.
  std::atomic<bool> returned = !c.synchronous;
  std::thread runner;
  if (c.synchronous) {
    runner = std::thread([&] {
      request->startSynchronous();
      returned = true;
    });
  } else {
    request->startAsynchronous();
  }
  // Cancelling before the delegate was asked would end a request that is not yet waiting for its
  // confirmation, which is a different case.
  ASSERT_TRUE(pumpMainThreadUntil([&] { return !delegate.asked.empty(); }));
  if (c.cancelled) request->cancel();
  // Ten seconds leave ample room for the half-second time-out, so running out of them means the
  // wait did not end by itself.
  const bool ended = pumpMainThreadUntil([&] { return returned && delegate.ended(); },
                                         std::chrono::seconds(10));
  EXPECT_TRUE(ended);
  if (!ended) {
    // Lets the waiting run go, so that nothing outlives the test.
    request->redirectToURL(delegate.asked);
    pumpMainThreadUntil([&] { return returned && delegate.ended(); });
  }
  // Joinable in the synchronous rows only. The thread uses locals of this test by reference and
  // must be done before they go.
  if (runner.joinable()) runner.join();
  if (!ended) return;
  const int code = c.cancelled ? http::ASIRequestCancelledErrorType
                               : http::ASIRequestTimedOutErrorType;
  EXPECT_EQ(errorCode(*request), code);

  request->redirectToURL(delegate.asked);
  // The order matters: first whatever the late confirmation handed to the network thread runs,
  // then any events it posted reach the main thread. Only after both do the unchanged counts show
  // that nothing was sent.
  waitForNetworkThread();
  pumpMainThread();
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(errorCode(*request), code);
  EXPECT_EQ(delegate.failed, 1);
  EXPECT_EQ(delegate.finished, 0);
  // A second "started" would mean that the redirected request had gone out after all.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"started", "redirected", "headers", "failed"}));
}

INSTANTIATE_TEST_SUITE_P(Table, UnconfirmedRedirect,
                         ::testing::Values(UnconfirmedCase{true, true}, UnconfirmedCase{true, false},
                                           UnconfirmedCase{false, true},
                                           UnconfirmedCase{false, false}));

TEST_F(RedirectTest, ADelegateClearedBeforeTheFinishedEventGetsNothingButTheBlockDoes) {
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/target"));
  RecordingDelegate delegate;
  bool completed = false;
  request->setCompletionBlock([&] { completed = true; });
  request->setDelegate(&delegate);
  // Joined without pumping, so the run is over while its events still wait for the main thread.
  std::thread([&] { request->startSynchronous(); }).join();
  // Cleared before those events are delivered. They must therefore go by the delegate that is set
  // at delivery, not by the one set when they were posted.
  request->setDelegate(nullptr);
  ASSERT_TRUE(pumpMainThreadUntil([&] { return completed; }));
  EXPECT_TRUE(delegate.events.empty());
}

}  // namespace
}  // namespace nb::test
