/*
 * Runs an owner's prepare and handle callbacks on one thread around poll(), with an eventfd as the
 * way to interrupt the wait. The stopping flag and that descriptor work as a pair: stop sets the
 * flag, wakes the poll and joins.
 */
#include "transfer/lan/PollLoop.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/Log.h"

namespace nb::lan {

bool PollLoop::start(std::string name, Prepare prepare, Handle handle) {
  stop();
  platform::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.ok()) {
    NBLOG_ERROR("LAN loop {}: eventfd failed: {}", name, std::strerror(errno));
    return false;
  }
  wake_.reset();
  wake_.emplace(std::move(wake));
  // Cleared after the old thread has been joined and before the new one starts, which would
  // otherwise leave its loop at once.
  stopping_ = false;
  thread_ = std::thread([this, name = std::move(name), prepare = std::move(prepare),
                         handle = std::move(handle)] {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    run(prepare, handle);
  });
  return true;
}

void PollLoop::stop() {
  if (!thread_.joinable()) return;
  // Set before the wake-up: the other way round, the loop could use up the wake-up, still see
  // false and wait again without end.
  stopping_ = true;
  wake();
  thread_.join();
}

void PollLoop::wake() {
  if (!wake_) return;
  const std::uint64_t one = 1;
  if (::write(wake_->get(), &one, sizeof one) < 0) {
    NBLOG_WARN("LAN loop: wake-up failed: {}", std::strerror(errno));
  }
}

void PollLoop::run(const Prepare& prepare, const Handle& handle) {
  std::vector<pollfd> fds;
  while (!stopping_) {
    try {
      fds.clear();
      const std::chrono::milliseconds wait = prepare(fds);
      // Added last, so that back() finds it and pop_back() leaves the owner's indices as prepare
      // made them.
      fds.push_back({wake_->get(), POLLIN, 0});
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
      if (stopping_) break;
      if (ready < 0 && errno != EINTR) {
        NBLOG_ERROR("LAN loop: poll failed: {}", std::strerror(errno));
        break;
      }
      if (fds.back().revents & POLLIN) {
        std::uint64_t count = 0;
        if (::read(wake_->get(), &count, sizeof count) < 0 && errno != EAGAIN) {
          NBLOG_WARN("LAN loop: wake-up read failed: {}", std::strerror(errno));
        }
      }
      fds.pop_back();
      handle(fds);
    } catch (const std::exception& error) {
      // One bad pass must not take the service down with the thread.
      NBLOG_ERROR("LAN loop: {}", error.what());
    }
  }
}

}  // namespace nb::lan
