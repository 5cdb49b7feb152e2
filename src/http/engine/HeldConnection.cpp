#include "http/engine/HeldConnection.h"

#include "http/engine/CurlDriver.h"

namespace nb::http {

HeldConnection::HeldConnection() = default;

HeldConnection::~HeldConnection() = default;

// curl keeps a finished transfer's socket in its multi handle's cache; the
// cache goes, and the socket is shut, with the handle.
void HeldConnection::close() { driver_.reset(); }

CurlDriver& HeldConnection::driver() {
  if (!driver_) driver_ = std::make_unique<CurlDriver>();
  return *driver_;
}

}  // namespace nb::http
