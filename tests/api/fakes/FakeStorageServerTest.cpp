// The fake storage server's own rules, driven directly: later transfer tests
// rely on it refusing what a real storage server refuses.

#include <gtest/gtest.h>

#include "api/calls/HTTPEngine.h"
#include "foundation/text/StringHelpers.h"
#include "support/FakeDriveFixture.h"

namespace nb::test {
namespace {

class FakeStorageServerTest : public FakeDriveFixture {
 protected:
  // A pending upload of `bytes` at docs/f and its open session.
  std::string openSession(const std::string& bytes) {
    tree().addFolder("docs", user_.member());
    created_ = HTTPEngine::setFileCreateFile(token_, "docs/f", kMountId, sha1HexDigest(bytes),
                                             bytes.size(), 1, 0, 0);
    return HTTPEngine::sendInit(storage_->baseUrl(), token_, "f", created_.strHash,
                                created_.strFileHash, bytes.size(), kMountId,
                                created_.strStoragePoint)
        .session;
  }
  NBHTTPResponse raw(const std::string& method, const std::string& path,
                     platform::HttpHeaders headers, std::string body = {}) {
    return NBHTTPRequest(storage_->baseUrl() + path, method, std::move(headers), std::move(body))
        .connectNetSyncWithResponse(10);
  }
  RetCreateFile created_;
};

TEST_F(FakeStorageServerTest, PiecesMustCarryTheirCrcAndRange) {
  const std::string session = openSession("abcdef");
  const auto badCrc = raw("PUT", "/upload_part",
                          {{"x-nb-upload-session", session}, {"x-nb-upload-range", "0-2"},
                           {"x-nb-upload-crc", "1"}}, "abc");
  EXPECT_EQ(badCrc.statusCode, 400);
  EXPECT_NE(badCrc.body.find(std::to_string(FakeStorageServer::kBadCrc)), std::string::npos);
  const auto badRange = raw("PUT", "/upload_part",
                            {{"x-nb-upload-session", session}, {"x-nb-upload-range", "0-5"},
                             {"x-nb-upload-crc", std::to_string(crc32("abc"))}}, "abc");
  EXPECT_EQ(badRange.statusCode, 400);
  EXPECT_EQ(putPiece(storage_->baseUrl(), session, 3, "def"), 409);
  const auto late = raw("PUT", "/upload_part",
                        {{"x-nb-upload-session", session}, {"x-nb-upload-range", "3-5"},
                         {"x-nb-upload-crc", std::to_string(crc32("def"))}}, "def");
  EXPECT_NE(late.body.find("\"expect\":0"), std::string::npos) << late.body;
}

TEST_F(FakeStorageServerTest, FinishRefusesContentThatIsNotItsHash) {
  const std::string session = openSession("abcdef");
  ASSERT_EQ(putPiece(storage_->baseUrl(), session, 0, "abcdeX"), 200);
  const auto finish = HTTPEngine::sendFinish(storage_->baseUrl(), session, 6);
  EXPECT_EQ(finish.nStatusCode(), 400);
  EXPECT_EQ(finish.nErrorCode(), FakeStorageServer::kBadContent);
  EXPECT_FALSE(tree().find("docs/f").has_value());
  EXPECT_TRUE(storage_->finishedSessions().empty());
}

// A finish that wrote its content stays known by its session after the
// session is gone, so an abort that came too late can be told apart.
TEST_F(FakeStorageServerTest, AFinishedSessionIsKnownAfterALateAbort) {
  const std::string session = openSession("abcdef");
  ASSERT_EQ(putPiece(storage_->baseUrl(), session, 0, "abcdef"), 200);
  ASSERT_EQ(HTTPEngine::sendFinish(storage_->baseUrl(), session, 6).nStatusCode(), 200);
  EXPECT_EQ(HTTPEngine::sendAbort(storage_->baseUrl(), session).nStatusCode(), 401);
  const auto finished = storage_->finishedSessions();
  ASSERT_EQ(finished.count(session), 1U);
  EXPECT_EQ(finished.at(session), sha1HexDigest("abcdef"));
  EXPECT_TRUE(tree().find("docs/f").has_value());
}

TEST_F(FakeStorageServerTest, InitNeedsALiveTokenAndSkipsHeldContent) {
  tree().addFolder("docs", user_.member());
  const std::string bytes = "held later";
  const auto created = HTTPEngine::setFileCreateFile(token_, "docs/f", kMountId, sha1HexDigest(bytes),
                                                     bytes.size(), 1, 0, 0);
  ASSERT_EQ(created.nState, 0);
  const auto init = [&](const std::string& token) {
    return HTTPEngine::sendInit(storage_->baseUrl(), token, "f", created.strHash,
                                created.strFileHash, bytes.size(), kMountId,
                                created.strStoragePoint);
  };
  EXPECT_EQ(init("stale").nStatusCode(), 401);
  // Another client uploads the same content meanwhile.
  drive_->putContent(bytes);
  EXPECT_EQ(init(token_).nStatusCode(), 202);
  EXPECT_EQ(tree().find("docs/f")->hash, created.strHash);
}

// A create-file the client gave up on can reach the service after the one
// for the file's next content: the upload that finishes writes its own
// content, and the late one waits for its own upload.
TEST_F(FakeStorageServerTest, ALateCreateFileOfOtherContentDoesNotTakeOverTheUpload) {
  const std::string newer = "newer content";
  const std::string session = openSession(newer);
  const std::string older = "older content, created late";
  const auto late = HTTPEngine::setFileCreateFile(token_, "docs/f", kMountId, sha1HexDigest(older),
                                                  older.size(), 1, 0, 0);
  ASSERT_EQ(late.nState, 0);
  ASSERT_EQ(putPiece(storage_->baseUrl(), session, 0, newer), 200);
  ASSERT_EQ(HTTPEngine::sendFinish(storage_->baseUrl(), session, newer.size()).nStatusCode(), 200);
  const auto entry = tree().find("docs/f");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->filehash, sha1HexDigest(newer));
  EXPECT_EQ(entry->filesize, newer.size());
  EXPECT_EQ(drive_->content(entry->filehash), newer);
  // The late one still uploads as a later version.
  const std::string lateSession =
      HTTPEngine::sendInit(storage_->baseUrl(), token_, "f", late.strHash, late.strFileHash,
                           older.size(), kMountId, late.strStoragePoint)
          .session;
  ASSERT_EQ(putPiece(storage_->baseUrl(), lateSession, 0, older), 200);
  ASSERT_EQ(HTTPEngine::sendFinish(storage_->baseUrl(), lateSession, older.size()).nStatusCode(), 200);
  EXPECT_EQ(tree().find("docs/f")->filehash, sha1HexDigest(older));
}

// The benches' server offers a delta only over a version the path holds;
// the tests' default offers one at every init (a new path's is refused
// later, at download_checksum).
TEST_F(FakeStorageServerTest, ADeltaIsOfferedAtInitOnlyOverAVersionWhenAsked) {
  drive_->putFile(kMountId, "docs/held", "first version");
  const auto piecelen = [&](const std::string& path, const std::string& bytes) {
    const auto created = HTTPEngine::setFileCreateFile(token_, path, kMountId, sha1HexDigest(bytes),
                                                       bytes.size(), 1, 0, 0);
    EXPECT_EQ(created.nState, 0) << path;
    const auto init = HTTPEngine::sendInit(storage_->baseUrl(), token_, "f", created.strHash,
                                           created.strFileHash, bytes.size(), kMountId,
                                           created.strStoragePoint);
    EXPECT_EQ(init.nStatusCode(), 200) << path;
    return init.piecelen;
  };
  storage_->setPieceLength(4096);
  struct Case {
    bool onlyOverAVersion;
    const char* path;
    int64_t piecelen;
  };
  for (const Case& c : {Case{false, "docs/new1", 4096}, Case{false, "docs/held", 4096},
                        Case{true, "docs/new2", 0}, Case{true, "docs/held", 4096}}) {
    SCOPED_TRACE(std::string(c.path) + (c.onlyOverAVersion ? " only over a version" : " always"));
    storage_->setDeltaOnlyOverAVersion(c.onlyOverAVersion);
    EXPECT_EQ(piecelen(c.path, std::string("content of ") + c.path + (c.onlyOverAVersion ? "+" : "")),
              c.piecelen);
  }
}

// Content in memory, and content kept on disk (sent from its file as it
// goes out), answer alike, also for ranges across the pieces it is read in.
TEST_F(FakeStorageServerTest, DownloadsServeWholeFilesAndRanges) {
  for (const bool onDisk : {false, true}) {
    SCOPED_TRACE(onDisk ? "on disk" : "in memory");
    if (onDisk) drive_->keepContentIn(root() / "content");
    const std::string small = onDisk ? "abcdefghij" : "0123456789";
    const std::string hash = drive_->putContent(small);
    EXPECT_EQ(drive_->contentFile(hash).has_value(), onDisk);
    const auto whole = raw("GET", "/download?filehash=" + hash, {});
    EXPECT_EQ(whole.statusCode, 200);
    EXPECT_EQ(whole.body, small);
    const auto tail = raw("GET", "/download?filehash=" + hash, {{"Range", "bytes=7-"}});
    EXPECT_EQ(tail.statusCode, 206);
    EXPECT_EQ(tail.body, small.substr(7));
    EXPECT_EQ(tail.allHeaderFields.find("Content-Range"), "bytes 7-9/10");

    std::string large(3 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251 + onDisk);
    const std::string largeHash = drive_->putContent(large);
    const auto middle =
        raw("GET", "/download?filehash=" + largeHash, {{"Range", "bytes=1000-2200000"}});
    EXPECT_EQ(middle.statusCode, 206);
    EXPECT_TRUE(middle.body == large.substr(1000, 2200000 - 1000 + 1));
    EXPECT_TRUE(drive_->content(largeHash) == large);
  }
  EXPECT_EQ(raw("GET", "/download?filehash=" + std::string(40, 'f'), {}).statusCode, 404);
}

// Pieces stream into the running digest of a digest-only upload: a piece
// refused for its CRC or its place leaves the digest as it was, so the
// accepted pieces still finish.
TEST_F(FakeStorageServerTest, RefusedPiecesLeaveTheRunningDigestAlone) {
  storage_->setDigestOnly(true);
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 777);
  const std::string session = openSession(bytes);
  const std::size_t half = bytes.size() / 2;
  const auto badCrc = raw("PUT", "/upload_part",
                          {{"x-nb-upload-session", session},
                           {"x-nb-upload-range", "0-" + std::to_string(half - 1)},
                           {"x-nb-upload-crc", "1"}}, bytes.substr(0, half));
  EXPECT_EQ(badCrc.statusCode, 400);
  EXPECT_EQ(putPiece(storage_->baseUrl(), session, half, bytes.substr(half)), 409);
  EXPECT_EQ(putPiece(storage_->baseUrl(), session, 0, bytes.substr(0, half)), 200);
  EXPECT_EQ(putPiece(storage_->baseUrl(), session, half, bytes.substr(half)), 200);
  EXPECT_EQ(HTTPEngine::sendFinish(storage_->baseUrl(), session, bytes.size()).nStatusCode(), 200);
}

}  // namespace
}  // namespace nb::test
