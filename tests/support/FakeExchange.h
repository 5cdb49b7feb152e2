#pragma once
// What the fake service hands its endpoint handlers and keeps for tests
// (FakeCall), what a handler answers (FakeReply), and the rules the service
// enforces before a handler runs (FakeEndpointRules).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/UniqueFd.h"

#include "support/FakeSignature.h"

namespace nb::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the fake service received it.
struct FakeCall {
  std::string method;
  std::string path;       // without the query
  std::string query;      // raw, as on the wire
  FakeHeaders headers;    // names as sent
  std::string body;       // raw
  FakeParams params;      // query then form body, wire order, values decoded once
  // The client's port of the connection that carried it: calls with the same
  // port came over one connection.
  int clientPort = 0;
  // Nothing for endpoints that are not signed; else whether "sign" was right,
  // with the reason in signatureProblem when it was not.
  std::optional<bool> signatureValid;
  std::string signatureProblem;

  // Header lookup ignoring the case of the name; nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
  std::vector<std::string> paramNames() const;
};

// A handler's answer. The service adds the marker unless told otherwise.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  FakeHeaders headers;
  // Sent instead of `body` when set: this file, read as it goes out (the
  // part a "Range" asks for only).
  std::filesystem::path file;
  // Set: the content is the `fileSize` bytes of `file` from `fileOffset`
  // (one of many contents kept in one file), not the whole file.
  std::uint64_t fileOffset = 0;
  std::optional<std::uint64_t> fileSize;
  // Set: `file` open already, read from here rather than opened anew.
  std::shared_ptr<const platform::UniqueFd> fileHandle;

  static FakeReply json(const nlohmann::json& value, int status = 200);
  static FakeReply text(std::string body, int status = 200);
  // {"error_code":code,"error_msg":message} with the given status.
  static FakeReply error(int status, int errorCode, std::string message);
};

struct FakeEndpointRules {
  // "sign" must be present and right; the answer is 400 with
  // FakeService::kBadSignature otherwise.
  bool isSigned = true;
  // Parameters that are sent but not covered by the signature; they may
  // follow "sign".
  std::vector<std::string> unsignedParams;
  // "token" must be a live access token; the answer is 401 with
  // FakeService::kTokenExpired or kTokenUnknown otherwise.
  bool needsToken = true;
};

// An endpoint that checks neither signature nor token.
inline const FakeEndpointRules kOpenEndpoint{.isSigned = false, .needsToken = false};

using FakeHandler = std::function<FakeReply(const FakeCall&)>;

// Hands a request body to `sink` piece by piece as it arrives, once per
// call; false when the connection failed or the sink said stop.
using FakeBodySink = std::function<bool(std::string_view piece)>;
using FakeBodyReader = std::function<bool(const FakeBodySink& sink)>;
// An endpoint that takes its body as a stream: FakeCall::body stays empty.
using FakeStreamHandler = std::function<FakeReply(const FakeCall&, const FakeBodyReader&)>;

}  // namespace nb::test
