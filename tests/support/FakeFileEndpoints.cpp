// The file endpoints of the fake service, over the drive's library trees.
// Each checks the names and order of its parameters (optional ones may be
// left out, nothing else may be added) before it acts.

#include <charconv>
#include <functional>

#include "support/FakeDrive.h"
#include "support/FakeStorageServer.h"

namespace nb::test {

namespace {

// Answered with HTTP 400 before the library or the caller is looked up, so a wrong parameter list
// hides any later error.
constexpr int kBadOrder = 40006;

// One place in an expected list: a required name must stand there, an optional one may be skipped
// but not moved.
struct Param {
  const char* name;
  bool optional = false;
};
using Order = std::vector<Param>;

const Order kNormal = {{"token"}, {"mount_id"}, {"fullpath"}, {"machine"}};

// Puts the endpoint's own parameters between the common four and the closing sign: {{"newname"}}
// becomes token, mount_id, fullpath, machine, newname, sign.
Order normalThen(std::initializer_list<Param> rest) {
  Order order = kNormal;
  order.insert(order.end(), rest);
  order.push_back({"sign"});
  return order;
}

// Walks the expected list with one cursor into the sent names and moves it on a match. With token,
// mount_id, fullpath, machine, last_dateline, sign sent to create_folder, the absent
// create_dateline is passed over as optional and the cursor ends at 6, the number sent. An
// unexpected name stops the cursor, so the next required name fails.
bool inOrder(const FakeCall& call, const Order& order) {
  const auto names = call.paramNames();
  std::size_t at = 0;
  for (const auto& param : order) {
    if (at < names.size() && names[at] == param.name) {
      ++at;
    } else if (!param.optional) {
      return false;
    }
  }
  // Catches names left over after the last expected one, such as a second sign.
  return at == names.size();
}

// Gives 0 for absent text, text that does not begin with a number and values out of range, and
// ignores what follows the digits: "12ab" is 12. Callers cannot tell these cases from a real 0.
int64_t integer(const std::optional<std::string>& text) {
  int64_t value = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

// Takes the code from the tree and chooses the HTTP status here. Call it with a real error: None
// would fall into the default and be answered as a bad name.
FakeReply treeError(FakeTreeError error) {
  const int code = FakeLibraryTree::errorCode(error);
  switch (error) {
    case FakeTreeError::NotFound:
    case FakeTreeError::NoParent: return FakeReply::error(404, code, "not found");
    case FakeTreeError::Exists: return FakeReply::error(409, code, "exists");
    case FakeTreeError::Locked: return FakeReply::error(403, code, "locked");
    case FakeTreeError::Refused: return FakeReply::error(403, code, "no permission");
    default: return FakeReply::error(400, code, "bad name");
  }
}

FakeReply done(FakeTreeError error) {
  return error == FakeTreeError::None ? FakeReply::json(nlohmann::json::object()) : treeError(error);
}

using TreeAction =
    std::function<FakeReply(FakeLibraryTree&, const FakeMember&, const std::string& path)>;

// Checks the order, finds the library and the caller, then acts.
FakeReply onTree(FakeDrive& drive, const FakeCall& call, const Order& order,
                 const TreeAction& action) {
  if (!inOrder(call, order)) return FakeReply::error(400, kBadOrder, "parameters out of order");
  FakeLibraryTree* tree = drive.tree(integer(call.param("mount_id")));
  if (tree == nullptr) return FakeReply::error(404, FakeDrive::kNoLibrary, "no such library");
  // A token that yields no user does not end the call here: the action runs with a default
  // FakeMember, and the checks made with that member decide.
  const auto user = drive.userFor(call.param("token").value_or(""));
  // The action runs before this returns, so the lambdas may capture the call by reference. A
  // missing fullpath reaches them as the normalized empty text, which get_url_by_filehash and
  // recover ignore.
  return action(*tree, user ? user->member() : FakeMember{},
                FakeLibraryTree::normalize(call.param("fullpath").value_or("")));
}

nlohmann::json downloadUrls(FakeDrive& drive, const std::string& filehash) {
  nlohmann::json urls = nlohmann::json::array();
  for (const auto& url : drive.downloadUrls(filehash)) urls.push_back(url);
  return urls;
}

nlohmann::json entryList(const std::vector<FakeEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) list.push_back(entry.toJson(1));
  return list;
}

// Exactly 40 lowercase hex digits pass; capitals and empty text do not.
bool isContentHash(const std::string& text) {
  return text.size() == 40 &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Checks the input, then the rights, then what stands at the path, and ends in one of two ways.
// Content the drive already has becomes a file at once, answered with state 1. Otherwise a hash is
// reserved, the upload is noted as pending and state 0 names the servers to send to.
FakeReply createFile(FakeDrive& drive, const FakeCall& call, FakeLibraryTree& tree,
                     const FakeMember& by, const std::string& path) {
  const std::string filehash = call.param("filehash").value_or("");
  const std::string sizeText = call.param("filesize").value_or("");
  uint64_t filesize = 0;
  // The number must fill the text: "12x" stops early, while an empty text, "-1" or a value beyond
  // 64 bits gives an error.
  const auto [end, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), filesize);
  if (!isContentHash(filehash) || error != std::errc() || end != sizeText.data() + sizeText.size()) {
    return FakeReply::error(400, FakeDrive::kBadParameter, "bad filehash or filesize");
  }
  if (path.empty()) return treeError(FakeTreeError::BadName);
  // "a/b/c.txt" has the parent "a/b"; a name without a slash has the empty parent, which stands
  // for the top of the library.
  const auto slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
  // A new version needs the right to write the file, a new file the right
  // to upload into its folder.
  if (const auto refused = tree.find(path) ? tree.checkRight(path, "file_write", by)
                                           : tree.checkRight(parent, "file_upload", by);
      refused != FakeTreeError::None) {
    return treeError(refused);
  }
  // Runs after the rights check, so a caller without the right learns that rather than what stands
  // here. A folder blocks the name; a file may get a new version.
  if (const auto existing = tree.find(path); existing && existing->dir) {
    return treeError(FakeTreeError::Exists);
  } else if (existing && existing->lock != 0 && existing->lockMemberId != by.id) {
    // A new version of a file another member locked is refused before
    // anything is sent.
    return treeError(FakeTreeError::Locked);
  }
  // Missing folders are not created on the way, and a file in the parent's place counts as no
  // parent.
  if (!parent.empty()) {
    if (const auto folder = tree.find(parent); !folder || !folder->dir) {
      return treeError(FakeTreeError::NoParent);
    }
  }
  const auto createDateline = static_cast<uint64_t>(integer(call.param("create_dateline")));
  const auto lastDateline = static_cast<uint64_t>(integer(call.param("last_dateline")));
  // Holds what both outcomes share. The later update() calls add to it, and the pending one
  // replaces the empty cache_uploads.
  nlohmann::json answer = {{"filehash", filehash}, {"filesize", filesize},
                           {"cache_uploads", nlohmann::json::array()}};
  if (drive.hasContent(filehash)) {
    if (const auto put = tree.putFile(path, filehash, filesize, by, createDateline, lastDateline);
        put != FakeTreeError::None) {
      return treeError(put);
    }
    // Read back after the put, because the answer carries the hash and last_dateline that the tree
    // now holds.
    const FakeEntry entry = tree.find(path).value();
    answer.update({{"state", 1}, {"hash", entry.hash}, {"storage_point", ""},
                   {"last_dateline", entry.lastDateline}, {"uploads", nlohmann::json::array()}});
    return FakeReply::json(answer);
  }
  const auto servers = drive.storageServers();
  const std::string hash = tree.reserveHash(path);
  // Keeps path, size, dates and member together with the reserved hash, because the file is not
  // put into the tree in this branch.
  drive.addPending(FakePendingUpload{hash, tree.mountId(), path, filehash, filesize,
                                     createDateline, lastDateline, by});
  nlohmann::json uploads = nlohmann::json::array();
  nlohmann::json cacheUploads = nlohmann::json::array();
  for (const auto* server : servers) {
    (server->isCache() ? cacheUploads : uploads).push_back(server->uploadRecord());
  }
  // storage_point comes from the first server, cache or not, and is empty when there is none.
  // last_dateline repeats the request's value, 0 if it was left out.
  answer.update({{"state", 0}, {"hash", hash},
                 {"storage_point", servers.empty() ? "" : servers.front()->storagePoint()},
                 {"last_dateline", lastDateline}, {"uploads", uploads},
                 {"cache_uploads", cacheUploads}});
  return FakeReply::json(answer);
}

// The handlers keep a reference to the drive, so it must outlive them.
void installCreateAndRead(FakeDrive& drive) {
  FakeService& api = drive.api();
  api.on("POST", "/2/file/create_folder", [&drive](const FakeCall& call) {
    return onTree(drive, call, normalThen({{"create_dateline", true}, {"last_dateline", true}}),
                  [&call](FakeLibraryTree& tree, const FakeMember& by, const std::string& path) {
      const auto slash = path.rfind('/');
      // The upload right is asked only for a new name; for an existing path addFolder alone
      // decides the answer.
      if (const auto refused =
              tree.find(path) ? FakeTreeError::None
                              : tree.checkRight(slash == std::string::npos ? "" : path.substr(0, slash),
                                                "file_upload", by);
          refused != FakeTreeError::None) {
        return treeError(refused);
      }
      const auto error = tree.addFolder(path, by, integer(call.param("create_dateline")),
                                        integer(call.param("last_dateline")));
      if (error != FakeTreeError::None) return treeError(error);
      const FakeEntry entry = tree.find(path).value();
      // Has the same fields as the answer of create_file, with empty file values, so a client can
      // read both alike.
      return FakeReply::json({{"state", 1}, {"hash", entry.hash}, {"filehash", ""},
                              {"storage_point", ""}, {"filesize", 0},
                              {"last_dateline", entry.lastDateline},
                              {"uploads", nlohmann::json::array()},
                              {"cache_uploads", nlohmann::json::array()}});
    });
  });
  // The client signs before it appends filehash and filesize.
  api.on("POST", "/2/file/create_file", [&drive](const FakeCall& call) {
    return onTree(drive, call,
                  normalThen({{"dateline"}, {"create_dateline", true}, {"last_dateline", true},
                              {"filehash"}, {"filesize"}}),
                  [&](FakeLibraryTree& tree, const FakeMember& by, const std::string& path) {
                    return createFile(drive, call, tree, by, path);
                  });
  }, FakeEndpointRules{.unsignedParams = {"filehash", "filesize"}});
  api.on("POST", "/2/file/info", [&drive](const FakeCall& call) {
    return onTree(drive, call, normalThen({{"hid", true}, {"stat", true}}),
                  [](FakeLibraryTree& tree, const FakeMember&, const std::string& path) {
      const auto entry = tree.find(path);
      return entry ? FakeReply::json(entry->toJson(1)) : treeError(FakeTreeError::NotFound);
    });
  });
  api.on("GET", "/2/file/open", [&drive](const FakeCall& call) {
    return onTree(drive, call, normalThen({{"hid", true}}),
                  [&drive](FakeLibraryTree& tree, const FakeMember&, const std::string& path) {
      const auto entry = tree.find(path);
      // A folder has no content to open, so it is answered like a missing path.
      if (!entry || entry->dir) return treeError(FakeTreeError::NotFound);
      return FakeReply::json({{"filehash", entry->filehash}, {"hash", entry->hash},
                              {"filesize", entry->filesize}, {"dateline", entry->lastDateline},
                              {"lock", entry->lock}, {"lock_member_id", entry->lockMemberId},
                              {"uris", downloadUrls(drive, entry->filehash)}});
    });
  });
  api.on("POST", "/1/file/get_url_by_filehash", [&drive](const FakeCall& call) {
    // Content is found by its hash, so fullpath may be left out and machine has no place. onTree
    // still requires the library to exist.
    const Order order = {{"token"}, {"mount_id"}, {"filehash"}, {"hash", true},
                         {"fullpath", true}, {"stat"}, {"sign"}};
    return onTree(drive, call, order,
                  [&](FakeLibraryTree&, const FakeMember&, const std::string&) {
      // Only its size: content kept on disk is not read for it.
      const auto size = drive.contentSize(call.param("filehash").value_or(""));
      // Tests whether a size exists, not its value: empty content has size 0 and is still found.
      if (!size) return treeError(FakeTreeError::NotFound);
      return FakeReply::json({{"filesize", *size},
                              {"urls", downloadUrls(drive, call.param("filehash").value_or(""))}});
    });
  });
}

// del, rename and move check rights here before they touch the tree; lock, recover and revert hand
// the member straight to it.
void installEdits(FakeDrive& drive) {
  FakeService& api = drive.api();
  api.on("POST", "/1/file/del", [&drive](const FakeCall& call) {
    return onTree(drive, call, normalThen({}),
                  [](FakeLibraryTree& tree, const FakeMember& by, const std::string& path) {
      if (const auto refused = tree.checkRight(path, "file_delete", by);
          refused != FakeTreeError::None) {
        return treeError(refused);
      }
      return done(tree.remove(path, by));
    });
  });
  api.on("POST", "/1/file/rename", [&drive](const FakeCall& call) {
    return onTree(drive, call, normalThen({{"newname"}}),
                  [&call](FakeLibraryTree& tree, const FakeMember& by, const std::string& path) {
      if (const auto refused = tree.checkRight(path, "file_write", by);
          refused != FakeTreeError::None) {
        return treeError(refused);
      }
      return done(tree.rename(path, call.param("newname").value_or(""), by));
    });
  });
  api.on("POST", "/1/file/move", [&drive](const FakeCall& call) {
    return onTree(drive, call, normalThen({{"target_mount_id"}, {"target_fullpath"}}),
                  [&call](FakeLibraryTree& tree, const FakeMember& by, const std::string& path) {
      if (call.param("target_mount_id") != call.param("mount_id")) {
        return FakeReply::error(400, FakeDrive::kBadParameter, "moves stay in their library");
      }
      // The item leaves its folder and comes into another.
      const std::string target = call.param("target_fullpath").value_or("");
      // Both rights are looked up first and the first refusal in the list is answered: without
      // either right, the error is the one for file_delete.
      for (const auto refused : {tree.checkRight(path, "file_delete", by),
                                 tree.checkRight(target, "file_upload", by)}) {
        if (refused != FakeTreeError::None) return treeError(refused);
      }
      return done(tree.move(path, target, by));
    });
  });
  api.on("POST", "/1/file/lock", [&drive](const FakeCall& call) {
    return onTree(drive, call, normalThen({{"lock"}}),
                  [&call](FakeLibraryTree& tree, const FakeMember& by, const std::string& path) {
      const std::string act = call.param("lock").value_or("");
      // Needed because the comparison below would take any other word for unlock.
      if (act != "lock" && act != "unlock") {
        return FakeReply::error(400, FakeDrive::kBadParameter, "lock or unlock");
      }
      return done(tree.lock(path, act == "lock", by));
    });
  });
  api.on("POST", "/1/file/recover", [&drive](const FakeCall& call) {
    const Order order = {{"token"}, {"mount_id"}, {"fullpaths"}, {"machine"}, {"sign"}};
    return onTree(drive, call, order,
                  [&call](FakeLibraryTree& tree, const FakeMember& by, const std::string&) {
      std::vector<std::string> paths;
      std::string all = call.param("fullpaths").value_or("");
      // Splits at each bar and stops after the piece that has none behind it. "a|b" gives "a" from
      // 0 to 1, then "b" from 2 to the end. Empty text gives one empty path, and "a||b" keeps the
      // empty middle.
      for (std::size_t start = 0, bar = 0; bar != std::string::npos; start = bar + 1) {
        bar = all.find('|', start);
        paths.push_back(all.substr(start, bar == std::string::npos ? bar : bar - start));
      }
      return FakeReply::json({{"list", entryList(tree.recover(paths, by))}});
    });
  });
  api.on("POST", "/2/file/revert", [&drive](const FakeCall& call) {
    return onTree(drive, call, normalThen({{"hid"}}),
                  [&call](FakeLibraryTree& tree, const FakeMember& by, const std::string& path) {
      const auto error = tree.revert(path, call.param("hid").value_or(""), by);
      if (error != FakeTreeError::None) return treeError(error);
      return FakeReply::json(tree.find(path).value().toJson(1));
    });
  });
}

void installListings(FakeDrive& drive) {
  FakeService& api = drive.api();
  api.on("POST", "/1/file/ls", [&drive](const FakeCall& call) {
    const Order order = normalThen({{"start"}, {"size"}, {"message_id", true}, {"dialog_id", true}});
    return onTree(drive, call, order,
                  [&call](FakeLibraryTree& tree, const FakeMember&, const std::string& path) {
      auto children = tree.list(path);
      if (!children) return treeError(FakeTreeError::NotFound);
      const auto start = static_cast<std::size_t>(integer(call.param("start")));
      const auto size = static_cast<std::size_t>(integer(call.param("size")));
      // Cuts the page in place: five children with start 3 and size 10 leave two. The min keeps a
      // start past the end from running beyond the list, which then comes out empty.
      children->erase(children->begin(), children->begin() + std::min(start, children->size()));
      // Resizes only downwards, since growing would pad the page with default entries.
      if (children->size() > size) children->resize(size);
      return FakeReply::json({{"list", entryList(*children)}});
    });
  });
  api.on("POST", "/1/file/compare", [&drive](const FakeCall& call) {
    const Order order = normalThen({{"dateline"}, {"id"}, {"init", true}});
    return onTree(drive, call, order,
                  [&call](FakeLibraryTree& tree, const FakeMember&, const std::string& path) {
      const auto page = tree.feed(path, integer(call.param("dateline")), integer(call.param("id")));
      if (!page) return treeError(FakeTreeError::NotFound);
      nlohmann::json list = nlohmann::json::array();
      for (const auto& change : page->changes) {
        // Passes the change's own cmd and target path, where the other endpoints pass 1.
        list.push_back(change.entry.toJson(change.cmd, change.fullpathTo));
      }
      // sc is made from the id: 42 gives "sc-42".
      return FakeReply::json({{"version", 1}, {"dateline", page->dateline}, {"id", page->id},
                              {"sc", "sc-" + std::to_string(page->id)}, {"list", list}});
    });
  });
}

}  // namespace

void installFakeFileEndpoints(FakeDrive& drive) {
  installCreateAndRead(drive);
  installEdits(drive);
  installListings(drive);
}

}  // namespace nb::test
