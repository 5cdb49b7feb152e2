#pragma once
// The RC4 stream cipher, for the content cache's entry format only (the
// format is fixed by existing caches; RC4 protects nothing against a
// determined reader).
//
// OpenSSL 3 keeps RC4 in its legacy provider. That provider is loaded into a
// library context of its own: loaded into the default context it would stop
// the default provider from loading by itself, and every other digest and
// cipher of the process would fail. Where the provider is missing or refuses
// the key, our own loop gives the same bytes, more slowly.
//
// One object is one key stream: process() enciphers or deciphers (the same
// operation) consecutive pieces of one message. Not thread-safe; use one
// object per message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace nb {

struct OpenSslFree {
  void operator()(OSSL_LIB_CTX* context) const;
  void operator()(OSSL_PROVIDER* provider) const;
  void operator()(EVP_CIPHER* cipher) const;
  void operator()(EVP_CIPHER_CTX* context) const;
};

// OpenSSL's RC4 in a library context of its own; without the cipher when the
// provider cannot be loaded. Thread-safe once made.
class Rc4Provider {
 public:
  // Loads `provider` from OpenSSL's module folder, or from `moduleFolder`
  // when given.
  explicit Rc4Provider(const std::string& provider = "legacy", const std::string& moduleFolder = {});
  ~Rc4Provider();
  Rc4Provider(const Rc4Provider&) = delete;
  Rc4Provider& operator=(const Rc4Provider&) = delete;

  // Null when the provider or its RC4 is not there.
  const EVP_CIPHER* cipher() const { return cipher_.get(); }

  // The one every cipher object uses unless told otherwise; made on first use.
  static const Rc4Provider& shared();

 private:
  // In this order: each goes before what it was made from.
  std::unique_ptr<OSSL_LIB_CTX, OpenSslFree> context_;
  std::unique_ptr<OSSL_PROVIDER, OpenSslFree> provider_;
  std::unique_ptr<EVP_CIPHER, OpenSslFree> cipher_;
};

class Rc4 {
 public:
  // `key` must hold 1 to 256 bytes; a longer key uses its first 256.
  explicit Rc4(std::string_view key, const Rc4Provider& provider = Rc4Provider::shared());
  Rc4(const Rc4&) = delete;
  Rc4& operator=(const Rc4&) = delete;

  // XORs the next `size` bytes of the key stream into `data` in place.
  // False only when OpenSSL fails partway; the stream is then unusable.
  bool process(std::uint8_t* data, std::size_t size);
  bool process(char* data, std::size_t size) {
    return process(reinterpret_cast<std::uint8_t*>(data), size);
  }

  // Whether OpenSSL runs the stream (false: our own loop).
  bool usesOpenSsl() const { return openssl_ != nullptr; }

 private:
  void startOwnLoop(std::string_view key);
  void processOwnLoop(std::uint8_t* data, std::size_t size);

  std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree> openssl_;
  // The fallback. Word-sized cells and indexes: byte cells cost
  // partial-register work on every swap and run markedly slower.
  std::array<std::uint32_t, 256> s_{};
  std::uint32_t i_ = 0;
  std::uint32_t j_ = 0;
};

}  // namespace nb
