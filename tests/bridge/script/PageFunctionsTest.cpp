// The page-function table and the page script made from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "api/server/ServerInfo.h"
#include "bridge/script/ClientScript.h"
#include "bridge/script/PageFunctions.h"
#include "bridge/script/TrustedOrigins.h"
#include "support/FakeAppState.h"

namespace nb::bridge {
namespace {

// The counts are exact, so adding, removing or reshaping a page function means changing the
// numbers here too. The six shape counts add up to the total, 102 + 33 + 16 + 1 + 2 + 2 = 156, so
// an entry of any further shape would upset the sums.
TEST(PageFunctionsTest, TableHoldsEveryFunctionOnceWithItsThreadAndShape) {
  std::set<std::string_view> names;
  std::map<Shape, int> shapes;
  int queued = 0;
  for (const PageFunction& f : pageFunctions()) {
    // `insert` reports false for a name already in the set, so a duplicate entry fails here under
    // its own name.
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
    ++shapes[f.shape];
    if (f.thread == Thread::Queue) ++queued;
  }
  EXPECT_EQ(names.size(), 156u);
  EXPECT_EQ(queued, 35);
  EXPECT_EQ(shapes[Shape::JsonCallback], 102);
  EXPECT_EQ(shapes[Shape::Json], 33);
  EXPECT_EQ(shapes[Shape::None], 16);
  EXPECT_EQ(shapes[Shape::CommandJsonCallback], 1);
  EXPECT_EQ(shapes[Shape::JsonEventCallback], 2);
  EXPECT_EQ(shapes[Shape::TwoTexts], 2);
  // The lookup result is used unchecked: if the name left the table, this would dereference null
  // and crash instead of failing cleanly.
  EXPECT_EQ(findPageFunction("gSetUserInfo")->shape, Shape::Json);
  EXPECT_EQ(findPageFunction("gSetUserInfo")->thread, Thread::Queue);
  EXPECT_TRUE(findPageFunction("gLoginByKey")->returnsTrue);
  EXPECT_TRUE(findPageFunction("gGetUIPath")->returnsTrue);
  EXPECT_EQ(findPageFunction("checkLogin"), nullptr);
}

TEST(PageFunctionsTest, ScriptCarriesTheTokenAndRefusesAMalformedOne) {
  const TrustedOrigins origins({"/opt/nb/UI"}, {});
  const std::string script = clientScript("abc123", origins);
  EXPECT_NE(script.find("\"abc123\""), std::string::npos);
  // Both rows are matched as literal text, so a change in spacing or in the order of the numbers
  // breaks them as much as a changed value does.
  EXPECT_NE(script.find("[\"gZipSyncDb\",0,0,0,0]"), std::string::npos);
  EXPECT_NE(script.find("[\"gChangeUpload\",2,1,0,1]"), std::string::npos);
  // The token ends up between double quotes in the script, where the quote in `a"b` would close
  // the literal early. A refused token yields an empty script.
  for (const char* bad : {"", "a\"b", "x;alert(1)", "a b"}) EXPECT_EQ(clientScript(bad, origins), "") << bad;
}

TEST(TrustedOriginsTest, OnlyTheUiFoldersAndTheWebHostAreTrusted) {
  const TrustedOrigins origins({"/opt/nb/UI/", "/home/u/.local/share/nb/UI"},
                               {"https://web.example.test"});
  struct Case {
    const char* uri;
    bool trusted;
  };
  // A shared prefix is not enough: `UIx` starts like the folder, and `UI/../secret.html` starts
  // inside it but leads out. For the web host, letter case and the default port 443 make no
  // difference, while another scheme, another port, a longer host name or a user name does.
  const Case cases[] = {
      {"file:///opt/nb/UI/index.html#/login", true},
      {"file:///opt/nb/UI/sub/page.html?x=1", true},
      {"file:///home/u/.local/share/nb/UI/index.html", true},
      {"file:///opt/nb/UI/../secret.html", false},
      {"file:///opt/nb/UIx/index.html", false},
      {"file:///opt/nb/UI", false},
      {"file:///tmp/index.html", false},
      {"https://web.example.test/app", true},
      {"https://WEB.example.test:443/app", true},
      {"http://web.example.test/app", false},
      {"https://web.example.test:8443/app", false},
      {"https://web.example.test.evil.test/", false},
      {"https://user@web.example.test/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(origins.trusts(c.uri), c.trusted) << c.uri;
  const std::vector<std::string> patterns = origins.urlPatterns();
  EXPECT_EQ(patterns, (std::vector<std::string>{"file:///opt/nb/UI/*",
                                                "file:///home/u/.local/share/nb/UI/*",
                                                "https://web.example.test/*"}));
  // The engine's own choice of pages takes no port: the script checks it.
  const TrustedOrigins ported({"/opt/nb/UI"}, {"http://web.example.test:8080",
                                                "http://web.example.test"});
  // With the port dropped, both origins come down to the same pattern, which is listed once.
  EXPECT_EQ(ported.injectionPatterns(),
            (std::vector<std::string>{"file:///opt/nb/UI/*", "http://web.example.test/*"}));
  // A bare host stands for https alone.
  const TrustedOrigins bare({}, {"web.example.test"});
  EXPECT_FALSE(bare.trusts("http://web.example.test/"));
  EXPECT_TRUE(bare.trusts("https://web.example.test/"));
  // An address literal keeps its brackets, so the host matches the page's own address.
  const TrustedOrigins literal({}, {"https://[::1]:8443"});
  EXPECT_TRUE(literal.trusts("https://[::1]:8443/app"));
  // Without a port, https means 443, which is not the 8443 this origin names.
  EXPECT_FALSE(literal.trusts("https://[::1]/app"));
  EXPECT_EQ(literal.urlPatterns(), (std::vector<std::string>{"https://[::1]:8443/*"}));
  EXPECT_EQ(literal.injectionPatterns(), (std::vector<std::string>{"https://[::1]/*"}));
}

TEST(TrustedOriginsTest, TheWebHostIsTrustedUnderTheSchemeInUseOnly) {
  test::ScopedAppState app;
  auto server = std::make_shared<ServerInfo>();
  server->setStrWebHost("web.example.test");
  app->setServerInfo(server);
  for (const bool https : {true, false}) {
    app->setUseHttps(https);
    // Built anew in each round, after the setting has changed, because `current()` has to reflect
    // the scheme in use at that moment.
    const TrustedOrigins origins = TrustedOrigins::current();
    EXPECT_EQ(origins.trusts("https://web.example.test/app"), https) << https;
    EXPECT_EQ(origins.trusts("http://web.example.test/app"), !https) << https;
    const std::vector<std::string> patterns = origins.urlPatterns();
    const std::string used = https ? "https://web.example.test/*" : "http://web.example.test/*";
    const std::string other = https ? "http://web.example.test/*" : "https://web.example.test/*";
    // The list is searched instead of compared whole, so patterns other than the web host's don't
    // matter here.
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), used), patterns.end()) << https;
    EXPECT_EQ(std::find(patterns.begin(), patterns.end(), other), patterns.end()) << https;
  }
}

}  // namespace
}  // namespace nb::bridge
