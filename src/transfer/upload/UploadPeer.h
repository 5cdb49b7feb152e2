#pragma once
// One upload's session with a storage server: it opens the content, asks the
// server to open (or find) the session, learns how much the server already
// holds, optionally turns the content into a block-level delta against the
// server's earlier version, sends the data in pieces that each carry their
// byte range and CRC-32, and closes the session.
//
// Side files in the user's transfer cache, named
// "upload_<pathhash>_<filehash>" plus:
//   ".nbsvr"   the server's base URL, so a later attempt returns to it;
//   ".nbreset" present: no delta for this content on this path;
//   ".nbdif"   the delta data, so a resumed delta goes on without matching.
//
// Everything runs on the upload task's thread and blocks it, but for the
// read of the next piece while one is in flight; Stop may come from any
// thread and cancels the piece in flight.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/util/FileStamp.h"
#include "http/request/ASIProgressDelegate.h"
#include "platform/UniqueFd.h"
#include "transfer/delta/UploadFile.h"
#include "transfer/engine/PeerBase.h"
#include "transfer/upload/UploadEnvironment.h"
#include "transfer/upload/UploadPieceReader.h"

namespace nb {

class RequestRet;

namespace http {
class HeldConnection;
}

class UploadPeer final : public PeerBase, public http::ASIProgressDelegate {
 public:
  // Bytes per piece by the record's file size.
  static std::uint64_t pieceLengthFor(std::uint64_t filesize);
  // Failed pieces in a row that end the piece loop.
  static constexpr int kMaxPieceFailures = 5;

  // `task` owns the peer and outlives it; its item is the record uploaded.
  // `environment` must be resolved. `held`, when not null, is the content
  // to send in place of the file the record's strTemppath names.
  // `stillAsRead`, when given, is asked before the session is closed: false
  // means the content sent is no whole version of the file, and the session
  // is dropped unfinished for the upload to read the file again.
  UploadPeer(TransferTask& task, UploadEnvironment environment,
             std::shared_ptr<const std::string> held = nullptr,
             std::function<bool()> stillAsRead = {});
  ~UploadPeer() override;

  // Also cuts a pause between attempts short: a task being stopped (the
  // engine shutting down among them) must not wait the pause out.
  void Stop(bool deleting) override;

  // Progress of the piece in flight, on the main thread: the bytes count as
  // moved and as the task's block offset until the piece is settled. Reports
  // of a settled piece are dropped. Only a piece larger than one write of
  // the transfer reports; a peer that took reports must be released on the
  // main thread, where a report may be running.
  bool respondsToSelector(std::string_view name) const override;
  void requestDidSendBytes(http::ASIHTTPRequest& request, std::int64_t amount) override;
  bool tookReports() const { return tookReports_; }

  // The server for the next Run; clears bResetServer.
  void SetUrl(const std::string& url);
  // The whole session; the outcome is left in bFinish, bResetServer,
  // nError/strError and the task's item (ullOffset, nStatus).
  void Run();

  bool bFinish() const { return bFinish_; }
  bool bResetServer() const { return bResetServer_; }
  std::int64_t nError() const { return nError_; }
  const std::string& strError() const { return strError_; }
  std::int64_t nPiecelen() const { return nPiecelen_; }

  // ---- side files ----
  // The base of the side files' names; "" when the item's hashes cannot
  // name a file (then no side file is read or written).
  std::string GetCacheTempPath() const;
  std::string GetServerTarget() const;
  void SaveServerTarget();
  void DeleteServerTarget();
  void CreateResetFile();
  bool CheckResetFile() const;
  void DeleteResetFile();
  bool CheckDifFile() const;

 private:
  enum class Pass { kDone, kAgainPlain };

  Pass runOnce();
  bool openContent();
  // The delta step of a fresh (offset 0) or resumed transfer; false ends
  // the run.
  bool prepareFreshDelta();
  bool prepareResumedDelta();
  void sendPieces();
  // Ends the session unfinished, its side files with it, and leaves the
  // outcome as a failure to retry later.
  void dropToReadAgain();
  void endRun();

  bool SendInit();
  bool SendReq();
  bool SendDownloadChecksum();
  bool SendUploadChecksum();
  bool SendFinish();
  // Whether the server holds this upload's content at the path it was
  // created at: a finish taken there whose answer was lost.
  bool landedUnanswered() const;
  bool SendAbort();
  // Sends the piece of `length` bytes at the record's offset over
  // `connection`; the next piece is read meanwhile.
  bool SendPiece(UploadPieceReader& reader, http::HeldConnection& connection,
                 std::uint64_t length);
  // The length of the piece at `offset`; 0 past the end.
  std::uint64_t pieceLengthAt(std::uint64_t offset) const;

  bool OpenDifFile();
  // A read handle on the held content, for the matcher.
  bool openHeldContent();
  bool CreateDifFileCanReset();
  bool CreateDiffile();
  bool matchIntoDifFile(bool& opened);
  void ClearDiffInfo();
  void ChangeNormalUpload();
  std::uint64_t GetFileSize() const;
  std::uint64_t GetSendSize() const;
  void Finish();
  void SetError(std::int64_t code, const std::string& text);
  // SetError without the error line, for an answer that is expected.
  void recordOutcome(std::int64_t code, const std::string& text);
  // The server's code and text after the last failed attempt, else
  // `fallback` with no text.
  void SetLastError(const RequestRet& ret, std::int64_t fallback);
  // Handles the answers that end a delta call at once: 205 (no delta: the
  // content goes plain) and a server failure (the next server). True when
  // `ret` was one of them.
  bool endsDeltaCall(const RequestRet& ret);
  // Sleeps between attempts; false when the peer was stopped meanwhile.
  bool pauseBetweenAttempts() const;

  std::string sidePath(const char* suffix) const;
  // The next GetCacheTempPath names the side files' folder again.
  void forgetSideFolder();
  // Runs `write`, which makes a side file and answers whether it did; when
  // it failed (the side files' folder gone, say), makes the folder and runs
  // it once more.
  bool writeSideFile(const std::function<bool()>& write) const;
  static int fdOf(const std::optional<platform::UniqueFd>& handle) {
    return handle ? handle->get() : -1;
  }
  TransTaskItem item() const;
  void setOffset(std::uint64_t offset);

  TransferTask& task_;
  const UploadEnvironment environment_;
  const std::shared_ptr<const std::string> held_;
  const std::function<bool()> stillAsRead_;
  UploadFile pUploadFile_;
  std::int64_t nPiecelen_ = 0;
  // Read handle on the content; read (resume) or read-write (fresh match)
  // handle on ".nbdif". Empty when not open. Held content is given a
  // handle only when a match needs one.
  std::optional<platform::UniqueFd> pFileHandle_;
  std::optional<platform::UniqueFd> pDifFileHandle_;
  std::optional<std::string> pServerHave_;
  std::string strSession_;
  std::int64_t nError_ = 0;
  std::string strError_;
  bool bResetServer_ = false;
  bool bFinish_ = false;
  // A 205 in this pass made the content plain: run once more at once.
  bool madeResetThisPass_ = false;
  // A 205 came: no delta for the rest of this run, whether or not the
  // ".nbreset" marker could be written (else delta and 205 would alternate
  // without pause).
  bool plainOnly_ = false;
  // The piece request whose progress counts and the bytes it reported.
  std::mutex progressMutex_;
  const http::ASIHTTPRequest* inFlight_ = nullptr;  // guarded by progressMutex_
  std::uint64_t ullRead_ = 0;                       // guarded by progressMutex_
  // Whether a piece of this peer had it as its progress delegate.
  bool tookReports_ = false;
  // Requested by Stop; ends the pause between attempts.
  std::stop_source stopPause_;
  // The side files' base name and the hashes it was made from; empty until
  // asked, and again at the start of each run.
  mutable std::string sideBase_;
  int runs_ = 0;
  mutable std::string sidePathhash_;
  mutable std::string sideFilehash_;
  // A ".nbreset" this peer found absent and has not made since; empty when
  // none is known absent.
  mutable std::string resetAbsentAt_;
  // What this peer last wrote into ".nbsvr": its path, the server, and the
  // file's stamp as it was left (none when it could not be looked at).
  struct SavedTarget {
    std::string path;
    std::string server;
    std::optional<FileStamp> stamp;
  };
  std::optional<SavedTarget> savedTarget_;
};

}  // namespace nb
