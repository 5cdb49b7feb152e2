/*
 * Each cipher object settles on one of two engines in its constructor and keeps it: an OpenSSL
 * context, or the table in s_. A set openssl_ means a fully keyed context, and process() chooses
 * by it alone. Both engines carry their position from call to call, so pieces must arrive in
 * message order.
 */
#include "stores/cache/Rc4.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace nb {

void OpenSslFree::operator()(OSSL_LIB_CTX* context) const { OSSL_LIB_CTX_free(context); }
void OpenSslFree::operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
void OpenSslFree::operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
void OpenSslFree::operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }

Rc4Provider::Rc4Provider(const std::string& provider, const std::string& moduleFolder)
    : context_(OSSL_LIB_CTX_new()) {
  // If the given folder cannot be set, nothing is loaded, rather than a module from the default
  // folder.
  if (context_ && (moduleFolder.empty() || OSSL_PROVIDER_set_default_search_path(
                                               context_.get(), moduleFolder.c_str()) == 1)) {
    provider_.reset(OSSL_PROVIDER_load(context_.get(), provider.c_str()));
  }
  if (provider_) cipher_.reset(EVP_CIPHER_fetch(context_.get(), "RC4", nullptr));
  // A missing provider is an answer, not an error for whoever asks OpenSSL next.
  if (!cipher_) ERR_clear_error();
}

Rc4Provider::~Rc4Provider() = default;

const Rc4Provider& Rc4Provider::shared() {
  // A failed load is kept too: later calls do not try again.
  static const Rc4Provider made;
  return made;
}

Rc4::Rc4(std::string_view key, const Rc4Provider& provider) {
  const std::size_t length = std::min<std::size_t>(key.size(), s_.size());
  if (provider.cipher() != nullptr && length > 0) {
    std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree> context(EVP_CIPHER_CTX_new());
    // The key length is set before the key, as RC4 takes any length.
    unsigned int keyLength = static_cast<unsigned int>(length);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_KEYLEN, &keyLength), OSSL_PARAM_END};
    // The cipher is chosen first and keyed last. With its length unset, a 5-byte key would be read
    // as RC4's default 16 bytes, past its end.
    if (context &&
        EVP_CipherInit_ex2(context.get(), provider.cipher(), nullptr, nullptr, 1, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_params(context.get(), params) == 1 &&
        EVP_CIPHER_CTX_get_key_length(context.get()) == static_cast<int>(length) &&
        EVP_CipherInit_ex2(context.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr, 1, nullptr) == 1) {
      openssl_ = std::move(context);
      return;
    }
    ERR_clear_error();
  }
  startOwnLoop(key.substr(0, length));
}

void Rc4::startOwnLoop(std::string_view key) {
  for (std::size_t n = 0; n < s_.size(); ++n) s_[n] = static_cast<std::uint32_t>(n);
  if (key.empty()) return;
  std::uint32_t j = 0;
  for (std::size_t n = 0; n < s_.size(); ++n) {
    // Key bytes repeat over the 256 cells. With key bytes 1, 2, 3, j goes to 1, then to 3, as the
    // first swap left 0 in cell 1.
    j = (j + s_[n] + static_cast<std::uint8_t>(key[n % key.size()])) & 0xFF;
    std::swap(s_[n], s_[j]);
  }
}

bool Rc4::process(std::uint8_t* data, std::size_t size) {
  if (!openssl_) {
    processOwnLoop(data, size);
    return true;
  }
  while (size > 0) {
    // OpenSSL takes an int length, so 3 GiB goes in three full calls and one of 3 bytes.
    const int piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX / 2));
    int done = 0;
    if (EVP_CipherUpdate(openssl_.get(), data, &done, data, piece) != 1 || done != piece) {
      return false;
    }
    data += piece;
    size -= static_cast<std::size_t>(piece);
  }
  return true;
}

void Rc4::processOwnLoop(std::uint8_t* data, std::size_t size) {
  // Local copies let the compiler keep the indexes in registers.
  std::uint32_t i = i_;
  std::uint32_t j = j_;
  for (std::size_t n = 0; n < size; ++n) {
    i = (i + 1) & 0xFF;
    // Both cells are read before the swap; their sum picks the key stream byte.
    const std::uint32_t si = s_[i];
    j = (j + si) & 0xFF;
    const std::uint32_t sj = s_[j];
    s_[i] = sj;
    s_[j] = si;
    data[n] ^= static_cast<std::uint8_t>(s_[(si + sj) & 0xFF]);
  }
  // After 10 bytes i_ is 10, so the next call starts at cell 11.
  i_ = i;
  j_ = j;
}

}  // namespace nb
