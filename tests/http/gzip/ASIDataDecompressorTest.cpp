// The gzip codec: formats, partial and hostile input, the cap, file forms,
// and its use by requests.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "http/HttpTestSupport.h"
#include "http/gzip/ASIDataDecompressor.h"
#include "http/shared/ASIHTTPRequestDefaults.h"

namespace nb::test {
namespace {

using http::ASIDataCompressor;
using http::ASIDataDecompressor;
using http::ASIErrorPtr;

// zlib's own deflate with the given window bits (31 gzip, 15 zlib, -15 raw).
std::string deflated(const std::string& text, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // The single deflate call below has no loop to drain it, so the whole stream must fit here. Text
  // that does not compress comes out slightly longer than it went in, by the wrapper and a few
  // bytes for each stored block, and the spare 128 bytes make room for that.
  std::string out(text.size() + 128, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts off the unused zero bytes, so that tests which slice by size or append a second stream
  // work on the exact end of the first.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Lowers the limit on inflated output for one scope. The limit is a static of the decompressor,
// shared by every test in the process. The destructor sets 1 GiB rather than the value found
// before, so guards are not to be nested.
class CapGuard {
 public:
  explicit CapGuard(uint64_t cap) { ASIDataDecompressor::setMaxInflatedSize(cap); }
  ~CapGuard() { ASIDataDecompressor::setMaxInflatedSize(1ull << 30); }
};

TEST(Decompressor, GzipAndZlibInflateRawDeflateFails) {
  const std::string text(10'000, 'q');
  EXPECT_EQ(ASIDataDecompressor::uncompressData(deflated(text, 31)), text);
  EXPECT_EQ(ASIDataDecompressor::uncompressData(deflated(text, 15)), text);
  ASIErrorPtr error;
  // Raw deflate carries neither a gzip nor a zlib header, so inflation stops at the header check.
  // The -3 in the message is zlib's Z_DATA_ERROR.
  EXPECT_FALSE(ASIDataDecompressor::uncompressData(deflated(text, -15), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), http::ASICompressionError);
  EXPECT_EQ(error->localizedDescription(), "Decompression of data failed with code -3");
}

TEST(Decompressor, TwoMembersGiveTheFirstAndACutStreamGivesWhatItHeld) {
  const std::string first(3000, 'a');
  EXPECT_EQ(ASIDataDecompressor::uncompressData(deflated(first, 31) + deflated("bbb", 31)), first);
  const std::string whole = deflated(std::string(100'000, 'c') + "tail", 31);
  ASIErrorPtr error;
  // The last 8 bytes of a gzip stream are its checksum and length. Without them the packed text is
  // all there but its end is never confirmed, and that counts as output without an error.
  const auto partial = ASIDataDecompressor::uncompressData(whole.substr(0, whole.size() - 8), &error);
  EXPECT_FALSE(error);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->substr(0, 10), "cccccccccc");
  // Empty input gives no value and no error either, so a caller cannot take a missing value alone
  // as a failure.
  EXPECT_FALSE(ASIDataDecompressor::uncompressData("", &error));
  EXPECT_FALSE(error);
}

TEST(Decompressor, OutputPastTheCapFailsWithCode11) {
  const CapGuard cap(1000);
  ASIErrorPtr error;
  // 5000 equal characters pack into far fewer than 1000 bytes, so it is the output that meets the
  // limit, not the input. The -4 is zlib's Z_MEM_ERROR.
  EXPECT_FALSE(ASIDataDecompressor::uncompressData(deflated(std::string(5000, 'x'), 31), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "Decompression of data failed with code -4");
}

// The sanitizers' allocation hook, when the tests run under them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onMalloc)(const volatile void*, size_t), void (*onFree)(const volatile void*))
    __attribute__((weak));

// The hook sees every allocation of the process and stays installed, so this flag narrows the
// measurement to the one call under test.
std::atomic<bool> gRecording{false};
std::atomic<size_t> gLargest{0};

// Keeps the largest single request seen, from any thread. A failed exchange reloads `seen`, so the
// loop ends once this size is stored or another thread has stored one at least as large. It runs
// inside the allocator and must not allocate.
void recordMalloc(const volatile void*, size_t size) {
  if (!gRecording.load(std::memory_order_relaxed)) return;
  size_t seen = gLargest.load(std::memory_order_relaxed);
  while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
  }
}
void ignoreFree(const volatile void*) {}

// A bomb past the cap fails before the output held grows much beyond it.
TEST(Decompressor, NeverHoldsMuchMoreThanItsCap) {
  if (__sanitizer_install_malloc_and_free_hooks == nullptr) {
    GTEST_SKIP() << "needs the sanitizers' allocation hook";
  }
  // Static, so that repeating the test in one process does not install the hooks again.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(recordMalloc, ignoreFree) != 0;
  ASSERT_TRUE(installed);
  // Packed before recording starts; otherwise the 64 MiB source text would itself be the largest
  // allocation.
  const std::string bomb = deflated(std::string(64 << 20, '\0'), 31);
  const CapGuard cap(8 << 20);
  ASIErrorPtr error;
  gLargest = 0;
  gRecording = true;
  const auto inflated = ASIDataDecompressor::uncompressData(bomb, &error);
  gRecording = false;
  EXPECT_FALSE(inflated);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), http::ASICompressionError);
  // The bound is on one allocation, not on the sum: 8 MiB of cap plus 1 MiB of slack. A buffer
  // that doubled from 8 to 16 MiB would fail here.
  EXPECT_LE(gLargest.load(), (8u << 20) + (1u << 20));
}

// Every chunking of a valid body inflates to the whole text, whatever
// room each call's output happened to fill; a body cut short gives a prefix.
TEST(Decompressor, ChunkByChunkEqualsWhole) {
  // Runs 0, 919, 838, 757 and so on, repeating after 1000 numbers, so it packs well without being
  // one single run.
  const std::string digits = [] {
    std::string t;
    for (int i = 0; i < 20'000; ++i) t += std::to_string(i * 7919 % 1000);
    return t;
  }();
  std::string noise(30'000, '\0');
  std::uint32_t state = 12345;
  for (char& c : noise) {
    // A fixed seed makes each run feed the same bytes. The top byte is taken because the low bits
    // of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  const struct {
    std::string text;
    int windowBits;
  } bodies[] = {{digits, 31}, {noise, 31}, {std::string(300'000, 'q'), 31}, {digits, 15}};
  for (const auto& body : bodies) {
    const std::string packed = deflated(body.text, body.windowBits);
    // Single bytes split the header and trailer at every possible place, while the last size feeds
    // the stream in one call.
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{100}, size_t{777}, size_t{4096},
                               packed.size()}) {
      for (const bool cut : {false, true}) {
        const std::string_view fed =
            std::string_view(packed).substr(0, cut ? packed.size() / 2 : packed.size());
        // The object carries the inflate state from call to call, so each combination needs a
        // fresh one.
        ASIDataDecompressor stream;
        std::string out;
        ASIErrorPtr error;
        for (size_t at = 0; at < fed.size() && !error; at += chunk) {
          // A chunk may yield nothing yet, such as one that holds only header bytes. That adds no
          // text and does not end the loop; an error does.
          out += stream.uncompressBytes(fed.substr(at, chunk), &error).value_or("");
        }
        EXPECT_FALSE(error) << "chunk " << chunk << " cut " << cut;
        if (cut) {
          EXPECT_EQ(body.text.compare(0, out.size(), out), 0) << "chunk " << chunk;
          // An empty result would pass the prefix comparison above, so some output is demanded as
          // well.
          EXPECT_GT(out.size(), 0u) << "chunk " << chunk;
        } else {
          EXPECT_EQ(out, body.text) << "chunk " << chunk;
        }
      }
    }
  }
}

TEST(Compressor, FileOfExactlyOnePieceRoundTrips) {
  const auto folder = std::filesystem::temp_directory_path() / http::temporaryFilePath();
  std::filesystem::create_directories(folder);
  const std::string source = folder / "in", packed = folder / "in.gz", back = folder / "out";
  std::string text(262'144, '\0');
  // The pattern repeats every 251 bytes, which divides no power of two, so a block that was
  // dropped, doubled or moved would show in the comparison.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31 % 251);
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the compressor opens it.
  std::ofstream(source, std::ios::binary) << text;
  ASSERT_TRUE(ASIDataCompressor::compressDataFromFile(source, packed));
  ASSERT_TRUE(ASIDataDecompressor::uncompressDataFromFile(packed, back));
  std::ifstream in(back, std::ios::binary);
  const std::string roundTrip((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(roundTrip, text);
  ASIErrorPtr error;
  EXPECT_FALSE(ASIDataDecompressor::uncompressDataFromFile(folder / "missing", back, &error));
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription().find("failed the file does not exist"),
            std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(GzipRequests, InflateWhileReadingAndCompressedBodies) {
  registerTestIdentity();
  ScriptedHttpServer server;
  const std::string text(200'000, 'w');
  server.on("/gz", ScriptedReply::ok(deflated(text, 31)).header("Content-Encoding", "gzip"));
  // The header promises gzip but the body is raw deflate, which makes the inflation fail during
  // the request.
  server.on("/raw", ScriptedReply::ok(deflated(text, -15)).header("Content-Encoding", "gzip"));
  server.on("/up", [](const ScriptedRequest& request) {
    // The server inflates what it received and sends it back. A body that is not compressed gives
    // "?" and fails the comparison below.
    return ScriptedReply::ok(ASIDataDecompressor::uncompressData(request.body).value_or("?"));
  });

  auto eager = http::ASIHTTPRequest::requestWithURL(server.url("/gz"));
  eager->shouldWaitToInflateCompressedResponses = false;
  eager->startSynchronous();
  EXPECT_EQ(errorCode(*eager), 0);
  EXPECT_EQ(eager->responseData(), text);

  auto broken = http::ASIHTTPRequest::requestWithURL(server.url("/raw"));
  broken->shouldWaitToInflateCompressedResponses = false;
  broken->startSynchronous();
  EXPECT_EQ(errorCode(*broken), http::ASICompressionError);

  auto upload = http::ASIHTTPRequest::requestWithURL(server.url("/up"));
  upload->setRequestMethod("PUT");
  upload->shouldCompressRequestBody = true;
  upload->appendPostData("squeeze me");
  upload->startSynchronous();
  EXPECT_EQ(upload->responseString(), "squeeze me");
  EXPECT_EQ(server.requests().back().header("Content-Encoding"), "gzip");
}

}  // namespace
}  // namespace nb::test
