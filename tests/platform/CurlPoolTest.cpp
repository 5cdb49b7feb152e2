#include "platform/CurlPool.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/ScriptedHttpServer.h"

namespace nb::platform {
namespace {

using test::ScriptedReply;
using test::ScriptedHttpServer;

// Exchanges ride on the connection the one before left open, until it has
// been idle for the limit; then it is closed and the next exchange connects
// anew. A connection the server closed is never taken for open.
TEST(CurlPoolTest, ConnectionsAreKeptUntilIdleForTheLimit) {
  ScriptedHttpServer server;
  server.on("/kept", ScriptedReply::ok("k"));
  server.on("/closed", [](const test::ScriptedRequest&) {
    ScriptedReply reply = ScriptedReply::ok("c");
    reply.closeAfter = true;
    return reply;
  });
  CurlPool pool(std::chrono::seconds(4));
  const auto get = [&](const char* path) {
    return pool.perform(CurlExchange{.url = server.url(path), .timeout = std::chrono::seconds(10)});
  };
  const struct {
    const char* path;
    int connection;
  } steps[] = {{"/kept", 1}, {"/missing", 1}, {"/closed", 1}, {"/kept", 2}, {"/kept", 2}};
  for (const auto& step : steps) EXPECT_TRUE(get(step.path).answered) << step.path;
  EXPECT_EQ(pool.idleCount(), 1u);

  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(pool.closeIdle(now + std::chrono::seconds(3)), 1u);
  EXPECT_EQ(pool.closeIdle(now + std::chrono::seconds(5)), 0u);
  EXPECT_TRUE(get("/kept").answered);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(steps) + 1);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(seen[i].connection, steps[i].connection) << steps[i].path;
  }
  EXPECT_EQ(seen.back().connection, 3);
  EXPECT_EQ(server.acceptedConnections(), 3);
}

// Calls made one after another empty the pool and park a handle again each
// time; the watcher that closes idle connections is woken by the first of
// them only, and still closes what is left once it was idle for the limit,
// after a pool long empty as after a busy one.
TEST(CurlPoolTest, TheWatcherIsWokenOnceForABurstOfCallsAndStillClosesOnTime) {
  ScriptedHttpServer server;
  server.on("/kept", ScriptedReply::ok("k"));
  CurlPool pool(std::chrono::milliseconds(200));
  const auto get = [&] {
    return pool.perform(CurlExchange{.url = server.url("/kept"), .timeout = std::chrono::seconds(10)});
  };
  const auto waitAllClosed = [&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pool.idleCount() > 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pool.idleCount() == 0;
  };
  for (int round = 0; round < 2; ++round) {
    const std::size_t before = pool.watcherWakeups();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(get().answered);
    EXPECT_LE(pool.watcherWakeups() - before, 1u) << "round " << round;
    EXPECT_TRUE(waitAllClosed()) << "round " << round;
  }
}

// A handle of its own, as the transfers that stream a body use, still
// closes its connection after each exchange.
TEST(CurlPoolTest, HandlesOutsideThePoolKeepNoConnection) {
  ScriptedHttpServer server;
  server.on("/kept", ScriptedReply::ok("k"));
  CurlEasy easy;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(easy.perform(CurlExchange{.url = server.url("/kept")}).answered);
  }
  EXPECT_EQ(server.acceptedConnections(), 2);
}

}  // namespace
}  // namespace nb::platform
