/*
 * Checks encoders, digests, URL escaping, path and quoting helpers against published vectors,
 * against zlib and against each other. Most tests walk a local table of inputs and expected
 * answers and stream the input into the failure message, so that a failing row can be found. Where
 * a helper can refuse its input it answers an empty optional, which the tables keep apart from an
 * empty string. The CRC test draws its bytes from a fixed seed, so a failure repeats.
 */
#include "foundation/text/StringHelpers.h"
#include "foundation/text/Ascii.h"
#include "foundation/text/Crc32.h"
#include "foundation/text/HexText.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace nb {
namespace {

using namespace std::string_literals;

// RFC 4648, section 10.
struct Base64Vector {
  std::string bytes;
  std::string text;
};
// Lengths one to six meet each remainder modulo three twice: one byte over gives "==", two give
// "=", none gives no padding. The RFC's empty vector has its own test, because these helpers
// answer nothing for it.
const Base64Vector kRfc4648[] = {
    {"f", "Zg=="},     {"fo", "Zm8="},     {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, ReproducesRfc4648VectorsBothWays) {
  for (const auto& v : kRfc4648) {
    EXPECT_EQ(base64Encoded(v.bytes), v.text) << v.bytes;
    EXPECT_EQ(base64Decoded(v.text), v.bytes) << v.text;
    EXPECT_EQ(base64DecodedText(v.text), v.bytes) << v.text;
  }
}

TEST(Base64, EmptyInputGivesNothingNotEmptyText) {
  EXPECT_EQ(base64Encoded(""), std::nullopt);
  EXPECT_EQ(base64Decoded(""), std::nullopt);
}

TEST(Base64, EncodesEveryByteValue) {
  // 256 bytes are 85 groups of three and one byte over, so the text is 344 characters long and
  // ends in "==".
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const auto text = base64Encoded(all);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(base64Decoded(*text), all);
  // 0x00 to 0x7F would pass as UTF-8; 0x80 then comes as a continuation byte with no lead byte,
  // and the whole answer is refused.
  EXPECT_EQ(base64DecodedText(*text), std::nullopt) << "bytes that are not UTF-8";
}

TEST(Base64, DecoderSkipsForeignBytesAndPadding) {
  // In the row with padding in the middle, Z, g, Z and m stand for 25, 32, 25 and 38; their 24
  // bits split into 0x66, 0x06, 0x66. The expected literal is written in two pieces because
  // "\x06f" would be read as one longer hex escape.
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"Zm9v\nYmFy", "foobar"},
      {"Zm 9v Ym Fy", "foobar"},
      {"Zm9vYg", "foob"},              // unpadded reads as padded
      {"Zm9vYmE", "fooba"},
      {"Z", std::nullopt},             // a lone character gives no byte
      {"====", std::nullopt},
      {"", std::nullopt},
      {"\xc3\xa9Zg==", "f"},           // bytes above 0x80 skipped
      {"Zg==Zm8=", "f\x06" "f"},       // "=" does not end the stream: "ZgZm" + lone "8"
      {"Zm9vYg==\r\n", "foob"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Decoded(c.text), c.bytes) << c.text;
  }
}

TEST(Crc32, StandardCheckValueAndEmpty) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926U);
  EXPECT_EQ(crc32(""), 0U);
  // The plain form equals the seeded one started at all ones with the reflected polynomial
  // 0xEDB88320.
  EXPECT_EQ(crc32WithSeed("123456789", 0xFFFFFFFFU, 0xEDB88320U), 0xCBF43926U);
}

// Long buffers take a folding path of their own: every length around its
// block sizes, at every alignment and from any running value, must give
// zlib's answer, and so must a buffer taken in two parts.
TEST(Crc32, AgreesWithZlibAtEveryLengthAlignmentAndStart) {
  std::mt19937 random(7);
  // The 64 spare bytes keep substr from silently shortening a part: the longest one ends 13 + 15 =
  // 28 bytes past 1 MiB.
  std::string bytes((1 << 20) + 64, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  const auto zlib = [](uint32_t crc, std::string_view part) {
    // The leading "::" picks zlib's function; without it the name would find nb::crc32 and the
    // test would compare the code with itself.
    return static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(part.data()),
                                         static_cast<uInt>(part.size())));
  };
  // 271 and 335 lie 15 past 256 and 320, which leaves the longest tail that is still under 16
  // bytes.
  const size_t lengths[] = {0,   1,   15,  16,   63,   64,   65,   255,  256,   257,
                            271, 319, 320, 321,  335,  511,  512,  1000, 4103,  65536,
                            (1 << 20) + 13};
  for (const size_t length : lengths) {
    // Sixteen successive offsets meet every address modulo 16, wherever the string's buffer
    // happens to start.
    for (size_t offset = 0; offset < 16; ++offset) {
      const std::string_view part = std::string_view(bytes).substr(offset, length);
      for (const uint32_t start : {0U, 0xCBF43926U, 0xFFFFFFFFU}) {
        ASSERT_EQ(crc32Update(start, part), zlib(start, part))
            << "length " << length << " offset " << offset << " start " << start;
      }
      ASSERT_EQ(crc32(part), zlib(0, part)) << "length " << length << " offset " << offset;
      // Lengths 0 and 1 cut at 0, so the first part is empty and its CRC of 0 must work as a fresh
      // start.
      const size_t cut = length / 3;
      ASSERT_EQ(crc32Update(crc32(part.substr(0, cut)), part.substr(cut)), zlib(0, part))
          << "length " << length << " offset " << offset << " cut " << cut;
    }
  }
}

TEST(Crc32, SeededTableFormMatchesItsDefinition) {
  // CRC-32C (Castagnoli, reflected 0x82F63B78) check value.
  EXPECT_EQ(crc32WithSeed("123456789", 0xFFFFFFFFU, 0x82F63B78U), 0xE3069283U);
  // The seed is taken as it stands: an empty buffer answers its complement.
  EXPECT_EQ(crc32WithSeed("", 0x12345678U, 0xEDB88320U), ~0x12345678U);
  // The result is inverted on the way out but the seed is not inverted on the way in: all ones
  // become 0 here, and 0x12345678 above becomes 0xEDCBA987.
  EXPECT_EQ(crc32WithSeed("", 0xFFFFFFFFU, 0x82F63B78U), 0U);
}

TEST(Digests, KnownValues) {
  EXPECT_EQ(sha1HexDigest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1HexDigest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(md5Data2String(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5HexDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5HexDigest("\xe4\xb8\xad"), md5Data2String("\xe4\xb8\xad"));
}

TEST(Digests, Md5RawIsTheBytesOfTheHexForm) {
  const std::string data = "abc";
  const std::string raw = md5_raw(data);
  ASSERT_EQ(raw.size(), 16U);
  EXPECT_EQ(raw.substr(0, 3), "\x90\x01\x50"s);
  std::string hex;
  // The byte must be unsigned: where char is signed, 0x90 would be negative and b >> 4 would index
  // before the table. As it is, 0x90 gives "9" and "0".
  for (unsigned char b : raw) {
    static const char* d = "0123456789abcdef";
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  EXPECT_EQ(hex, md5Data2String(data));
}

TEST(Digests, HmacSha1Rfc2202) {
  const std::string key(20, '\x0b');
  const std::string mac = hmac_sha1("Hi There", key);
  ASSERT_EQ(mac.size(), 20U);
  // The s suffix keeps the final zero byte; as a plain C string the expected value would end after
  // 19 bytes.
  EXPECT_EQ(mac,
            "\xb6\x17\x31\x86\x55\x05\x72\x64\xe2\x8b\xc0\xb6\xfb\x37\x8c\x8e\xf1\x46\xbe\x00"s);
  EXPECT_EQ(hmac_sha1("what do ya want for nothing?", "Jefe"),
            "\xef\xfc\xdf\x6a\xe5\xeb\x2f\xa2\xd2\x74\x16\xd5\xf1\x84\xdf\x9c\x25\x9a\x7c\x79"s);
}

// Keys at, below and above the digest's block size, and none at all.
TEST(Digests, HmacKeysOfEveryLength) {
  // HMAC pads a key shorter than SHA-1's 64-byte block with zeros, takes one of exactly 64 as it
  // is and hashes a longer one first. The rows with 20, 80, 64 and 0 bytes cover these branches.
  const struct {
    std::string key;
    std::string text;
    std::string sha1;
  } cases[] = {
      // RFC 2202, test cases 3, 6 and 7.
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {std::string(64, 'k'), "a key of exactly one block",
       "d5c675914784c1225791e3440c3e3c9e361a9d13"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const auto& c : cases) {
    const std::string mac = hmac_sha1(c.text, c.key);
    ASSERT_EQ(mac.size(), 20U) << c.text;
    EXPECT_EQ(hexText(mac), c.sha1) << c.text;
  }
  // RFC 4231, test case 2.
  EXPECT_EQ(hmacSha256Hex("what do ya want for nothing?", "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(UrlEncoded, EscapesAllButUnreserved) {
  // Besides letters and digits only "-", "_" and "~" stay. The dot and the slash are escaped too,
  // so a whole path passed in comes out without separators.
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"a b", "a%20b"},
      {"a.txt", "a%2Etxt"},
      {"dir/file", "dir%2Ffile"},
      {"100%", "100%25"},
      {"%20", "%2520"},  // existing escapes are escaped again
      {"AZaz09-_~", "AZaz09-_~"},
      {";/?:@&=+$,!'()*.", "%3B%2F%3F%3A%40%26%3D%2B%24%2C%21%27%28%29%2A%2E"},
      {"#\"<>[]{}|\\^`", "%23%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
      {"\n", "%0A"},
      {"\xe4\xb8\xad", "%E4%B8%AD"},  // each UTF-8 byte, upper-case hex
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlEncoded(c.text), c.escaped) << c.text;
  }
}

TEST(UrlDecoded, PlusAndEscapes) {
  // A plus has to become a space before the escapes are resolved, or "%2B" would end up as a space
  // as well. One bad escape, or a sequence cut short such as "%E4%B8", refuses the whole text.
  const struct {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"a+b", "a b"},
      {"a%20b", "a b"},
      {"%2B", "+"},           // an escaped plus stays a plus
      {"%E4%B8%AD", "\xe4\xb8\xad"},
      {"%e4%b8%ad", "\xe4\xb8\xad"},
      {"plain", "plain"},
      {"", ""},
      {"%FF", std::nullopt},  // not UTF-8
      {"%E4%B8", std::nullopt},
      {"%", std::nullopt},    // malformed escapes
      {"%2", std::nullopt},
      {"%zz", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlDecoded(c.text), c.decoded) << c.text;
  }
}

TEST(UrlDecoded, RoundTripsUrlEncoded) {
  const std::string text = "name with spaces/and.dots+plus%&=\xe4\xb8\xad";
  EXPECT_EQ(urlDecoded(urlEncoded(text)), text);
}

TEST(ToUtf8, NormalisesEscapesKeepingReservedCharacters) {
  // The text is decoded first and then escaped again, with "/", "?" and "=" left alone. An escaped
  // slash therefore turns into a real separator: "a%2Fb c" becomes "a/b c", then "a/b%20c".
  EXPECT_EQ(toUtf8("a%2Fb c"), "a/b%20c");
  EXPECT_EQ(toUtf8("%e4%b8%ad/x?y=1"), "%E4%B8%AD/x?y=1");
  EXPECT_EQ(toUtf8("\xe4\xb8\xad"), "%E4%B8%AD");
  EXPECT_EQ(toUtf8("100%"), "100%25");  // undecodable: escaped as it stands
}

TEST(PathHelpers, Table) {
  // The split is at the last "/" only: a backslash is an ordinary character and ".." is not
  // resolved. "abc" and "/abc" both give an empty parent, so the parent alone does not tell them
  // apart.
  const struct {
    std::string path, parent, filename;
  } cases[] = {
      {"a/b/c", "a/b", "c"},
      {"abc", "", "abc"},
      {"/abc", "", "abc"},
      {"a/b/", "a/b", ""},
      {"", "", ""},
      {"/", "", ""},
      {"a\\b/..", "a\\b", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getParent(c.path), c.parent) << c.path;
    EXPECT_EQ(getFilename(c.path), c.filename) << c.path;
  }
}

TEST(LowerCase, UnicodeRulesWithAndWithoutNonAsciiLetters) {
  const struct {
    std::string text, lower;
  } cases[] = {
      {"", ""},
      {"Sync/Docs/READ ME.TXT", "sync/docs/read me.txt"},
      {"@[`{~\x7f 09", "@[`{~\x7f 09"},  // the neighbours of A-Z and a-z stay
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"\xC3\x84RGER/\xCE\xA3\xCE\x91", "\xC3\xA4rger/\xCF\x83\xCE\xB1"},  // ÄRGER/ΣΑ
  };
  for (const auto& c : cases) EXPECT_EQ(lowercaseString(c.text), c.lower) << c.text;
  // Every ASCII character lowers alone as it does beside a non-ASCII letter.
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string ascii(1, static_cast<char>(byte));
    EXPECT_TRUE(isAscii(ascii));
    EXPECT_EQ(lowercaseString(ascii) + "\xC3\xA9", lowercaseString(ascii + "\xC3\x89")) << byte;
  }
  EXPECT_FALSE(isAscii("caf\xC3\xA9"));
  EXPECT_FALSE(isAscii("\x80"));
}

TEST(PathHelpers, SlashesAtTheEnd) {
  EXPECT_EQ(lastaddslash(""), "/");
  EXPECT_EQ(lastaddslash("a/"), "a/");
  EXPECT_EQ(lastaddslash("a"), "a/");
  // One slash goes per call, so "a//" keeps one, and the root path turns into empty text.
  EXPECT_EQ(lastremoveslash("a//"), "a/");
  EXPECT_EQ(lastremoveslash("/"), "");
  EXPECT_EQ(lastremoveslash("a"), "a");
  EXPECT_EQ(lastremoveslash(""), "");
}

TEST(Quoting, SqlAndJson) {
  // Quotes are doubled but none are put around the result; a caller building a literal has to add
  // them. An absent value gives the same empty text as an empty one.
  EXPECT_EQ(replacetosql("it's"), "it''s");
  EXPECT_EQ(replacetosql("''"), "''''");
  EXPECT_EQ(replacetosql(""), "");
  EXPECT_EQ(replacetosql(std::nullopt), "");
  EXPECT_EQ(replacetojson("a/b/"), "a\\/b\\/");
}

}  // namespace
}  // namespace nb
