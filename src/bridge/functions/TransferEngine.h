#pragma once
// The transfer engine the pages talk to, and the page sinks of its progress
// reports.

#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatch/PageCall.h"
#include "transfer/engine/Network.h"

namespace nb::bridge {

class NBWebViewDelegate;

// The engine registered as the sync engine's transfer engine; null (and an
// error in the log) when none is.
std::shared_ptr<transfer::Network> transferEngine();

// Makes the callback of `call` the sink of the upload (or download)
// progress reports, in place of any other. Reports reach the callback on the
// main thread in send order, and only in the page load that made the call.
void setProgressSink(bool upload, const PageCall& call);
// The sink of that direction goes, whoever set it.
void clearProgressSink(bool upload);

// Lets the progress reports through once the main page finished loading.
void registerPagesReadyForProgress();

// The page of `bridge` went (its window closed, another document replaced
// it): the sinks it set go, others stay.
void clearProgressSinks(const NBWebViewDelegate& bridge);

}  // namespace nb::bridge
