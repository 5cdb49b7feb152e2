/*
 * Wraps an OpenSSL digest context with an ok flag that carries failure forward: set when the
 * context starts, cleared by a failed update or by hexDigest(), and tested before the context is
 * used.
 */
#include "foundation/text/Sha1Stream.h"

#include <openssl/evp.h>

#include "foundation/text/FetchedDigests.h"
#include "foundation/text/HexText.h"

namespace nb {

struct Sha1Stream::State {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  // Members initialise in declaration order, so ctx must stay declared above ok.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), fetchedSha1(), nullptr) == 1;
};

Sha1Stream::Sha1Stream() : state_(std::make_unique<State>()) {}
Sha1Stream::~Sha1Stream() = default;
Sha1Stream::Sha1Stream(Sha1Stream&&) noexcept = default;
Sha1Stream& Sha1Stream::operator=(Sha1Stream&&) noexcept = default;

bool Sha1Stream::update(std::string_view bytes) {
  // A moved-from stream has a null state_ and answers as failed.
  if (!state_ || !state_->ok) return false;
  if (!bytes.empty() && EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1) {
    state_->ok = false;
  }
  return state_->ok;
}

std::optional<std::string> Sha1Stream::hexDigest() {
  if (!state_ || !state_->ok) return std::nullopt;
  state_->ok = false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), md, &len) != 1) return std::nullopt;
  return hexText(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace nb
