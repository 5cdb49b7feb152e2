#pragma once
// The server's error codes (nErrorCode of an answer) that the sync engine
// acts on, named for what each means to the engine. One place for them, so
// that two readings of the same number cannot drift apart.

#include <cstdint>

namespace nb::ServerError {

// The access token was refused even after the web API client's own
// refreshes: only a new token from the session helps.
inline constexpr int64_t kTokenUnknown = 40101;
inline constexpr int64_t kTokenExpired = 40102;
// The server refuses the change to this member.
inline constexpr int64_t kRefused = 40310;
// The server has no entry at the path.
inline constexpr int64_t kEntryGone = 40402;
// The entry is out of this member's reach: as good as gone for it.
inline constexpr int64_t kOutOfReach = 40003;
// The server has no folder to take the item.
inline constexpr int64_t kNoParent = 40403;
// The server holds another item at the new name.
inline constexpr int64_t kNameTaken = 40901;

inline constexpr bool isTokenRefused(int64_t code) {
  return code == kTokenUnknown || code == kTokenExpired;
}
// Gone, or out of reach: either way the member no longer has the entry.
inline constexpr bool isEntryLost(int64_t code) {
  return code == kEntryGone || code == kOutOfReach;
}

}  // namespace nb::ServerError
