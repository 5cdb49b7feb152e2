#pragma once
// A SHA-1 taken over bytes fed to it piece by piece, for content that is
// never held whole (a download written as it arrives).
//
//   Sha1Stream sha1;
//   sha1.update(piece);             // as often as needed
//   std::optional<std::string> hex = sha1.hexDigest();   // 40 hex characters
//
// Not thread-safe; the owner guards it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nb {

class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(Sha1Stream&&) noexcept;
  Sha1Stream& operator=(Sha1Stream&&) noexcept;

  // False once the digest failed (it then stays failed).
  bool update(std::string_view bytes);
  // The digest of everything fed so far; nothing when it failed. Ends the
  // stream: a later update or digest fails.
  std::optional<std::string> hexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nb
