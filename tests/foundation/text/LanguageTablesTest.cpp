// The language tables against the program's own sources: every text the code
// asks to be translated must be in every table, or the user sees the Chinese
// key itself (rows of boxes on a machine without a Chinese font).

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/Json.h"
#include "foundation/text/LanguageBundle.h"
#include "platform/AppFolders.h"
#include "platform/GObjectPtr.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Compared with whole tokens. If the routine is renamed in the sources, this must follow, or the
// walk finds no calls.
constexpr std::string_view kTranslate = "localizedStringForKey";

// Text is the decoded content of a string literal, Name an identifier, keyword or number, Mark a
// single character of punctuation, so "==" makes two.
struct Token {
  enum Kind { Text, Name, Mark } kind;
  std::string value;
};

// Enough of C++ to find calls and string literals: comments skipped,
// adjacent literals joined, escapes decoded.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  // White space and comments add no token, so literals split over several lines, even with a
  // comment between them, still meet here and are joined.
  const auto text = [&out](std::string value) {
    if (!out.empty() && out.back().kind == Token::Text) {
      out.back().value += value;
    } else {
      out.push_back({Token::Text, std::move(value)});
    }
  };
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (s.substr(i, 2) == "//") {
      // Stops on the newline, which the next round skips as white space. On a last line without
      // one, i becomes npos and the loop ends.
      i = s.find('\n', i);
    } else if (s.substr(i, 2) == "/*") {
      i = s.find("*/", i);
      // Adding 2 to npos would wrap round to 1 and start the scan again near the beginning.
      if (i != std::string_view::npos) i += 2;
    } else if (s.substr(i, 2) == "R\"") {
      const size_t open = s.find('(', i);
      // A raw string ends only at its own delimiter: for R"x(a)x" that is )x", so a plain )"
      // inside is content. Nothing in it is decoded.
      const std::string close = ")" + std::string(s.substr(i + 2, open - i - 2)) + "\"";
      const size_t end = s.find(close, open);
      text(std::string(s.substr(open + 1, end - open - 1)));
      i = end + close.size();
    } else if (c == '"' || c == '\'') {
      std::string value;
      for (++i; i < s.size() && s[i] != c; ++i) {
        if (s[i] == '\\') {
          // Stepping over the backslash first keeps an escaped quote from ending the literal.
          // Apart from n and t, the escaped character stands for itself.
          ++i;
          value += s[i] == 'n' ? '\n' : s[i] == 't' ? '\t' : s[i];
        } else {
          value += s[i];
        }
      }
      ++i;
      // A character literal gives no token but has to be scanned all the same, since '"' would
      // otherwise open a string.
      if (c == '"') text(std::move(value));
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      const size_t start = i;
      // Within a number, ' and . belong to the token; the ' in 1'000 would otherwise open a
      // character literal.
      const bool number = std::isdigit(static_cast<unsigned char>(c)) != 0;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                              (number && (s[i] == '\'' || s[i] == '.')))) {
        ++i;
      }
      out.push_back({Token::Name, std::string(s.substr(start, i - start))});
    } else {
      out.push_back({Token::Mark, std::string(1, c)});
      ++i;
    }
    if (i == std::string_view::npos) break;
  }
  return out;
}

bool isNamedConstant(const std::string& name) {
  // kTitle passes; key fails at its second letter, and a lone k is too short.
  return name.size() > 1 && name[0] == 'k' && std::isupper(static_cast<unsigned char>(name[1]));
}

// Wider than hasHan: any UTF-8 character beyond ASCII counts, punctuation included.
bool nonAscii(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Chinese ideographs (U+4E00 to U+9FFF) start with these UTF-8 lead bytes.
bool hasHan(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The later bytes of a UTF-8 character run from 0x80 to 0xbf, so only a lead byte can match.
    return byte >= 0xe4 && byte <= 0xe9;
  });
}

// Where a key reaches the translation call through a name that is neither a
// literal nor a named constant. With a routine, the key is the first argument
// of that routine's calls anywhere; without, the file's own Chinese texts are
// the keys it hands along (menu entries, ternaries, a table of codes).
struct Forward {
  // Relative to the source folder and with forward slashes, as the keys of files_ are, or the
  // entry never matches.
  const char* file;
  const char* name;
  const char* routine;
};
// An entry has to be met by a call in its file; one that no longer is gets reported as a failure,
// so the table cannot go stale.
constexpr Forward kForwards[] = {
    {"bridge/chrome/AppChrome.cpp", "key", nullptr},
    {"bridge/functions/LinkPathPageFunctions.cpp", "key", nullptr},
    {"bridge/functions/LinkPathPageFunctions.cpp", "button", nullptr},
    {"foundation/util/UtilPanels.cpp", "key", nullptr},
    {"foundation/util/UtilStatus.cpp", "key", nullptr},
    {"shell/chrome/StatusItemView.cpp", "key", nullptr},
    {"sync/links/LinkChecks.cpp", "kind", nullptr},
    {"sync/operations/TransferNotices.cpp", "key", "transferNotice"},
};

// Gathers the translation keys from all sources under a folder. A call whose key cannot be traced
// lands in unfollowed() rather than being dropped, which makes the test fail until someone
// explains it.
class SourceKeys {
 public:
  explicit SourceKeys(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string source{std::istreambuf_iterator<char>(in), {}};
      files_[fs::relative(entry.path(), root).generic_string()] = tokenize(source);
    }
    // The order matters: a call may name a constant from another file, so all constants come
    // first, and the forwards need to know which of them the calls reached.
    for (const auto& [file, tokens] : files_) collectConstants(file, tokens);
    for (const auto& [file, tokens] : files_) collectCalls(file, tokens);
    for (const Forward& forward : kForwards) collectForwarded(forward);
  }

  const std::map<std::string, std::string>& keys() const { return keys_; }
  const std::vector<std::string>& unfollowed() const { return unfollowed_; }

 private:
  using Tokens = std::vector<Token>;

  // emplace keeps the first file for a key met again; the place only serves the failure message.
  void add(const std::string& key, const std::string& where) { keys_.emplace(key, where); }

  // Recognises name = "text", name{"text"} and name[] = "text". In the last form j moves from the
  // "[" over the "]" to the "=".
  void collectConstants(const std::string& file, const Tokens& t) {
    for (size_t i = 0; i + 2 < t.size(); ++i) {
      if (t[i].kind != Token::Name || !isNamedConstant(t[i].value)) continue;
      size_t j = i + 1;
      if (t[j].value == "[" && j + 2 < t.size() && t[j + 1].value == "]") j += 2;
      if ((t[j].value == "=" || t[j].value == "{") && j + 1 < t.size() &&
          t[j + 1].kind == Token::Text) {
        // Kept per file, because two files may give the same name different texts.
        constants_[t[i].value][file] = t[j + 1].value;
      }
    }
  }

  void collectCalls(const std::string& file, const Tokens& t) {
    // Starts at 1 because the token before the name is looked at. "return" is a Name too, but what
    // follows it is a call, hence its exception below.
    for (size_t i = 1; i + 2 < t.size(); ++i) {
      if (t[i].value != kTranslate || t[i + 1].value != "(") continue;
      // A declaration or definition: the name follows its return type.
      if (t[i - 1].kind == Token::Name && t[i - 1].value != "return") continue;
      if (t[i + 2].kind == Token::Text) {
        add(t[i + 2].value, file);
        continue;
      }
      std::string name;
      size_t j = i + 2;
      // Keeps the last name before the first comma or closing bracket: entry.key gives "key", and
      // text(kind) gives "kind".
      for (; j < t.size() && t[j].value != "," && t[j].value != ")"; ++j) {
        if (t[j].kind == Token::Name) name = t[j].value;
      }
      resolve(file, name);
    }
  }

  void resolve(const std::string& file, const std::string& name) {
    if (auto it = constants_.find(name); isNamedConstant(name) && it != constants_.end()) {
      // The file's own definition wins over a namesake elsewhere.
      if (auto own = it->second.find(file); own != it->second.end()) {
        add(own->second, file);
      } else {
        // The constant comes from elsewhere, such as a header. Which namesake is meant is not
        // known, so all their texts are required.
        for (const auto& [where, text] : it->second) add(text, where);
      }
      return;
    }
    for (const Forward& forward : kForwards) {
      if (file == forward.file && name == forward.name) {
        // The entry's address is its identity. collectForwarded looks up the same address, so both
        // loops must take the entries by reference, not by copy.
        usedForwards_.insert(&forward);
        return;
      }
    }
    unfollowed_.push_back(file + ": " + std::string(kTranslate) + "(" + name + ")");
  }

  void collectForwarded(const Forward& forward) {
    if (!usedForwards_.contains(&forward)) {
      unfollowed_.push_back(std::string(forward.file) + ": " + forward.name +
                            " no longer reaches the translation call");
      return;
    }
    if (forward.routine == nullptr) {
      // at() cannot throw here: the entry counts as used only after a call was found in that very
      // file.
      for (const Token& token : files_.at(forward.file)) {
        // Takes every such text in the file, so one that is no key must be in the tables as well.
        if (token.kind == Token::Text && nonAscii(token.value)) add(token.value, forward.file);
      }
      return;
    }
    for (const auto& [file, t] : files_) {
      for (size_t i = 0; i + 2 < t.size(); ++i) {
        // The routine's own definition does not match, since a type and not a text follows its
        // bracket.
        if (t[i].value == forward.routine && t[i + 1].value == "(" &&
            t[i + 2].kind == Token::Text) {
          add(t[i + 2].value, file);
        }
      }
    }
  }

  std::map<std::string, Tokens> files_;
  std::map<std::string, std::map<std::string, std::string>> constants_;  // name -> file -> text
  std::map<std::string, std::string> keys_;                              // key -> first file
  std::set<const Forward*> usedForwards_;
  std::vector<std::string> unfollowed_;
};

constexpr const char* kLanguages[] = {"en-us", "zh-cn", "zh-tw"};

std::shared_ptr<const LanguageBundle> table(const char* code) {
  return LanguageBundle::fromFile(platform::installDataFolder() / "lang" /
                                  LanguageBundle::fileNameFor(code));
}

// The marks come in order of appearance, so comparing two lists also catches swapped ones: "%@ of
// %ld" gives %@, %ld. A % before anything else is passed over.
std::vector<std::string> marksOf(std::string_view text) {
  std::vector<std::string> marks;
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    for (const char* mark : {"%@", "%ld", "%lu"}) {
      if (text.substr(at).starts_with(mark)) marks.emplace_back(mark);
    }
  }
  return marks;
}

TEST(LanguageTables, EveryKeyTheCodeTranslatesIsInEveryTable) {
  // Needs the source tree beside the installed data folder.
  const fs::path sources = platform::installDataFolder().parent_path() / "src";
  ASSERT_TRUE(fs::is_directory(sources)) << sources;
  const SourceKeys found(sources);
  for (const std::string& place : found.unfollowed()) {
    ADD_FAILURE() << place << ": say in kForwards where its keys come from";
  }
  // With few or no keys found, the checks below would pass without testing much.
  ASSERT_GT(found.keys().size(), 80u) << "the walk over the sources found too little";
  for (const char* code : kLanguages) {
    const auto bundle = table(code);
    std::string missing;
    for (const auto& [key, where] : found.keys()) {
      // Collected rather than failed one by one, so a single message per language lists all gaps.
      if (!bundle->lookup(key)) missing += "\n  \"" + key + "\" (" + where + ")";
    }
    EXPECT_TRUE(missing.empty()) << code << " lacks:" << missing;
  }
}

TEST(LanguageTables, TextsKeepTheMarksTheirCallersFill) {
  std::ifstream in(platform::installDataFolder() / "lang" / "en.json");
  const auto english = objectFromJSONString(std::string{std::istreambuf_iterator<char>(in), {}});
  ASSERT_TRUE(english && english->isObject());
  for (const JsonMember& member : english->members()) {
    const std::string key(member.key());
    // Shown on a desktop in English, a Chinese text is rows of boxes.
    EXPECT_FALSE(hasHan(std::string(member.value().asString()))) << "en \"" << key << "\"";
    const std::vector<std::string> marks = marksOf(key);
    if (marks.empty()) continue;  // a few name keys get their marks from the text
    for (const char* code : kLanguages) {
      // A key absent from a table reads as "", which has no marks, so it fails here too.
      EXPECT_EQ(marksOf(table(code)->lookup(key).value_or("")), marks) << code << " \"" << key << "\"";
    }
  }
}

// The Chinese tables are only readable when a font on the machine has their
// glyphs; the setup installs one, as a desktop in that language has.
TEST(LanguageTables, ChineseTextsHaveGlyphsInTheDialogFont) {
  PangoFontMap* map = pango_cairo_font_map_get_default();  // owned by Pango
  const platform::GObjectPtr<PangoContext> context(pango_font_map_create_context(map));
  const platform::GObjectPtr<PangoLayout> layout(pango_layout_new(context.get()));
  PangoFontDescription* font = pango_font_description_from_string("Sans 10");
  pango_layout_set_font_description(layout.get(), font);
  // The layout has taken its own copy of the description, so this one can go.
  pango_font_description_free(font);
  for (const char* code : {"zh-cn", "zh-tw"}) {
    for (const char* key : {"确定", "取消", "是否确定退出?", "云端覆盖本地"}) {
      // Falls back to the key, itself Chinese, so the glyphs are checked even when the table lacks
      // it.
      const std::string text = table(code)->lookup(key).value_or(key);
      pango_layout_set_text(layout.get(), text.c_str(), -1);
      // Pango looks through the other installed fonts for what Sans lacks, so 0 means that some
      // font has each glyph.
      EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout.get()), 0) << code << " " << text;
    }
  }
}

}  // namespace
}  // namespace nb
