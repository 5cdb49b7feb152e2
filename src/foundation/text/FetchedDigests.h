#pragma once
// The digests the client hashes with, looked up in OpenSSL once per process.
// Handed the built-in names (EVP_sha1() and the like), OpenSSL looks the
// implementation up again at every start of a digest, and a short text or a
// small file paid more for that look-up than for the hashing.

#include <openssl/types.h>

namespace nb {

const EVP_MD* fetchedSha1();
const EVP_MD* fetchedSha256();
const EVP_MD* fetchedMd5();

}  // namespace nb
