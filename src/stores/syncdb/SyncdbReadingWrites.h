#pragma once
// Writes of the sync store's file rows that also read the row, each in one
// job of the store. Every file that goes up writes its content and reads
// its version time just before its create, then takes the identity the
// create answers and asks whether the row had one: as separate calls, each
// pair took the store's queue twice, and the identity's check read the
// whole row.

#include <cstdint>
#include <string>

#include "stores/syncdb/Syncdb.h"

namespace nb {

// update_filehashandfilesize, answering the row's versiontime after the
// write as getVersionTimeByWebpath reads it (0 without a row).
uint64_t updateContentReadVersionTime(Syncdb& store, const std::string& path,
                                      const std::string& filehash, uint64_t filesize);

// update_uuidhash, answering whether the row held no identity before it
// (no row at all counts as none).
bool takeUuidhash(Syncdb& store, const std::string& path, const std::string& uuidhash);

}  // namespace nb
