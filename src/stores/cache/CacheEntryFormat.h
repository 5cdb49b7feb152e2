#pragma once
// The content cache's entry file, byte for byte as other installs write and
// read it:
//   offset  0, 16 bytes  marker 48 B6 36 60 8D DF 13 4E FE B1 D6 EB 4E 81 00 00
//   offset 16,  8 bytes  body length, unsigned little-endian
//   offset 24,  8 bytes  zero
//   offset 32            the content enciphered with RC4 under the key text's
//                        ASCII bytes (the body is as long as the content)
// A reader takes everything after byte 32 as the body and ignores the length.
// Internal to the content cache; callers serialise work on one path.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"
#include "stores/cache/Rc4.h"

namespace nb {

inline constexpr std::array<std::uint8_t, 16> kCacheMarker = {
    0x48, 0xB6, 0x36, 0x60, 0x8D, 0xDF, 0x13, 0x4E,
    0xFE, 0xB1, 0xD6, 0xEB, 0x4E, 0x81, 0x00, 0x00};
inline constexpr std::size_t kCacheHeaderSize = 32;

// Both directions write to Util::copytemppath(destination) first and move it over
// the destination only when it is complete; a failure leaves the
// destination as it was and removes the temporary file. A folder standing
// at the destination is never removed: the call fails instead.

// Writes the entry `entry` from the file `source`. False when the source
// cannot be read or the entry cannot be written.
bool writeCacheEntry(const std::string& source, const std::string& entry, const std::string& key);

enum class CacheReadResult {
  kDone,         // the target holds the content
  kFailed,       // nothing could be read or written; the target is unchanged
  kNotVerified,  // the deciphered content's SHA-1 does not occur in the entry path
};

// Produces the content of `entry` at `target`. An empty entry, or a header
// alone, gives an empty target; an entry shorter than the header or without
// the marker is a plain copy of the content and is copied unchanged. An
// enciphered entry is deciphered aside and must hash to a SHA-1 that occurs
// in the entry's path before it replaces the target.
CacheReadResult readCacheEntry(const std::string& entry, const std::string& target,
                               const std::string& key);

// A content read once for its SHA-1, enciphered on the way into an unnamed
// file (`draft`, not open when none could be made) that becomes an entry
// only through placeDraft.
struct HashedDraft {
  std::string hash;  // lower-case hex SHA-1 of the bytes read
  platform::UniqueFd draft;
};

// Hashes the file `source`; with a key, and when it is under `limit`
// bytes, the same bytes go enciphered into an unnamed file in `folder`. An entry's second read of the content (and
// the name given and taken back around its writing) would cost as much as
// the hash itself on a tree of small files. Nothing when the source cannot
// be read; without a draft when `folder` cannot hold one.
std::optional<HashedDraft> hashIntoDraft(const std::string& source, const std::string& folder,
                                         const std::string& key, std::uint64_t limit);

// Gives the draft the name `entry` (its folder made when missing); an
// existing item there is never replaced. True when the entry is there
// afterwards.
bool placeDraft(HashedDraft& draft, const std::string& entry);

// An unnamed file in `folder` for a draft, the folder made when it is
// missing; not open when none could be made.
platform::UniqueFd openDraft(const std::string& folder);

// A draft written while its content arrives, piece by piece in order, for
// content whose length is known before it arrives: the header goes out
// with the first piece. A piece that cannot be written drops the draft.
// Not thread-safe.
class DraftStream {
 public:
  DraftStream(platform::UniqueFd draft, const std::string& key, std::uint64_t length);
  DraftStream(const DraftStream&) = delete;
  DraftStream& operator=(const DraftStream&) = delete;

  bool ok() const { return draft_.ok(); }
  void append(std::string_view piece);
  // The draft for placeDraft, named by `hash`: the content's hash as it
  // arrived. Without a draft when the stream failed.
  HashedDraft end(std::string hash);

 private:
  bool writeEnciphered(std::string_view piece);

  platform::UniqueFd draft_;
  Rc4 cipher_;
  std::uint64_t length_;
  std::uint64_t written_ = 0;
  bool headed_ = false;
  std::string buffer_;
};

}  // namespace nb
