// Parsing a file-list answer of about 10 MB ({"list":[20,000 entries]}), next
// to RapidJSON's DOM parse of the same text, and writing it back; and the
// parse of one small answer of a few hundred bytes.
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "foundation/json/Json.h"

namespace {

// Builds the text by joining string pieces, with the index worked into most values so that entries
// differ. Entry 8, for instance, gets dir 0 (8 % 7 is 1), filesize 1048576 + 8 * 37 = 1048872 and
// mount_id 100 + 8 % 5 = 103.
std::string makeFileList() {
  std::string text = R"({"list":[)";
  for (int i = 0; i < 20000; ++i) {
    std::string n = std::to_string(i);
    // The comma goes before each entry but the first, since JSON allows none after the last.
    if (i != 0) {
      text += ',';
    }
    text += R"({"hash":"9f3c)" + n + R"(a81e5b6c0d2f47aa91","dir":)" + (i % 7 == 0 ? "1" : "0") +
            R"(,"fullpath":"\/Projects\/2024\/Reports\/)" + n +
            R"(\/\u5e74\u5ea6\u62a5\u544a.docx","filename":"年度报告 )" + n + R"(.docx","filehash":"da39a3ee5e6b4b0d3255bfef95601890afd8)" +
            n + R"(","filesize":)" + std::to_string(1048576 + i * 37) +
            R"(,"create_dateline":"1716890)" + n + R"(","last_dateline":)" + std::to_string(1716890000 + i) +
            R"(,"create_member_name":"Alice Example","last_member_name":"Bob \"B\" Example","mount_id":)" +
            std::to_string(100 + i % 5) +
            R"(,"ext":"docx","version":3,"lock_member_name":null,"share":false,"score":0.75,)"
            R"("property":{"color":"blue","tag":["work","q)" + n + R"("],"note":"line one\nline two"}})";
  }
  text += "]}";
  return text;
}

// Built on the first call and shared afterwards. Callers fetch it before their timed loop, so
// building it is never measured.
const std::string& fileList() {
  static const std::string text = makeFileList();
  return text;
}

void BM_ParseNb(benchmark::State& state) {
  const std::string& text = fileList();
  for (auto _ : state) {
    auto v = nb::objectFromJSONString(text);
    // The count must match the loop in makeFileList; it turns a parse that stops early into an
    // error rather than a fast time.
    if (!v || (*v)["list"].size() != 20000) {
      state.SkipWithError("parse failed");
      // SkipWithError does not leave a range-for loop by itself, hence the break.
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  // The rate counts bytes of input text, which makes it comparable with BM_ParseRapidJson on the
  // same text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseNb)->Unit(benchmark::kMillisecond);

void BM_ParseRapidJson(benchmark::State& state) {
  const std::string& text = fileList();
  for (auto _ : state) {
    // A new document each round, so allocating and freeing its memory is timed, as it is for the
    // value in BM_ParseNb.
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || doc["list"].Size() != 20000) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRapidJson)->Unit(benchmark::kMillisecond);

// Takes the same text as BM_ParseNb through dictionaryFromString, so the two times can be set side
// by side.
void BM_ParseNbLenient(benchmark::State& state) {
  const std::string& text = fileList();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nb::dictionaryFromString(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNbLenient)->Unit(benchmark::kMillisecond);

// A service's answer of a few hundred bytes, mostly short keys and values,
// as each file of a sync gets one on its creation: the cost that counts is
// the whole parse of one, its arena's memory included.
void BM_ParseSmallAnswer(benchmark::State& state) {
  const std::string text =
      R"({"cache_uploads":[],"filehash":"5c17097d9cdbab7a4d0e8ab97ee7529834e25a32",)"
      R"("filesize":13358,"hash":"00000000000000070000000000000401","last_dateline":1716890000,)"
      R"("state":0,"storage_point":"east-1","uploads":[{"address":"http://127.0.0.1:41581",)"
      R"("name":"storage-1","type":"nb","is_cache":false,"piece":4194304}]})";
  for (auto _ : state) {
    auto v = nb::dictionaryFromString(text);
    if (!v || (*v)["uploads"].size() != 1) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSmallAnswer);

// The value is parsed once, ahead of the loop, so only the writing is timed.
void BM_WriteNb(benchmark::State& state) {
  const nb::JsonValue v = *nb::objectFromJSONString(fileList());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = nb::JSONString(v);
    // The rate uses the length written, which can differ from the input's because a character may
    // be escaped in more than one way. Each round writes the same value, so the last length stands
    // for all.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteNb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
