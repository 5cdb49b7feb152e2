/*
 * Runs resumable uploads and serves downloads over the fake drive's content, through handlers that
 * install() registers. init() hands out a session id, which sessions_ maps to a key in uploads_,
 * so several sessions can reach one upload and a later init finds the bytes already received. A
 * client may then fetch block checksums and send match records, which makes the upload a delta,
 * before it sends pieces in offset order. finish() takes the upload out of the maps and complete()
 * checks it against its hash. The maps are shared under lock_, which is released around drive
 * lookups and while a body streams.
 */
#include "support/FakeStorageServer.h"

#include <charconv>

#include <openssl/evp.h>
#include <zlib.h>

#include "foundation/text/Crc32.h"
#include "support/FakeBlockDelta.h"
#include "support/FakeDrive.h"

namespace nb::test {

namespace {

// CRC-32 in decimal, the form that the x-nb-upload-crc header is compared in. The inner call asks
// zlib for its starting value, which is 0, so an empty body gives "0".
std::string crcText(const std::string& bytes) {
  const auto crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                           static_cast<uInt>(bytes.size()));
  return std::to_string(static_cast<uint32_t>(crc));
}

// The whole text as an unsigned decimal number.
std::optional<uint64_t> number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 and is refused
  // by the check on the end. A sign, a leading space or a value of 2^64 and above fails too.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

FakeReply refuse(int status, int code, std::string message) {
  return FakeReply::error(status, code, std::move(message));
}

// The deleter travels with the pointer, so an Upload can own an OpenSSL context without the header
// naming its type. The context comes back empty: it must be initialised or copied into before data
// is fed to it.
std::shared_ptr<void> newDigest() {
  return std::shared_ptr<void>(EVP_MD_CTX_new(), [](void* context) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
  });
}

}  // namespace

FakeStorageServer::FakeStorageServer(FakeDrive& drive, bool https)
    : drive_(drive), service_(FakeService::Options{.https = https}) {
  // service_ is the last member, so all the state that the handlers use exists by the time they
  // are registered.
  install();
}

std::string FakeStorageServer::storagePoint() const { return "sp-shared"; }

void FakeStorageServer::setCache(bool cache) {
  std::lock_guard guard(lock_);
  cache_ = cache;
}

bool FakeStorageServer::isCache() const {
  std::lock_guard guard(lock_);
  return cache_;
}

void FakeStorageServer::setDigestOnly(bool digestOnly) {
  std::lock_guard guard(lock_);
  digestOnly_ = digestOnly;
}

nlohmann::json FakeStorageServer::uploadRecord() const {
  return {{"hostname", "127.0.0.1"}, {"port", std::to_string(service_.port())}, {"https", "0"},
          {"path", ""}, {"sign", ""}, {"dateline", 0}};
}

std::string FakeStorageServer::downloadUrl(const std::string& filehash) const {
  return baseUrl() + "/download?filehash=" + filehash;
}

void FakeStorageServer::setPieceLength(int bytes) {
  std::lock_guard guard(lock_);
  pieceLength_ = bytes;
}

void FakeStorageServer::setDeltaOnlyOverAVersion(bool on) {
  std::lock_guard guard(lock_);
  deltaOnlyOverAVersion_ = on;
}

// Bytes set here win over the list computed from the drive's content, for every session. Passing
// nothing brings the computed list back.
void FakeStorageServer::setChecksumAnswer(std::optional<std::string> bytes) {
  std::lock_guard guard(lock_);
  checksumAnswer_ = std::move(bytes);
}

std::string FakeStorageServer::lastChecksumResult() const {
  std::lock_guard guard(lock_);
  return lastChecksumResult_;
}

// Counts also sessions whose upload was finished through another session, as those stay until an
// abort.
int FakeStorageServer::openSessions() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(sessions_.size());
}

std::map<std::string, std::string> FakeStorageServer::finishedSessions() const {
  std::lock_guard guard(lock_);
  return finished_;
}

uint64_t FakeStorageServer::heldBytes(const std::string& pathhash) const {
  std::lock_guard guard(lock_);
  // The keys hold path hash and content hash together, so one path hash may fit several uploads;
  // the first in key order answers. No match gives 0, the same as an upload without bytes.
  for (const auto& [key, upload] : uploads_) {
    if (upload.pathhash == pathhash) return upload.received;
  }
  return 0;
}

bool FakeStorageServer::isDelta(const std::string& pathhash) const {
  std::lock_guard guard(lock_);
  for (const auto& [key, upload] : uploads_) {
    if (upload.pathhash == pathhash) return upload.records.has_value();
  }
  return false;
}

// The caller must hold lock_, and may use `upload` only while it does: another call can erase the
// entry once the lock is free. An empty result means that `upload` is set. A missing header looks
// up "", which init() never hands out as an id.
std::optional<FakeReply> FakeStorageServer::withSession(const FakeCall& call, Upload*& upload) {
  const auto found = sessions_.find(call.header("x-nb-upload-session").value_or(""));
  if (found == sessions_.end()) return refuse(401, kUnknownSession, "unknown session");
  const auto held = uploads_.find(found->second);
  // finish() removes the upload but only its own session, so another session can name a key with
  // nothing behind it. If an init creates that key again, the old session reaches the new upload.
  if (held == uploads_.end()) return refuse(401, kUnknownSession, "upload already finished");
  upload = &held->second;
  return std::nullopt;
}

// A digest cannot take back bytes it was fed. part() therefore feeds a copy, and the upload's own
// digest stays as it was when the piece turns out to be bad.
FakeStorageServer::DigestCopy FakeStorageServer::copyDigest(const DigestCopy& digest) {
  DigestCopy copy = newDigest();
  EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(copy.get()),
                     static_cast<const EVP_MD_CTX*>(digest.get()));
  return copy;
}

// The caller holds lock_. Every session of the upload goes, not just the one that asked, and they
// are found by value because sessions_ is keyed by id.
void FakeStorageServer::forget(const std::string& key) {
  // `key` must not live in the maps changed here.
  uploads_.erase(key);
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second == key; });
}

void FakeStorageServer::install() {
  // Storage calls carry headers only: no form signature, the token checked
  // by upload_init itself.
  const FakeEndpointRules rules{.isSigned = false, .needsToken = false};
  service_.on("PUT", "/upload_init", [this](const FakeCall& call) { return init(call); }, rules);
  service_.on("PUT", "/download_checksum",
              [this](const FakeCall& call) { return checksums(call); }, rules);
  service_.on("PUT", "/upload_checksum_result",
              [this](const FakeCall& call) { return checksumResult(call); }, rules);
  service_.on("GET", "/upload_req", [this](const FakeCall& call) {
    std::lock_guard guard(lock_);
    Upload* upload = nullptr;
    if (auto refused = withSession(call, upload)) return *refused;
    // Pieces are accepted only in order, so the count of received bytes is also the offset of the
    // first missing one: with bytes 0 to 99 held the answer is "100".
    return FakeReply::text(std::to_string(upload->received));
  }, rules);
  // Registered as a stream, so that part() pulls the body through `read` while it arrives.
  service_.onStream("/upload_part", [this](const FakeCall& call, const FakeBodyReader& read) {
    return part(call, read);
  }, rules);
  service_.on("POST", "/upload_finish", [this](const FakeCall& call) { return finish(call); }, rules);
  service_.on("POST", "/upload_abort", [this](const FakeCall& call) { return abort(call); }, rules);
  service_.on("GET", "/download", [this](const FakeCall& call) { return download(call); }, rules);
}

// The drive is asked before lock_ is taken for the maps. Only a request that agrees with the
// drive's pending upload gets a session.
FakeReply FakeStorageServer::init(const FakeCall& call) {
  if (drive_.api().tokens().state(call.header("x-nb-token").value_or("")) !=
      FakeTokens::State::Live) {
    return refuse(401, FakeService::kTokenUnknown, "invalid token");
  }
  const auto pathhash = call.header("x-nb-upload-pathhash").value_or("");
  const auto pending =
      drive_.pending(pathhash, call.header("x-nb-upload-filehash").value_or(""));
  const auto size = number(call.header("x-nb-upload-filesize"));
  const auto mountId = number(call.header("x-nb-upload-mountid"));
  // An absent header compares unequal to any string, so a missing hash or storage point is refused
  // by the same comparisons as a wrong one.
  if (!pending || !size || !mountId || !call.header("x-nb-upload-filename") ||
      call.header("x-nb-upload-filehash") != pending->filehash || *size != pending->filesize ||
      static_cast<int64_t>(*mountId) != pending->mountId ||
      call.header("x-nb-storage-point") != storagePoint()) {
    return refuse(400, kBadHeader, "upload headers do not match the created file");
  }
  // The pending entry is completed from content the drive already has. No session is opened, as
  // there is nothing to send.
  if (drive_.hasContent(pending->filehash)) {
    drive_.finishPending(pathhash, *drive_.content(pending->filehash));
    return FakeReply::text("", 202);
  }
  // The flag is read under a short lock of its own. lock_ is not recursive, so it must be free
  // again before the guard further down, and the tree lookup between them runs without it.
  const bool offerAlways = [&] {
    std::lock_guard guard(lock_);
    return !deltaOnlyOverAVersion_;
  }();
  FakeLibraryTree* tree = offerAlways ? nullptr : drive_.tree(pending->mountId);
  const auto entry = tree ? tree->find(pending->fullpath) : std::nullopt;
  // A directory at the path is no version that a delta could build on.
  const bool offered = offerAlways || (entry && !entry->dir);
  std::lock_guard guard(lock_);
  const std::string key = keyOf(pathhash, pending->filehash);
  // Finds the unfinished upload of the same path and content, or adds an empty one. Only a new one
  // has an empty pathhash, so received bytes and the choice between digest and bytes survive a
  // second init, even if setDigestOnly() was called in between.
  Upload& upload = uploads_[key];
  if (upload.pathhash.empty()) {
    upload.pathhash = pathhash;
    upload.filehash = pending->filehash;
    upload.filesize = *size;
    if (digestOnly_) {
      upload.digest = newDigest();
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(upload.digest.get()), EVP_sha1(), nullptr);
    }
  }
  const int piecelen = offered ? pieceLength_ : 0;
  // Set on every init, unlike the fields above: a resumed upload takes the piece length answered
  // this time, and 0 when no delta is offered.
  upload.piecelen = static_cast<uint64_t>(piecelen);
  const std::string id = "session-" + std::to_string(++nextSession_);
  sessions_[id] = key;
  return FakeReply::json({{"session", id}, {"piecelen", piecelen}});
}

// Looks the session up twice. The first pass copies the hashes out, the drive is then read without
// the lock, and the second pass is needed because the upload may have been finished or aborted
// meanwhile.
FakeReply FakeStorageServer::checksums(const FakeCall& call) {
  std::string base;
  std::string pathhash;
  std::string filehash;
  {
    std::lock_guard guard(lock_);
    Upload* upload = nullptr;
    if (auto refused = withSession(call, upload)) return *refused;
    // The scripted answer leaves before `base` is touched, so the upload keeps the base it had,
    // which is empty on a new one.
    if (checksumAnswer_) {
      FakeReply reply = FakeReply::text(*checksumAnswer_);
      reply.contentType = "application/octet-stream";
      return reply;
    }
    pathhash = upload->pathhash;
    filehash = upload->filehash;
  }
  // The version the path holds now, if any, is what a delta builds on.
  const auto pending = drive_.pending(pathhash, filehash);
  FakeLibraryTree* tree = pending ? drive_.tree(pending->mountId) : nullptr;
  const auto entry = tree ? tree->find(pending->fullpath) : std::nullopt;
  if (entry && !entry->dir) base = drive_.content(entry->filehash).value_or("");
  std::lock_guard guard(lock_);
  Upload* upload = nullptr;
  if (auto refused = withSession(call, upload)) return *refused;
  // An empty current file is treated like no version at all, since it has no blocks to match.
  if (base.empty()) return FakeReply::text("", 205);
  // Kept with the upload, so that complete() rebuilds from the very bytes the list described, even
  // if the path gets other content before the finish.
  upload->base = base;
  FakeReply reply = FakeReply::text(blockChecksumList(base, upload->piecelen));
  reply.contentType = "application/octet-stream";
  return reply;
}

FakeReply FakeStorageServer::checksumResult(const FakeCall& call) {
  std::lock_guard guard(lock_);
  Upload* upload = nullptr;
  if (auto refused = withSession(call, upload)) return *refused;
  if (call.header("x-nb-upload-crc") != crcText(call.body)) return refuse(400, kBadCrc, "crc");
  // Stored before the length is looked at, so a test can read back a body that leaves the upload
  // plain. A body with a wrong CRC is not stored.
  lastChecksumResult_ = call.body;
  // Records that are not whole leave the upload plain.
  if (call.body.size() % 10 == 0) {
    // 30 bytes are three records, while 25 bytes take the other branch. An empty body passes as
    // well and makes a delta with no matches.
    upload->records = call.body;
  } else {
    upload->records.reset();
  }
  return FakeReply::json(nlohmann::json::object());
}

// Works in three steps: check the range under the lock, stream the body without it, then look the
// session up again and commit. The upload changes only in the last step, so a refused piece leaves
// the received bytes intact and can be sent again.
FakeReply FakeStorageServer::part(const FakeCall& call, const FakeBodyReader& read) {
  uint64_t first = 0;
  uint64_t last = 0;
  DigestCopy digest;  // the running SHA-1 as it will be once this piece is in
  {
    std::lock_guard guard(lock_);
    Upload* upload = nullptr;
    if (auto refused = withSession(call, upload)) return *refused;
    const std::string range = call.header("x-nb-upload-range").value_or("");
    const auto dash = range.find('-');
    const auto a = number(range.substr(0, dash));
    // "0-99" gives 0 and 99. Without a dash the whole text is read as the start, and the missing
    // end refuses the range.
    const auto b = dash == std::string::npos ? std::nullopt : number(range.substr(dash + 1));
    // Both ends are inclusive, so the last valid offset of a 100-byte file is 99. The bound is the
    // size of the whole file for delta data too.
    if (!a || !b || *b < *a || *b >= upload->filesize) return refuse(400, kBadHeader, "bad range");
    first = *a;
    last = *b;
    // For a piece that is not next the copy stays null, and the commit step answers out of order.
    if (upload->digest && first == upload->received) digest = copyDigest(upload->digest);
  }
  // The piece streams into its CRC and the digest's copy (or is kept, when
  // the server keeps bytes) without the lock, so other calls go on. A server
  // that keeps bytes checks the client's CRC with zlib's, apart from the
  // client's own code; one that only digests (the benches') takes the CRC
  // the fast way, so that its thread does not set the pace of what a bench
  // measures.
  uint32_t crc = 0;
  // Counted apart from `bytes`, which stays empty when a digest is fed.
  uint64_t size = 0;
  std::string bytes;
  if (!digest) bytes.reserve(last - first + 1);
  const bool whole = read([&](std::string_view piece) {
    if (digest) {
      // Either branch carries the CRC on from chunk to chunk, starting at 0, so the result does
      // not depend on how the body was cut up.
      crc = crc32Update(crc, piece);
    } else {
      crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(piece.data()),
                                          static_cast<uInt>(piece.size())));
    }
    size += piece.size();
    if (digest) {
      EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(digest.get()), piece.data(), piece.size());
    } else {
      bytes.append(piece);
    }
    return true;
  });
  // The body must fill its range exactly: for "0-99" both 99 and 101 bytes are refused.
  if (!whole || last - first + 1 != size) return refuse(400, kBadHeader, "bad range");
  if (call.header("x-nb-upload-crc") != std::to_string(static_cast<uint32_t>(crc))) {
    return refuse(400, kBadCrc, "crc");
  }
  // While the body streamed, another call may have ended the upload or moved it on. If the same
  // piece arrives twice at once, the first to get here advances `received`, and the second no
  // longer fits.
  std::lock_guard guard(lock_);
  Upload* upload = nullptr;
  if (auto refused = withSession(call, upload)) return *refused;
  // Recorded ahead of the order check, so that a piece answered with 409 is listed. Pieces refused
  // above for their range or CRC do not get this far.
  partStarts_.emplace_back(keyOf(upload->pathhash, upload->filehash), first);
  // A piece that was not next when it arrived has fed no digest: out of
  // order, whatever came in meanwhile.
  if (first != upload->received || (upload->digest && !digest)) {
    // `expect` tells the client where to go on: with 100 bytes held, a piece from 200 and a
    // repeated piece from 0 both get 100.
    return FakeReply::json({{"error_code", kOutOfOrder}, {"error_msg", "out of order"},
                            {"expect", upload->received}}, 409);
  }
  if (upload->digest) {
    upload->digest = std::move(digest);
  } else if (upload->bytes.empty()) {
    upload->bytes = std::move(bytes);  // most files come in one piece: no copy
  } else {
    upload->bytes += bytes;
  }
  // Advanced under the same lock as the bytes or digest above, since the next piece is judged by
  // this offset alone.
  upload->received += size;
  return FakeReply::json(nlohmann::json::object());
}

std::map<std::string, uint64_t> FakeStorageServer::unfinished() const {
  std::lock_guard guard(lock_);
  std::map<std::string, uint64_t> held;
  for (const auto& [key, upload] : uploads_) held[key] = upload.received;
  return held;
}

std::vector<std::pair<std::string, uint64_t>> FakeStorageServer::partStarts() const {
  std::lock_guard guard(lock_);
  return partStarts_;
}

FakeReply FakeStorageServer::finish(const FakeCall& call) {
  Upload done;
  {
    std::lock_guard guard(lock_);
    Upload* upload = nullptr;
    if (auto refused = withSession(call, upload)) return *refused;
    // A delta's total is not known beforehand, so what has arrived counts as complete and the
    // client's header must agree with it. A plain upload must reach the size it was created with.
    const uint64_t expected = upload->records ? upload->received : upload->filesize;
    const auto size = number(call.header("x-nb-upload-filesize"));
    if (!size) return refuse(400, kBadHeader, "size");
    // Missing bytes come first, as the client can still send them. For a 100-byte file with 60
    // bytes held, a header of 100 gives 409; with all 100 held, a header of 90 gives 400 below.
    if (upload->received < *size || upload->received < expected) {
      return refuse(409, kOutOfOrder, "incomplete");
    }
    if (*size != expected) return refuse(400, kBadHeader, "size");
    // Moved out before the erase destroys the entry. From here the upload is gone even if
    // complete() refuses it, so the client has to begin again with upload_init.
    done = std::move(*upload);
    // Other sessions of the same upload stay open until aborted.
    uploads_.erase(keyOf(done.pathhash, done.filehash));
    sessions_.erase(call.header("x-nb-upload-session").value_or(""));
  }
  // Copied now, because `done` is moved away on the next line.
  const std::string content = done.filehash;
  FakeReply reply = complete(std::move(done));
  if (reply.status == 200) {
    std::lock_guard guard(lock_);
    finished_[call.header("x-nb-upload-session").value_or("")] = content;
  }
  return reply;
}

// Runs without lock_, on an upload that no session can reach any more, so hashing and rebuilding
// hold up no other call. A digest-only upload ends after the hash comparison and leaves the drive
// alone.
FakeReply FakeStorageServer::complete(Upload done) {
  if (done.digest) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(done.digest.get()), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first: the byte 0xA7 becomes "a7". SHA-1 gives 20 bytes and so 40 lowercase
      // digits, and the comparison with filehash is exact.
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0xF];
    }
    if (hex != done.filehash) return refuse(400, kBadContent, "content does not match its hash");
    return FakeReply::json(nlohmann::json::object());
  }
  std::string content = std::move(done.bytes);
  if (done.records) {
    // For a delta the received bytes are only the data that the records do not cover, while
    // filesize is the size of the whole rebuilt file.
    const auto rebuilt =
        rebuildFromDelta(done.base, done.piecelen, *done.records, content, done.filesize);
    if (!rebuilt) return refuse(400, kBadContent, "the delta does not rebuild the file");
    content = *rebuilt;
  }
  // Hashed once: the content is kept under the hash it was checked by.
  if (drive_.putContent(content) != done.filehash) {
    return refuse(400, kBadContent, "content does not match its hash");
  }
  // The drive holds the content by now, so its hash is enough to complete the entry.
  if (!drive_.finishPendingKept(done.pathhash, done.filehash)) {
    return refuse(409, kBadContent, "the entry cannot be written");
  }
  return FakeReply::json(nlohmann::json::object());
}

FakeReply FakeStorageServer::abort(const FakeCall& call) {
  std::lock_guard guard(lock_);
  // Searches sessions_ alone instead of using withSession(), so a session left over after another
  // one's finish can still be closed.
  const auto found = sessions_.find(call.header("x-nb-upload-session").value_or(""));
  if (found == sessions_.end()) return refuse(401, kUnknownSession, "unknown session");
  // A session whose upload already finished has nothing left to drop.
  const std::string key = found->second;  // the entry goes with the erase
  forget(key);
  return FakeReply::json(nlohmann::json::object());
}

// Takes no lock, as it reads nothing but the drive.
FakeReply FakeStorageServer::download(const FakeCall& call) const {
  const std::string filehash = call.param("filehash").value_or("");
  // The server cuts a "Range" request's body to the range and adds
  // Content-Range itself; the handler only names the status.
  const int status = call.header("Range") ? 206 : 200;
  FakeReply reply;
  // Content that the drive keeps in a file is passed on as file, offset and size instead of being
  // loaded here; other content is copied into the reply.
  if (auto kept = drive_.contentFile(filehash)) {
    reply = FakeReply::text("", status);
    reply.file = std::move(kept->file);
    reply.fileOffset = kept->offset;
    reply.fileSize = kept->size;
    reply.fileHandle = std::move(kept->handle);
  } else if (const auto bytes = drive_.content(filehash)) {
    reply = FakeReply::text(*bytes, status);
  } else {
    return refuse(404, 40402, "no such content");
  }
  reply.contentType = "application/octet-stream";
  return reply;
}

}  // namespace nb::test
