// Digests and checksums of StringHelpers.h.

#include <array>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "foundation/text/FetchedDigests.h"
#include "foundation/text/HexText.h"
#include "foundation/text/StringHelpers.h"

namespace nb {

namespace {

std::string digest(std::string_view bytes, const EVP_MD* md) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

struct FreeDigestContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// H(parts...) into `out`; false when the digest failed.
bool digestOf(EVP_MD_CTX* context, const EVP_MD* md, std::string_view first,
              std::string_view second, std::array<unsigned char, EVP_MAX_MD_SIZE>& out,
              unsigned int& len) {
  return EVP_DigestInit_ex2(context, md, nullptr) == 1 &&
         EVP_DigestUpdate(context, first.data(), first.size()) == 1 &&
         EVP_DigestUpdate(context, second.data(), second.size()) == 1 &&
         EVP_DigestFinal_ex(context, out.data(), &len) == 1;
}

// HMAC as RFC 2104 defines it: H((K ^ opad) || H((K ^ ipad) || text)), with
// a key longer than the digest's block hashed first. OpenSSL's one-call HMAC
// looked the MAC and its digest up by name at every call, which cost more
// than hashing the short text a request signs.
std::string hmacWith(const EVP_MD* md, std::string_view text, std::string_view key) {
  if (md == nullptr) return {};
  const std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context(EVP_MD_CTX_new());
  const int block = EVP_MD_get_block_size(md);
  if (!context || block <= 0) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  std::string padded(key);
  if (padded.size() > static_cast<std::size_t>(block)) {
    if (!digestOf(context.get(), md, key, {}, out, len)) return {};
    padded.assign(reinterpret_cast<const char*>(out.data()), len);
  }
  padded.resize(static_cast<std::size_t>(block), '\0');
  std::string inner(padded);
  for (char& c : inner) c = static_cast<char>(c ^ 0x36);
  if (!digestOf(context.get(), md, inner, text, out, len)) return {};
  const std::string innerDigest(reinterpret_cast<const char*>(out.data()), len);
  std::string outer(std::move(padded));
  for (char& c : outer) c = static_cast<char>(c ^ 0x5c);
  if (!digestOf(context.get(), md, outer, innerDigest, out, len)) return {};
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

using CrcTable = std::array<uint32_t, 256>;

CrcTable makeCrcTable(uint32_t polynomial) {
  CrcTable table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) {
      r = (r >> 1) ^ ((r & 1U) != 0 ? polynomial : 0U);
    }
    table[i] = r;
  }
  return table;
}

constexpr uint32_t kStandardSeed = 0xFFFFFFFFU;
constexpr uint32_t kStandardPolynomial = 0xEDB88320U;

}  // namespace

std::string md5_raw(std::string_view bytes) { return digest(bytes, fetchedMd5()); }

std::string md5Data2String(std::string_view bytes) { return hexText(md5_raw(bytes)); }

std::string md5HexDigest(std::string_view text) { return md5Data2String(text); }

std::string sha1HexDigest(std::string_view bytes) {
  return hexText(digest(bytes, fetchedSha1()));
}

std::string hmac_sha1(std::string_view text, std::string_view key) {
  return hmacWith(fetchedSha1(), text, key);
}

std::string hmacSha256Hex(std::string_view text, std::string_view key) {
  return hexText(hmacWith(fetchedSha256(), text, key));
}

uint32_t crc32WithSeed(std::string_view bytes, uint32_t seed, uint32_t polynomial) {
  if (seed == kStandardSeed && polynomial == kStandardPolynomial) {
    return crc32(bytes);
  }
  // The standard parameters went to the fast crc32; other polynomials are rare
  // enough that building their table per call (2 KiB of shifts) is cheaper
  // than guarding a shared cache.
  const CrcTable table = makeCrcTable(polynomial);
  uint32_t reg = seed;
  for (unsigned char b : bytes) {
    reg = (reg >> 8) ^ table[(reg ^ b) & 0xFFU];
  }
  return ~reg;
}

}  // namespace nb
