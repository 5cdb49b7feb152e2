/*
 * Runs page function bodies on one shared queue. addOperation() picks the body on the caller's
 * thread; the queued task then checks that the window still exists, runs the body and passes a
 * non-empty answer to the call's bridge.
 */
#include "bridge/dispatch/jsFunction.h"

#include <exception>

#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/dispatch/PageLog.h"
#include "platform/Log.h"
#include "shell/windows/WebWindowController.h"

namespace nb::bridge {

jsFunction& jsFunction::sharedInstance() {
  static jsFunction instance;
  return instance;
}

void jsFunction::addOperation(PageCall call, std::weak_ptr<WebWindowController> controller) {
  NBLOG_DEBUG("{}:{}", call.name, loggablePageText(call.name, call.json()));
  // Looked up before the call is moved into the task, as it needs the name. A body registered
  // later does not affect calls already queued.
  PageHandler handler = pageHandler(call.name);
  queue_.addOperation([call = std::move(call), controller = std::move(controller),
                       handler = std::move(handler)] {
    // Exceptions stop here instead of reaching the queue's own code; the page then gets no answer.
    try {
      const std::shared_ptr<WebWindowController> window = controller.lock();
      if (!window) return;
      const std::optional<std::string> answer = handler(call, *window);
      if (!answer || answer->empty()) return;
      if (auto bridge = call.bridge.lock()) bridge->answer(call.callback(), *answer);
      NBLOG_DEBUG("{}:{}", call.name, loggablePageText(call.name, *answer));
    } catch (const std::exception& e) {
      NBLOG_ERROR("exception: {} ", e.what());
    } catch (...) {
      NBLOG_ERROR("exception: {} ", "unknown");
    }
  });
}

}  // namespace nb::bridge
