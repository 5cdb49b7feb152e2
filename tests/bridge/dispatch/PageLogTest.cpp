// What the debug log keeps of page calls that went through the dispatcher,
// on both threads: no note text, no signing parameters, no credentials.

#include "bridge/functions/PageWorld.h"
#include "support/LogCapture.h"

namespace nb::test {
namespace {

class PageLogTest : public PageWorld {};

TEST_F(PageLogTest, PrivateTextsNeverReachTheLog) {
  struct Case {
    const char* fn;
    const char* arg;
    const char* secret;
  };
  const Case cases[] = {
      {"gEditorSave",
       R"({"mount_id":7,"webpath":"docs/my.note","fullpath":"/x.note","content":"dear diary"})",
       "dear diary"},
      {"gGetApiAuthorization", R"({"path":"/plans/2027","mount_id":7})", "/plans/2027"},
      {"gCopy", R"({"token":"tok-123","list":[]})", "tok-123"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    post(c.fn, c.arg, "l_1");
    bridge::jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
    pumpMainThread();
    const std::string text = log.text();
    EXPECT_NE(text.find(c.fn), std::string::npos) << c.fn << ": the call is still logged";
    EXPECT_EQ(text.find(c.secret), std::string::npos) << c.fn << ": " << text;
  }
}

}  // namespace
}  // namespace nb::test
