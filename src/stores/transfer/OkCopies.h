#pragma once
// The verified copies "down_<hash>_ok" that downloads leave in the transfer
// cache when some record of their content could not be completed. Such a
// copy serves the unfinished download records of its content; once none is
// left it is only disk space, and it goes.

#include <string>

namespace nb {

class TransPortDB;

// The content hash a transfer cache entry name keeps a verified copy of, or
// "" when the name is no such copy.
std::string okCopyHash(const std::string& name);
// Deletes the copy of `filehash` in the folder `transCache` when no
// unfinished download record of that content is left in `store`.
void dropUnneededOkCopy(TransPortDB& store, const std::string& transCache,
                        const std::string& filehash);
// The same for every copy in the folder.
void dropUnneededOkCopies(TransPortDB& store, const std::string& transCache);

}  // namespace nb
