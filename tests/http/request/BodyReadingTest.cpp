// Reading bodies: the read sizes, gathered from what curl hands over.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/HttpTestSupport.h"
#include "http/gzip/ASIDataDecompressor.h"
#include "http/shared/BandwidthMeter.h"
#include "platform/MainThread.h"

namespace nb::test {
namespace {

using http::ASIHTTPRequest;

// The bytes the scripted server generates for a large body.
void expectGeneratedBody(const std::string& body, size_t size) {
  // The size is checked first so that the loop below stays inside the expected range. A failed
  // ASSERT leaves only this helper, so the calling test carries on after it.
  ASSERT_EQ(body.size(), size);
  // Samples the body instead of comparing every byte. The pattern runs through the alphabet and
  // starts over at 'a' every 256 KiB: offset 4099 must hold 'r' (4099 % 26 = 17), and offset
  // 262336, which is 192 into the second block, must hold 'k' (192 % 26 = 10). The step moves the
  // expected letter by 17 places within a block, so a shifted or lost piece shows up quickly.
  for (size_t i = 0; i < body.size(); i += 4099) {
    ASSERT_EQ(body[i], static_cast<char>('a' + (i % (256 * 1024)) % 26)) << i;
  }
}

struct ReadCase {
  ScriptedReply::Framing framing;
  size_t largestAllowed;
  // Cases that name no size use this one. It exceeds each limit they are paired with, so the body
  // cannot arrive in a single allowed chunk.
  size_t bytes = 100'000;
};

class ReadSizes : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSizes, ChunksFollowTheAnnouncedLength) {
  registerTestIdentity();
  ScriptedHttpServer server;
  ScriptedReply reply;
  reply.generatedBytes = GetParam().bytes;
  reply.framing = GetParam().framing;
  server.on("/body", reply);
  auto request = ASIHTTPRequest::requestWithURL(server.url("/body"));
  RecordingDelegate delegate;
  // With this set the delegate collects the bytes itself, which is what makes its data and largest
  // chunk available to the checks below.
  delegate.takesData = true;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(delegate.finished, 1);
  expectGeneratedBody(delegate.data, GetParam().bytes);
  // An upper bound only, because how the bytes arrive from the network may make chunks smaller.
  // With 100,000 bytes, a limit of 16,384 means at least seven chunks and a limit of 65,536 at
  // least two.
  EXPECT_LE(delegate.largestChunk, GetParam().largestAllowed);
  // Holds for the chunked and close-delimited cases too, where the head announces no length, so
  // there the value has to agree with what was actually received.
  EXPECT_EQ(request->contentLength(), GetParam().bytes);
}

// The last case uses 3,000,001 bytes so that the body is no multiple of its 262,144 limit: eleven
// full pieces leave 116,417 bytes over, and that remainder must be delivered as well.
INSTANTIATE_TEST_SUITE_P(Framings, ReadSizes,
                         ::testing::Values(ReadCase{ScriptedReply::Framing::ContentLength, 65'536},
                                           ReadCase{ScriptedReply::Framing::Chunked, 16'384},
                                           ReadCase{ScriptedReply::Framing::CloseDelimited,
                                                    16'384},
                                           // Pieces gathered across curl's hand-overs.
                                           ReadCase{ScriptedReply::Framing::ContentLength,
                                                    262'144, 3'000'001}));

// The events a request posts while the first of them still waits for the
// main thread go there with it, in their order: a small answer's start,
// head, bytes and end cost the main thread one job, not one each.
TEST(BodyReading, EventsWaitingForTheMainThreadGoThereAsOneJob) {
  registerTestIdentity();
  ASSERT_TRUE(platform::MainThread::attach());
  // The activity display's own post at the end is no event of the request.
  http::BandwidthMeter::shared().setShouldUpdateNetworkActivityIndicator(false);
  ScriptedHttpServer server;
  server.on("/small", ScriptedReply::ok("a small body"));
  auto request = ASIHTTPRequest::requestWithURL(server.url("/small"));
  RecordingDelegate delegate;
  delegate.takesData = true;
  request->setDelegate(&delegate);
  // The counter covers posts made before this test too, so only the difference from this reading
  // is meaningful. It has to be taken before the request starts.
  const auto postsBefore = platform::MainThread::postsSoFar();
  request->startAsynchronous();
  // The main thread runs nothing meanwhile: every event waits for it.
  for (int i = 0; i < 3000 && !request->isFinished(); ++i) {
    // Sleeps without pumping, since running main thread jobs here would let later events need a
    // job of their own. The loop gives up after 3000 rounds of 10 ms, about 30 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(request->isFinished());
  EXPECT_EQ(platform::MainThread::postsSoFar() - postsBefore, 1u);
  // Nothing may have reached the delegate yet. An event here would mean it was delivered on some
  // other thread than the main one.
  EXPECT_TRUE(delegate.events.empty());
  pumpMainThread();
  // The meter is shared by the whole process, so the setting is put back for later tests, and only
  // after the posts were counted.
  http::BandwidthMeter::shared().setShouldUpdateNetworkActivityIndicator(true);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"started", "headers", "data", "finished"}));
  EXPECT_EQ(delegate.data, "a small body");
}

TEST(BodyReading, AnEmptyBodyFinishesWithLengthZero) {
  registerTestIdentity();
  ScriptedHttpServer server;
  server.on("/empty", ScriptedReply::ok());
  auto request = ASIHTTPRequest::requestWithURL(server.url("/empty"));
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(delegate.finished, 1);
  EXPECT_EQ(request->contentLength(), 0u);
  // Compared without value_or, so the request must hold a body that is present and empty; an
  // absent one would not equal "".
  EXPECT_EQ(request->responseData(), "");
}

}  // namespace
}  // namespace nb::test

namespace nb::test {
namespace {

// Answers the n-th request on `path` as scripted in `replies` (the last one
// repeats).
void scriptInTurn(ScriptedHttpServer& server, const std::string& path,
                  std::vector<ScriptedReply> replies) {
  // The handler captures by value and an atomic cannot be copied, so the counter sits behind a
  // shared pointer. Copies of the handler then count through one sequence.
  auto turn = std::make_shared<std::atomic<size_t>>(0);
  server.on(path, [replies, turn](const ScriptedRequest&) {
    const size_t at = turn->fetch_add(1);
    // With two replies the calls get indexes 0, 1, 1, 1 and so on. The list must hold at least one
    // reply, as size() - 1 would wrap around for an empty one.
    return replies[std::min(at, replies.size() - 1)];
  });
}

ScriptedReply dropped() {
  ScriptedReply reply;
  reply.dropBeforeHead = true;
  return reply;
}

TEST(DroppedConnections, OneDropBeforeAnyByteIsRetriedOnANewConnection) {
  registerTestIdentity();
  ScriptedHttpServer server;
  scriptInTurn(server, "/flaky", {dropped(), ScriptedReply::ok("second time")});
  auto request = http::ASIHTTPRequest::requestWithURL(server.url("/flaky"));
  request->startSynchronous();
  EXPECT_EQ(errorCode(*request), 0);
  EXPECT_EQ(request->responseString(), "second time");
  EXPECT_EQ(request->retryCount(), 1);
  // Two accepted connections show that the retry did not go out on the connection that had been
  // dropped.
  EXPECT_EQ(server.acceptedConnections(), 2);
}

TEST(DroppedConnections, ASecondDropFailsWithCode1) {
  registerTestIdentity();
  ScriptedHttpServer server;
  // The only reply repeats, so the retry is dropped just like the first attempt.
  scriptInTurn(server, "/dead", {dropped()});
  auto request = http::ASIHTTPRequest::requestWithURL(server.url("/dead"));
  request->startSynchronous();
  EXPECT_EQ(errorCode(*request), http::ASIConnectionFailureErrorType);
  EXPECT_EQ(request->error()->localizedDescription(), "A connection failure occurred");
  // One original attempt and one retry: the request gives up after the second drop instead of
  // trying until something answers.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(DroppedConnections, ADropMidBodyIsNotRetriedAndEachByteArrivesOnce) {
  registerTestIdentity();
  ScriptedHttpServer server;
  ScriptedReply half = ScriptedReply::ok(std::string(200'000, 'h'));
  half.dropAfterBodyBytes = 100'000;
  // The second reply is there to expose a wrong retry: the server would then count two requests,
  // and "again" could turn up behind the first bytes.
  scriptInTurn(server, "/half", {half, ScriptedReply::ok("again")});
  auto request = http::ASIHTTPRequest::requestWithURL(server.url("/half"));
  RecordingDelegate delegate;
  delegate.takesData = true;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(delegate.failed, 1);
  EXPECT_EQ(errorCode(*request), http::ASIConnectionFailureErrorType);
  // The 100,000 bytes sent before the drop were already handed to the delegate and cannot be taken
  // back. A retry would deliver them twice, which is why a failure at this point is final.
  EXPECT_EQ(delegate.data, std::string(100'000, 'h'));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DroppedConnections, AKeptConnectionTheServerClosedServesTheNextRequestAnew) {
  registerTestIdentity();
  ScriptedHttpServer server;
  ScriptedReply closing = ScriptedReply::ok("one");
  closing.closeAfter = true;  // while the head says nothing of closing
  server.on("/one", closing);
  server.on("/two", ScriptedReply::ok("two"));
  auto first = http::ASIHTTPRequest::requestWithURL(server.url("/one"));
  first->startSynchronous();
  // Starts after the first request has ended, when its connection may still look reusable on the
  // client's side. The closed connection must not surface as an error of this request.
  auto second = http::ASIHTTPRequest::requestWithURL(server.url("/two"));
  second->startSynchronous();
  EXPECT_EQ(errorCode(*second), 0);
  EXPECT_EQ(second->responseString(), "two");
}

// 10,485,760 bytes, which is 40 full rounds of the 256 KiB pattern that expectGeneratedBody
// checks.
constexpr size_t kBigBody = 10u << 20;

// A request for a ten-mebibyte chunked body generated by `server`.
std::shared_ptr<http::ASIHTTPRequest> requestBigChunkedBody(ScriptedHttpServer& server) {
  ScriptedReply big;
  big.generatedBytes = kBigBody;
  big.framing = ScriptedReply::Framing::Chunked;
  server.on("/big", big);
  return http::ASIHTTPRequest::requestWithURL(server.url("/big"));
}

TEST(BodyReading, TenMebibytesChunkedArriveByteExact) {
  registerTestIdentity();
  ScriptedHttpServer server;
  auto request = requestBigChunkedBody(server);
  request->startSynchronous();
  ASSERT_EQ(errorCode(*request), 0);
  // A missing body becomes an empty string here and fails the size check, instead of throwing on
  // access.
  expectGeneratedBody(request->responseData().value_or(""), kBigBody);
}

TEST(BodyReading, TenMebibytesChunkedReachADataDelegateByteExact) {
  registerTestIdentity();
  ScriptedHttpServer server;
  auto request = requestBigChunkedBody(server);
  RecordingDelegate delegate;
  delegate.takesData = true;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(delegate.finished, 1);
  expectGeneratedBody(delegate.data, kBigBody);
  EXPECT_EQ(request->responseData().value_or(""), "");  // kept nothing
}

TEST(BodyReading, ADataDelegateGetsTheGzipBytesAsSent) {
  registerTestIdentity();
  ScriptedHttpServer server;
  std::string text;
  // Gives 108,890 bytes of text that compresses well, so the compressed and the inflated form
  // cannot be mistaken for each other.
  for (int i = 0; i < 20'000; ++i) text += std::to_string(i) + ",";
  const std::string sent = http::ASIDataCompressor::compressData(text, nullptr).value();
  server.on("/gz", ScriptedReply::ok(sent).header("Content-Encoding", "gzip"));
  auto request = http::ASIHTTPRequest::requestWithURL(server.url("/gz"));
  RecordingDelegate delegate;
  delegate.takesData = true;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(delegate.finished, 1);
  // The delegate gets the compressed bytes unchanged although the head names the encoding, so
  // inflating them is left to the delegate.
  EXPECT_EQ(delegate.data, sent);
  EXPECT_EQ(request->rawResponseData().value_or(""), "");
  EXPECT_EQ(request->responseData().value_or(""), "");
}

}  // namespace
}  // namespace nb::test
