/*
 * Fetches a digest at its first use into a function-local static, which C++ initialises once even
 * when threads race. The static keeps ownership, so callers must not free the pointer.
 */
#include "foundation/text/FetchedDigests.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace nb {

namespace {

struct FreeDigest {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
using FetchedDigest = std::unique_ptr<EVP_MD, FreeDigest>;

// Where the look-up fails the built-in name still works, only slower.
const EVP_MD* fetchedOr(const FetchedDigest& fetched, const EVP_MD* builtIn) {
  return fetched ? fetched.get() : builtIn;
}

FetchedDigest fetch(const char* name) {
  FetchedDigest md(EVP_MD_fetch(nullptr, name, nullptr));
  // A failed fetch leaves entries in the thread's OpenSSL error queue, where later code could take
  // them for its own failure.
  if (!md) ERR_clear_error();
  return md;
}

}  // namespace

const EVP_MD* fetchedSha1() {
  static const FetchedDigest md = fetch("SHA1");
  return fetchedOr(md, EVP_sha1());
}

const EVP_MD* fetchedSha256() {
  static const FetchedDigest md = fetch("SHA256");
  return fetchedOr(md, EVP_sha256());
}

const EVP_MD* fetchedMd5() {
  static const FetchedDigest md = fetch("MD5");
  return fetchedOr(md, EVP_md5());
}

}  // namespace nb
