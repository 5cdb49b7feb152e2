// A caller's own kept-alive connection, as the scripted server sees it.

#include "http/engine/HeldConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "http/HttpTestSupport.h"
#include "http/pool/ConnectionPool.h"

namespace nb::test {
namespace {

using http::ASIHTTPRequest;
using http::ConnectionPool;

class HeldConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestIdentity();
    ConnectionPool::shared().clearForTesting();
    server_.on("/put", [](const ScriptedRequest& request) { return ScriptedReply::ok(request.body); });
  }

  // A PUT of `body` that must come back whole; over `held` when given.
  void put(const std::string& body, http::HeldConnection* held) {
    auto request = ASIHTTPRequest::requestWithURL(server_.url("/put"));
    request->setRequestMethod("PUT");
    request->appendPostData(body);
    if (held != nullptr) {
      request->startSynchronous(*held);
    } else {
      request->startSynchronous();
    }
    EXPECT_EQ(errorCode(*request), 0) << body;
    EXPECT_EQ(request->responseString(), body);
  }

  // The connection of each request the server saw, in order.
  std::vector<int> connections() const {
    std::vector<int> seen;
    for (const auto& request : server_.requests()) seen.push_back(request.connection);
    return seen;
  }

  ScriptedHttpServer server_;
};

TEST_F(HeldConnectionTest, ItsRequestsShareItAloneUntilItIsClosed) {
  http::HeldConnection held;
  put("a", &held);
  // Neither a request off it nor a pooled one on the same thread takes it.
  put("b", nullptr);
  auto pooled = ASIHTTPRequest::requestWithURL(server_.url("/put"));
  pooled->startSynchronous();
  put("c", &held);
  // Its requests stay out of the process-wide model.
  EXPECT_EQ(ConnectionPool::shared().entries().size(), 1u);
  held.close();
  put("d", &held);
  put("e", &held);
  EXPECT_EQ(connections(), (std::vector<int>{1, 2, 3, 1, 4, 4}));
}

// However the server let the connection go, the next request goes out
// whole on a new one, which the requests after it keep.
TEST_F(HeldConnectionTest, ARequestAfterTheServerLetItGoGoesOutWholeOnANewOne) {
  struct Case {
    const char* name;
    ScriptedReply (*second)(const ScriptedRequest&, bool first);
    std::vector<int> connections;
  };
  const Case cases[] = {
      {"closed after its answer",
       [](const ScriptedRequest& request, bool) {
         ScriptedReply reply = ScriptedReply::ok(request.body);
         reply.closeAfter = true;
         return reply;
       },
       {1, 1, 2}},
      {"dropped before its answer",
       [](const ScriptedRequest& request, bool first) {
         ScriptedReply reply = ScriptedReply::ok(request.body);
         reply.dropBeforeHead = first;
         return reply;
       },
       {1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    std::atomic<int> seen = 0;
    server.on("/put", [&](const ScriptedRequest& request) {
      ++seen;
      return request.body == "second" ? c.second(request, seen == 2) : ScriptedReply::ok(request.body);
    });
    http::HeldConnection held;
    std::vector<std::string> answers;
    for (const std::string body : {"first", "second", "third"}) {
      auto request = ASIHTTPRequest::requestWithURL(server.url("/put"));
      request->setRequestMethod("PUT");
      request->appendPostData(body);
      request->startSynchronous(held);
      EXPECT_EQ(errorCode(*request), 0) << body;
      answers.push_back(request->responseString().value_or(""));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"first", "second", "third"}));
    std::vector<int> connections;
    std::vector<std::string> bodies;
    for (const auto& request : server.requests()) {
      connections.push_back(request.connection);
      bodies.push_back(request.body);
    }
    EXPECT_EQ(connections, c.connections);
    EXPECT_EQ(bodies.back(), "third");
    EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "second"),
              static_cast<long>(c.connections.size()) - 2);
  }
}

}  // namespace
}  // namespace nb::test
