// The sign-in window: its page, the waiting sign-in result and its close.

#include <gtest/gtest.h>

#include "shell/windows/LoginWebWindowController.h"
#include "shell/windows/WindowRelay.h"
#include "support/FakeAppState.h"
#include "support/FakeUi.h"
#include "support/PumpMainThread.h"

namespace nb::test {
namespace {

// Opens the sign-in window on a fake toolkit and checks what it loads, how a sign-in result
// reaches the page and what closing leads to. Closing has two outcomes: a window on screen ends
// the client through the exit callback, and a hidden one only tells the relay to drop it. The
// fixture therefore records exit statuses and counts drops, and the tests check that just one of
// them happens.
class CountingRelay final : public WindowRelay {
 public:
  void gCloseCurrentPath(const std::string&) override {}
  void closeWindowsForLaunchpad(std::int64_t) override {}
  void windowClosed(const std::shared_ptr<WebWindowController>&) override { ++dropped; }
  int dropped = 0;
};

class LoginWebWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pumpMainThread();
    setWindowRelay(relay_);
    // The callback stores the status where the program would end, so a test can go on and read it.
    controller_ = LoginWebWindowController::create(
        *ui_, "/opt/nb/UI", [this](int status) { exits_.push_back(status); });
    controller_->setEventGate(pagesUnder("file:///opt/nb/UI/"));
    window_ = &ui_->lastWindow();
  }
  void TearDown() override { setWindowRelay(nullptr); }

  ScopedAppState app_;
  ScopedFakeUi ui_;
  std::shared_ptr<CountingRelay> relay_ = std::make_shared<CountingRelay>();
  std::shared_ptr<LoginWebWindowController> controller_;
  FakeUiWindow* window_ = nullptr;
  std::vector<int> exits_;
};

TEST_F(LoginWebWindowControllerTest, LoadsTheSignInPageWithoutLanguage) {
  ASSERT_EQ(window_->loads().size(), 1U);
  EXPECT_EQ(window_->loads()[0].url, "file:///opt/nb/UI/index.html#/login");
  EXPECT_EQ(window_->loads()[0].acceptLanguage, std::nullopt);
  // A reload must not bring in a language either.
  controller_->reloadwebview();
  EXPECT_EQ(window_->loads().back().acceptLanguage, std::nullopt);
}

TEST_F(LoginWebWindowControllerTest, ResultWaitsForTheLoadAndIsAllStrings) {
  // The values are type, error and description, with the token as a fourth. The missing token is
  // sent as an empty string, and the error code stays a string, not a number.
  controller_->setInfoArray({"login", "102", "密码错误"});
  EXPECT_TRUE(window_->events().empty());
  window_->finishLoad();
  window_->finishLoad();  // delivered once
  ASSERT_EQ(window_->events().size(), 1U);
  EXPECT_EQ(window_->events()[0].name, "LoginResult");
  EXPECT_EQ(window_->events()[0].detail,
            R"({"type":"login","error":"102","error_description":"密码错误","token":""})");
  // Emptied on delivery, which is why the second finished load had nothing to send.
  EXPECT_FALSE(controller_->infoArray());

  // The page is loaded, so the result goes out at once. The quote inside the token has to arrive
  // escaped.
  controller_->returnLoginResult({"sdk", "0", "", "t0k\"en"});
  EXPECT_EQ(window_->events()[1].detail,
            R"({"type":"sdk","error":"0","error_description":"","token":"t0k\"en"})");
}

TEST_F(LoginWebWindowControllerTest, CloseAsksAndOnlyTheFirstButtonCloses) {
  window_->show();
  // Answers are button positions counted from 0, so 1 is the second button and keeps the window
  // open.
  ui_->dialogs().answerNext(1);  // 取消
  EXPECT_FALSE(window_->userClose());
  const auto asked = ui_->dialogs().shown().back();
  EXPECT_EQ(asked.alert.buttons, (std::vector<std::string>{"确定", "取消"}));
  EXPECT_EQ(asked.alert.message, "温馨提示");
  EXPECT_EQ(asked.parent, window_);
  EXPECT_TRUE(exits_.empty());

  ui_->dialogs().answerNext(0);  // 确定
  EXPECT_TRUE(window_->userClose());
  EXPECT_EQ(exits_, (std::vector<int>{0})) << "closed while on screen: the client ends";
  EXPECT_EQ(relay_->dropped, 0);
}

// Hiding first is what makes the difference: the same window closed while visible would report an
// exit status. No answer is queued, since close() is not the user's request.
TEST_F(LoginWebWindowControllerTest, ClosedWhileHiddenOnlyLeaves) {
  window_->hide();
  window_->close();
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(relay_->dropped, 1);
}

}  // namespace
}  // namespace nb::test
