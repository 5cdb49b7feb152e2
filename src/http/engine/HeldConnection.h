#pragma once
// A connection one caller keeps for a run of its own synchronous requests
// (an upload's pieces, one after another): each request goes over the
// connection the one before it left open, so none waits for a connect or a
// slow start, and no other request ever uses it. It stays out of the
// process-wide keep-alive model on purpose: nothing else can pick it up,
// and the caller decides when it ends.
//
// Made, used and destroyed on one thread; destroying it, or close(), shuts
// the connection. A request runs on it through
// ASIHTTPRequest::startSynchronous(HeldConnection&).

#include <memory>

namespace nb::http {

class CurlDriver;

class HeldConnection {
 public:
  HeldConnection();
  ~HeldConnection();
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  // Shuts the connection now: the next request connects anew. Call it once
  // a request failed, so a connection in an unknown state carries nothing
  // more.
  void close();

  // The transfers' driver, made anew after close(); its connection cache
  // holds this connection alone.
  CurlDriver& driver();

 private:
  std::unique_ptr<CurlDriver> driver_;
};

}  // namespace nb::http
