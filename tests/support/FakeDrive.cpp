/*
 * Keeps the state that the fake file and account endpoints read and change. An upload travels from
 * addPending, through putContent, to finishPending or finishPendingKept, which enter it into the
 * library's tree and drop it from the waiting list. Content is looked up by hash alone, so files
 * with equal bytes share one copy. One mutex guards the tables and is not recursive: a method must
 * let go of it before it calls another one that locks. Trees are changed outside that mutex,
 * through pointers that stay good because trees are not erased.
 */
#include "support/FakeDrive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include <openssl/sha.h>

#include "support/FakeStorageServer.h"

namespace nb::test {

namespace {

// The "%02x" keeps leading zeros, so byte 10 becomes "0a" and the 20 digest bytes always give 40
// characters. `pair` has room for two digits and the terminator.
std::string sha1Hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  char pair[3];
  for (const unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

}  // namespace

// The endpoints are installed in the body, once the members are ready, since a request may come in
// as soon as they are registered.
FakeDrive::FakeDrive(FakeService& api, FakeLibraryTree::Clock clock)
    : api_(api), clock_(std::move(clock)) {
  installFakeFileEndpoints(*this);
  installFakeAccountEndpoints(*this);
}

// Defined here because destroying `storage_` needs the complete FakeStorageServer, which the
// header only declares.
FakeDrive::~FakeDrive() = default;

// The reference points into a vector: another addUser may move the users and leave it dangling, so
// copy the user to keep it longer.
const FakeUser& FakeDrive::addUser(FakeUser user) {
  std::lock_guard guard(lock_);
  users_.push_back(std::move(user));
  return users_.back();
}

// The token service is called before the lock is taken. A user may hold several tokens, as earlier
// ones stay mapped.
std::string FakeDrive::signIn(const FakeUser& user) {
  const std::string token = api_.tokens().issue().accessToken;
  std::lock_guard guard(lock_);
  tokenUsers_[token] = user.memberId;
  return token;
}

std::optional<FakeUser> FakeDrive::userFor(const std::string& token) const {
  std::lock_guard guard(lock_);
  if (users_.empty()) return std::nullopt;
  const auto found = tokenUsers_.find(token);
  // A token whose member is no longer found among the users falls through to the first user as
  // well, the same as an unknown token.
  if (found != tokenUsers_.end()) {
    for (const auto& user : users_) {
      if (user.memberId == found->second) return user;
    }
  }
  return users_.front();
}

void FakeDrive::addEnterprise(FakeEnterprise enterprise) {
  std::lock_guard guard(lock_);
  enterprises_.push_back(std::move(enterprise));
}

std::vector<FakeEnterprise> FakeDrive::enterprises() const {
  std::lock_guard guard(lock_);
  return enterprises_;
}

// Adding a mountId again keeps its tree with the entries already there, but lists the library a
// second time. The id is read before `library` is moved from.
FakeLibraryTree& FakeDrive::addLibrary(FakeLibrary library) {
  std::lock_guard guard(lock_);
  auto& tree = trees_[library.mountId];
  if (!tree) tree = std::make_unique<FakeLibraryTree>(library.mountId, clock_);
  libraries_.push_back(std::move(library));
  return *tree;
}

std::vector<FakeLibrary> FakeDrive::libraries() const {
  std::lock_guard guard(lock_);
  return libraries_;
}

void FakeDrive::setLibraryProperty(int64_t mountId, std::string property) {
  std::lock_guard guard(lock_);
  for (auto& library : libraries_) {
    // Copied rather than moved, since more than one listed library may carry this id.
    if (library.mountId == mountId) library.property = property;
  }
}

// The pointer may be used after the lock is released: trees are held by unique_ptr, so growth of
// the map does not move them.
FakeLibraryTree* FakeDrive::tree(int64_t mountId) {
  std::lock_guard guard(lock_);
  const auto found = trees_.find(mountId);
  return found == trees_.end() ? nullptr : found->second.get();
}

std::string FakeDrive::contentHash(const std::string& bytes) { return sha1Hex(bytes); }

// Content put earlier stays reachable: what is in memory remains in `contents_`, and records on
// disk carry their own file and handle.
void FakeDrive::keepContentIn(std::filesystem::path folder) {
  std::filesystem::create_directories(folder);
  auto pack = folder / "contents";
  // The writer is opened first because it creates the file; the reader's open has no O_CREAT and
  // needs it to exist.
  auto fd = std::make_shared<platform::UniqueFd>(
      ::open(pack.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto reader = std::make_shared<const platform::UniqueFd>(::open(pack.c_str(), O_RDONLY | O_CLOEXEC));
  std::lock_guard guard(lock_);
  pack_ = std::move(pack);
  packFd_ = std::move(fd);
  packReader_ = std::move(reader);
  packEnd_ = 0;
}

std::string FakeDrive::putContent(const std::string& bytes) {
  std::string hash = sha1Hex(bytes);
  FakeKeptContent kept;
  std::shared_ptr<platform::UniqueFd> fd;
  {
    std::lock_guard guard(lock_);
    if (pack_.empty()) {
      contents_[hash] = bytes;
      return hash;
    }
    // Content already listed is not written again. Two threads storing the same new bytes at once
    // may both pass this check; each then writes its own range and the later emplace changes
    // nothing.
    if (onDisk_.contains(hash)) return hash;
    // Reserves the range under the lock so that writers never overlap: with packEnd_ at 100, 5
    // bytes get offset 100 and the next content starts at 105.
    kept = FakeKeptContent{pack_, packEnd_, bytes.size(), packReader_};
    packEnd_ += bytes.size();
    // The shared copy keeps the descriptor open for this write even if keepContentIn switches to
    // another pack meanwhile.
    fd = packFd_;
  }
  // Written at its place (outside the lock) and listed once whole: a
  // reader never sees part of it.
  for (std::uint64_t done = 0; done < bytes.size();) {
    // pwrite takes its own offset, so parallel writers share no file position. It may write less
    // than asked, hence the loop.
    const ssize_t wrote = ::pwrite(fd->get(), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(kept.offset + done));
    // The hash is returned but not listed, so hasContent answers false for it.
    if (wrote <= 0) return hash;
    done += static_cast<std::uint64_t>(wrote);
  }
  std::lock_guard guard(lock_);
  onDisk_.emplace(hash, std::move(kept));
  return hash;
}

// Looks in memory first, then on disk. The record is copied under the lock and the bytes are read
// outside it, so a large read does not hold up other calls.
std::optional<std::string> FakeDrive::content(const std::string& filehash) const {
  FakeKeptContent kept;
  {
    std::lock_guard guard(lock_);
    if (const auto found = contents_.find(filehash); found != contents_.end()) return found->second;
    const auto found = onDisk_.find(filehash);
    if (found == onDisk_.end()) return std::nullopt;
    kept = found->second;
  }
  std::string bytes(kept.size, '\0');
  for (std::uint64_t done = 0; done < kept.size;) {
    const ssize_t got = ::pread(kept.handle->get(), bytes.data() + done, kept.size - done,
                                static_cast<off_t>(kept.offset + done));
    // An error or an early end of file gives nothing rather than a shortened content.
    if (got <= 0) return std::nullopt;
    done += static_cast<std::uint64_t>(got);
  }
  return bytes;
}

std::optional<std::uint64_t> FakeDrive::contentSize(const std::string& filehash) const {
  std::lock_guard guard(lock_);
  if (const auto found = contents_.find(filehash); found != contents_.end()) {
    return found->second.size();
  }
  if (const auto kept = onDisk_.find(filehash); kept != onDisk_.end()) return kept->second.size;
  return std::nullopt;
}

// Content held in memory gives nothing here, though hasContent is true for it; callers then need
// content().
std::optional<FakeKeptContent> FakeDrive::contentFile(const std::string& filehash) const {
  std::lock_guard guard(lock_);
  const auto kept = onDisk_.find(filehash);
  if (kept == onDisk_.end()) return std::nullopt;
  return kept->second;
}

bool FakeDrive::hasContent(const std::string& filehash) const {
  std::lock_guard guard(lock_);
  return contents_.contains(filehash) || onDisk_.contains(filehash);
}

// The tree is not null here, as tryPutFile adds an unknown library. The entry is looked up in a
// second step, so it must still be at `path` by then.
FakeEntry FakeDrive::putFile(int64_t mountId, const std::string& path, const std::string& bytes,
                             const FakeMember& by) {
  tryPutFile(mountId, path, bytes, by);
  return tree(mountId)->find(path).value();
}

FakeTreeError FakeDrive::tryPutFile(int64_t mountId, const std::string& path,
                                    const std::string& bytes, const FakeMember& by) {
  FakeLibraryTree* library = tree(mountId);
  if (library == nullptr) library = &addLibrary(FakeLibrary{.mountId = mountId});
  const std::string parent = FakeLibraryTree::normalize(path);
  // For "docs/a.txt" the last slash is at 4, so the folder "docs" is added; a name without a slash
  // lies at the root and needs none.
  if (const auto slash = parent.rfind('/'); slash != std::string::npos) {
    library->addFolder(parent.substr(0, slash), by);
  }
  // The content is stored before the tree decides, so it stays even when the tree refuses the
  // entry.
  return library->putFile(path, putContent(bytes), bytes.size(), by);
}

FakeStorageServer& FakeDrive::addStorageServer(bool https) {
  // Built before locking, so the server's constructor can call the drive without a deadlock.
  auto server = std::make_unique<FakeStorageServer>(*this, https);
  std::lock_guard guard(lock_);
  storage_.push_back(std::move(server));
  return *storage_.back();
}

void FakeDrive::setDownloadUrlSource(DownloadUrlSource source) {
  std::lock_guard guard(lock_);
  downloadUrlSource_ = std::move(source);
}

std::vector<std::string> FakeDrive::downloadUrls(const std::string& filehash) const {
  DownloadUrlSource source;
  {
    std::lock_guard guard(lock_);
    source = downloadUrlSource_;
  }
  // Called on a copy and outside the lock, so a test's source may itself call the drive. An empty
  // list from it is the answer; there is no fallback to the servers.
  if (source) return source(filehash);
  std::vector<std::string> urls;
  for (const auto* server : storageServers()) urls.push_back(server->downloadUrl(filehash));
  return urls;
}

std::vector<FakeStorageServer*> FakeDrive::storageServers() const {
  std::lock_guard guard(lock_);
  std::vector<FakeStorageServer*> servers;
  for (const auto& server : storage_) servers.push_back(server.get());
  return servers;
}

// An upload with the same pair of hashes replaces the one waiting.
void FakeDrive::addPending(FakePendingUpload upload) {
  std::lock_guard guard(lock_);
  auto key = std::make_pair(upload.hash, upload.filehash);
  pending_[std::move(key)] = std::move(upload);
}

std::optional<FakePendingUpload> FakeDrive::pending(const std::string& hash,
                                                    const std::string& filehash) const {
  std::lock_guard guard(lock_);
  const auto found = pending_.find({hash, filehash});
  if (found == pending_.end()) return std::nullopt;
  return found->second;
}

// The content hash is computed from the bytes received, so bytes that differ from those announced
// match no waiting upload and are not stored.
bool FakeDrive::finishPending(const std::string& hash, const std::string& bytes) {
  const std::string filehash = contentHash(bytes);
  if (!pending(hash, filehash)) return false;
  putContent(bytes);
  return finishPendingKept(hash, filehash);
}

// Does not check that the content is there: putContent must come first. Size and dates are those
// announced with the upload.
bool FakeDrive::finishPendingKept(const std::string& hash, const std::string& filehash) {
  const auto upload = pending(hash, filehash);
  FakeLibraryTree* library = upload ? tree(upload->mountId) : nullptr;
  if (library == nullptr) return false;
  const FakeTreeError result =
      library->putFile(upload->fullpath, upload->filehash, upload->filesize, upload->by,
                       upload->createDateline, upload->lastDateline);
  // A refused upload stays in the list, so it can be finished later once the tree accepts it.
  if (result != FakeTreeError::None) return false;
  std::lock_guard guard(lock_);
  pending_.erase({hash, filehash});
  return true;
}

void FakeDrive::setTemplates(int entId, nlohmann::json templates) {
  std::lock_guard guard(lock_);
  templates_[entId] = std::move(templates);
}

// Answers under the id text as it was sent. With templates for 1 only, "1,9,x" gives just "1": 9
// is not found and "x" makes stoi throw.
nlohmann::json FakeDrive::templates(const std::string& entIds) const {
  std::lock_guard guard(lock_);
  nlohmann::json answer = nlohmann::json::object();
  std::stringstream ids(entIds);
  std::string id;
  while (std::getline(ids, id, ',')) {
    try {
      const auto found = templates_.find(std::stoi(id));
      if (found != templates_.end()) answer[id] = found->second;
    } catch (const std::exception&) {
      // Not a number: the service skips it.
    }
  }
  return answer;
}

void FakeDrive::setSettings(nlohmann::json list) {
  std::lock_guard guard(lock_);
  settings_ = std::move(list);
}

void FakeDrive::setHotFiles(nlohmann::json list) {
  std::lock_guard guard(lock_);
  hotFiles_ = std::move(list);
}

void FakeDrive::setFavoriteFiles(nlohmann::json list) {
  std::lock_guard guard(lock_);
  favoriteFiles_ = std::move(list);
}

// Kept as text and not parsed, so a test can have malformed JSON answered too.
void FakeDrive::setShortcuts(std::string rawJson) {
  std::lock_guard guard(lock_);
  shortcuts_ = std::move(rawJson);
}

nlohmann::json FakeDrive::settings() const {
  std::lock_guard guard(lock_);
  return settings_;
}

nlohmann::json FakeDrive::hotFiles() const {
  std::lock_guard guard(lock_);
  return hotFiles_;
}

nlohmann::json FakeDrive::favoriteFiles() const {
  std::lock_guard guard(lock_);
  return favoriteFiles_;
}

std::string FakeDrive::shortcuts() const {
  std::lock_guard guard(lock_);
  return shortcuts_;
}

std::vector<std::string> FakeDrive::devices() const {
  std::lock_guard guard(lock_);
  return devices_;
}

std::vector<std::pair<std::string, std::string>> FakeDrive::favoriteNames() const {
  std::lock_guard guard(lock_);
  return favoriteNames_;
}

void FakeDrive::recordDevice(std::string device) {
  std::lock_guard guard(lock_);
  devices_.push_back(std::move(device));
}

void FakeDrive::recordFavoriteName(std::string type, std::string name) {
  std::lock_guard guard(lock_);
  favoriteNames_.emplace_back(std::move(type), std::move(name));
}

}  // namespace nb::test
