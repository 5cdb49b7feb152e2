#pragma once
// Answer of the library list calls.

#include <optional>
#include <vector>

#include "api/models/MountItem.h"
#include "api/models/RequestRet.h"

namespace nb {

class RetMounts : public RequestRet {
 public:
  // Replaces itemlist with one record per element of "list", in order; a
  // "list" that is missing or no array leaves nothing.
  void setValueWithJson(const JsonValue& json) override;

  // Nothing unless a 200 answer with a "list" array came back. The catalogue
  // refresh treats nothing as a failed fetch; other callers as no library.
  std::optional<std::vector<MountItem>> itemlist;
};

}  // namespace nb
