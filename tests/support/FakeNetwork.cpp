/*
 * Keeps a transfer engine's calls as text for tests and moves no data. Each command joins its
 * arguments into one string and hands it to record(), which stores it under mutex_ and then runs
 * the test's hook without the lock. Commands that also change state, such as the action counter or
 * the running uploads, do so first in a locked block of their own, so the hook sees the new state.
 * record() takes mutex_ itself and must be called with it free.
 */
#include "support/FakeNetwork.h"

#include <algorithm>

#include "foundation/text/StringHelpers.h"

namespace nb::test {

std::string FakeNetwork::directionName(TransDirection which) {
  switch (which) {
    case TransDirection::Download:
      return "download";
    case TransDirection::Upload:
      return "upload";
    case TransDirection::Both:
      break;
  }
  return "both";
}

std::vector<FakeNetwork::Call> FakeNetwork::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeNetwork::count(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const Call& call) { return call.name == name; }));
}

// Empties the call list only; the hook, the action counter and the running uploads stay.
void FakeNetwork::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

int FakeNetwork::transActions() const {
  std::lock_guard lock(mutex_);
  return transActions_;
}

void FakeNetwork::setOnCall(std::function<void(const Call&)> hook) {
  std::lock_guard lock(mutex_);
  onCall_ = std::move(hook);
}

// The hook is copied under the lock and run after it, so it may call calls(), clear() or
// setOnCall() here without a deadlock. If it throws, the call is already stored.
void FakeNetwork::record(std::string name, std::string argument) {
  std::function<void(const Call&)> hook;
  Call call{std::move(name), std::move(argument)};
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    hook = onCall_;
  }
  if (hook) hook(call);
}

void FakeNetwork::ClearTrans(const std::string& webpath, int64_t mountid, TransDirection which) {
  record("ClearTrans", webpath + "|" + std::to_string(mountid) + "|" + directionName(which));
}

bool FakeNetwork::uploadRunning(int64_t, const std::string& webpath) {
  const std::string wanted = lowercaseString(webpath);
  std::lock_guard lock(mutex_);
  return std::any_of(uploadsRunning_.begin(), uploadsRunning_.end(), [&](const std::string& at) {
    const std::string path = lowercaseString(at);
    // The added "/" keeps siblings apart: a running "Docs/a.txt" answers for "docs" but not for
    // "doc".
    return path == wanted || path.starts_with(wanted + "/");
  });
}

void FakeNetwork::setUploadsRunning(std::vector<std::string> webpaths) {
  std::lock_guard lock(mutex_);
  uploadsRunning_ = std::move(webpaths);
}

void FakeNetwork::RenameWebpath(int64_t mountid, const std::string& oldwebpath,
                                const std::string& newwebpath) {
  {
    // As the upload manager does, a running upload goes along with the path.
    std::lock_guard lock(mutex_);
    const std::string from = lowercaseString(oldwebpath);
    for (std::string& at : uploadsRunning_) {
      const std::string path = lowercaseString(at);
      // The tail keeps its own spelling: renaming "docs" to "Papers" cuts "Docs/A.txt" at 4 and
      // gives "Papers/A.txt".
      if (path == from || path.starts_with(from + "/")) at = newwebpath + at.substr(from.size());
    }
  }
  record("RenameWebpath", std::to_string(mountid) + "|" + oldwebpath + "|" + newwebpath);
}

void FakeNetwork::StopDownloadAll() { record("StopDownloadAll"); }
void FakeNetwork::StopUploadAll() { record("StopUploadAll"); }

void FakeNetwork::AddTransAction() {
  {
    std::lock_guard lock(mutex_);
    ++transActions_;
  }
  record("AddTransAction");
}

void FakeNetwork::DelTransAction() {
  {
    std::lock_guard lock(mutex_);
    // A call without a matching add leaves the counter at 0 but is still recorded.
    if (transActions_ > 0) --transActions_;
  }
  record("DelTransAction");
}

void FakeNetwork::SendCallbackAction(TransDirection which, const std::string& action) {
  record("SendCallbackAction", directionName(which) + "|" + action);
}

void FakeNetwork::SendCallbackInfoByTransTask(TransDirection which, const TransTaskItem& task) {
  record("SendCallbackInfoByTransTask", directionName(which) + "|" + task.strWebpath);
}

void FakeNetwork::SendCallbackInfoByTransport(TransDirection which, const TransportItem& item) {
  record("SendCallbackInfoByTransport", directionName(which) + "|" + item.strWebpath);
}

}  // namespace nb::test
