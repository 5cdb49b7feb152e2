/*
 * Looks up values in recorded requests and builds the replies and faults that tests and handlers
 * hand to the service. The factories only fill in data: playing a fault is left to the service,
 * and fields a factory does not set keep their defaults, so a new fault applies to every answer
 * until times() limits it.
 */
#include "support/FakeExchange.h"

#include "support/FakeFault.h"
#include "support/HeaderNames.h"

namespace nb::test {

std::optional<std::string> FakeCall::header(std::string_view name) const {
  return headerValue(headers, name);
}

// Unlike header names, parameter names must match in case. When a name is repeated, the first
// value in wire order wins.
std::optional<std::string> FakeCall::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Repeated names are kept, so a test can check both order and duplicates.
std::vector<std::string> FakeCall::paramNames() const {
  std::vector<std::string> names;
  for (const auto& entry : params) names.push_back(entry.first);
  return names;
}

// dump() throws on strings that are not valid UTF-8; use text() or a raw body for such bytes.
FakeReply FakeReply::json(const nlohmann::json& value, int status) {
  return FakeReply{.status = status, .body = value.dump()};
}

FakeReply FakeReply::text(std::string body, int status) {
  return FakeReply{.status = status, .body = std::move(body), .contentType = "text/plain"};
}

// The HTTP status comes first here, while FakeFault::errorCode takes the error code first; both
// are ints, so a swap compiles.
FakeReply FakeReply::error(int status, int errorCode, std::string message) {
  return json({{"error_code", errorCode}, {"error_msg", std::move(message)}}, status);
}

FakeFault FakeFault::errorCode(int code, int status, std::string message) {
  return FakeFault{.kind = Kind::ErrorCode, .status = status, .code = code, .text = std::move(message)};
}

FakeFault FakeFault::bareStatus(int status) {
  return FakeFault{.kind = Kind::BareStatus, .status = status};
}

FakeFault FakeFault::body(std::string raw) {
  return FakeFault{.kind = Kind::Body, .status = 200, .text = std::move(raw)};
}

FakeFault FakeFault::noMarker() { return FakeFault{.kind = Kind::NoMarker}; }

FakeFault FakeFault::lowerCaseMarker() { return FakeFault{.kind = Kind::LowerCaseMarker}; }

FakeFault FakeFault::slow(std::chrono::milliseconds delay) {
  return FakeFault{.kind = Kind::Delay, .delay = delay};
}

// The hold is shared: the test keeps its own pointer to release the answer that waits on it.
FakeFault FakeFault::held(std::shared_ptr<FakeHold> hold) {
  return FakeFault{.kind = Kind::Held, .hold = std::move(hold)};
}

FakeFault FakeFault::drop() { return FakeFault{.kind = Kind::Drop}; }

FakeFault FakeFault::dropAfterAnswer() { return FakeFault{.kind = Kind::DropAfterAnswer}; }

FakeFault FakeFault::cut() { return FakeFault{.kind = Kind::Cut}; }

}  // namespace nb::test
