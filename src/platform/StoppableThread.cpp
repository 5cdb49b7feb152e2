/*
 * Runs a body on a named thread and ties stopping to one stop source, which the flag, the token
 * and the sleep all use.
 */
#include "platform/StoppableThread.h"

#include <exception>

#include <pthread.h>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/OrphanThreads.h"

namespace nb::platform {
namespace {

void runBody(const std::string& name, const StoppableThread::Body& body, StoppableThread& self) {
  // Linux takes at most 15 bytes plus the terminator and refuses a longer name outright, hence the
  // cut.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  try {
    body(self);
  } catch (const std::exception& e) {
    NBLOG_ERROR("thread {} ended by an exception: {}", name, e.what());
  } catch (...) {
    NBLOG_ERROR("thread {} ended by a non-standard exception", name);
  }
}

}  // namespace

// The thread keeps its own copy of the name, so runBody can still log it after the body has
// destroyed this object.
StoppableThread::StoppableThread(std::string name, Body body)
    : name_(std::move(name)),
      thread_([this, name = name_, body = std::move(body)] { runBody(name, body, *this); }) {}

StoppableThread::~StoppableThread() {
  requestStop();
  // A thread cannot join itself, and destroying a joinable std::thread terminates the process, so
  // the handle is moved out before the members go.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    NBLOG_WARN("thread {} destroyed its own loop object; it ends alone", name_);
    adoptThread(std::move(thread_), "thread " + name_);
    return;
  }
  join();
}

void StoppableThread::requestStop() { stop_.request_stop(); }

bool StoppableThread::stopRequested() const { return stop_.stop_requested(); }

std::stop_token StoppableThread::stopToken() const { return stop_.get_token(); }

bool StoppableThread::sleepFor(std::chrono::nanoseconds duration) {
  return Clock::current()->sleepFor(duration, stop_.get_token());
}

void StoppableThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace nb::platform
