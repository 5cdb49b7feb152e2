#include "api/models/RetMounts.h"

namespace nb {

void RetMounts::setValueWithJson(const JsonValue& json) {
  // A list that is missing or no array is no answer, not an empty one: the
  // refresh deletes the store of every library the list leaves out.
  if (!json.isObject() || !json["list"].isArray()) {
    itemlist.reset();
    return;
  }
  itemlist = BaseForJosnOrObject::initAll<MountItem>(json["list"]);
}

}  // namespace nb
