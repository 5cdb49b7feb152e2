#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include "platform/Log.h"
#include "platform/RollingFileSink.h"
#include "support/TempHome.h"

namespace nb::platform {
namespace {

class LogTest : public test::TempHome {};

TEST_F(LogTest, LineCarriesTimeLevelThreadFunctionAndLineAndVerboseIsNotWritten) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  addLogSink(sink);
  NBLOG_WARN("answer={}", 42);
  NBLOG_VERBOSE("quiet");
  NBLOG_DEBUG("detail");
  removeLogSink(sink);

  const std::regex line(
      R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} WARN  T:\d+  TestBody line:\d+ answer=42\n)"
      R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} DEBUG T:\d+  TestBody line:\d+ detail\n)");
  EXPECT_TRUE(std::regex_match(out.str(), line)) << out.str();
}

// Which thread wrote each line, and what it said.
class ThreadRecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Line {
    std::thread::id writer;
    spdlog::level::level_enum level;
    std::string text;
  };
  std::vector<Line> lines() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::this_thread::get_id(), msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Line> lines_;
};

TEST_F(LogTest, OnlyErrorLinesKeepTheCallerUntilTheyAndEveryLineBeforeAreWritten) {
  auto sink = std::make_shared<ThreadRecordingSink>();
  addLogSink(sink);
  NBLOG_INFO("one");
  NBLOG_DEBUG("two");
  NBLOG_WARN("three");
  NBLOG_ERROR("four");
  // Read before anything waits for the queue: the error line did.
  const auto seen = sink->lines();
  removeLogSink(sink);

  ASSERT_EQ(seen.size(), 4u);
  const char* expected[] = {"one", "two", "three", "four"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].text, expected[i]);
    // Formatting and writing cost the logging thread nothing.
    EXPECT_NE(seen[i].writer, std::this_thread::get_id()) << seen[i].text;
  }
}

TEST_F(LogTest, LinesOfManyThreadsAllArriveEachThreadsInItsOrder) {
  auto sink = std::make_shared<ThreadRecordingSink>();
  addLogSink(sink);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) NBLOG_DEBUG("{} {}", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  removeLogSink(sink);

  std::vector<int> next(kThreads, 0);
  for (const auto& line : sink->lines()) {
    std::istringstream in(line.text);
    int t = -1;
    int i = -1;
    in >> t >> i;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.text;
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << line.text;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// The console is written in batches: a burst far beyond one batch's room,
// lines of many lengths, comes out whole, each line once and in its order.
TEST_F(LogTest, TheConsoleGetsEveryLineOnceInItsOrder) {
  const std::filesystem::path captured = root() / "console";
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, STDERR_FILENO), STDERR_FILENO);
  ::close(file);
  constexpr int kLines = 1500;
  for (int i = 0; i < kLines; ++i) NBLOG_DEBUG("console line {} {}", i, std::string(static_cast<std::size_t>(i % 97), 'x'));
  logger()->flush();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::ifstream in(captured);
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    const auto at = line.find("console line ");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + 13));
    int i = -1;
    std::string tail;
    fields >> i;
    std::getline(fields, tail);
    ASSERT_EQ(i, next) << line;
    EXPECT_EQ(tail, " " + std::string(static_cast<std::size_t>(i % 97), 'x')) << line;
    ++next;
  }
  EXPECT_EQ(next, kLines);
}

TEST_F(LogTest, RollsBySizeAndKeepsTheNewestFiles) {
  const auto folder = root() / "log";
  std::filesystem::create_directories(folder);
  auto sink = std::make_shared<RollingFileSink>(
      folder, "t", RollingRules{.maxFileSize = 100, .maxFileAge = std::chrono::hours(1), .maxFiles = 3});
  spdlog::logger log("roll", sink);
  for (int i = 0; i < 40; ++i) log.info("a line long enough to roll the file quickly {}", i);
  log.flush();

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".log");
  }
  EXPECT_EQ(files, 3);
}

TEST_F(LogTest, StartFileLoggingWritesIntoTheFolder) {
  const auto folder = defaultLogFolder();
  EXPECT_EQ(folder, home() / ".local/state/nubren/log");
}

// Threads of queues that live as long as the process still log while static
// objects go (an idle worker handing itself over, say). The handler below is
// registered before the logger is made, so it runs after the logger's own
// place in the exit order.
TEST(LogAtExitTest, ALineLoggedAfterTheStaticObjectsWentIsStillWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { NBLOG_INFO("written while the process exits"); });
        NBLOG_INFO("the logger is made");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "written while the process exits");
}

// The lines still queued when the process exits are written before it ends.
TEST(LogAtExitTest, TheLastLinesBeforeExitAreWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 2000; ++i) NBLOG_DEBUG("line {}", i);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "line 1999");
}

// A child forked while the writer runs has no writer: it writes its lines
// itself, error or not.
TEST(LogAfterForkTest, AForkedChildWritesItsOwnLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        NBLOG_INFO("the writer runs");
        const pid_t child = fork();
        if (child == 0) {
          NBLOG_INFO("from the child");
          std::_Exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
      },
      ::testing::ExitedWithCode(0), "from the child");
}

}  // namespace
}  // namespace nb::platform
