#pragma once
// The document-start script that gives a trusted page its `nbClient`: one
// function per page function, each posting {token, fn, args, cb} to the
// message handler kMessageHandler. Answers come back through
// resolveFunctionBody, whose argument is the answer as a string, so no
// answer text is ever parsed as script.

#include <string>
#include <string_view>

#include "bridge/script/TrustedOrigins.h"

namespace nb::bridge {

inline constexpr std::string_view kMessageHandler = "nbBridge";

// The body run (with WebWindow::callFunction) to hand an answer to its
// callback; the argument is JSON text {"id": callback id, "answer": text}.
// It calls the page's resolve hook only while the page's address still
// begins with one of `origins`' URL patterns, compared character by
// character: the page can replace every method, never `location`, so a page
// that took the view's place after the answer was sent gets nothing.
std::string resolveFunctionBody(const TrustedOrigins& origins);

// A script expression that is true only while the page's address begins
// with one of `origins`' URL patterns (checked as resolveFunctionBody
// does): a page event's script runs behind it.
std::string trustedPageCondition(const TrustedOrigins& origins);

// `token` must be the view's own token (letters and digits only; anything
// else makes an empty script, which defines nothing). The script defines
// nothing either in a page whose address is none of `origins`' (checked as
// resolveFunctionBody does): the engine's own choice of pages can't tell
// one port of a host from another.
std::string clientScript(std::string_view token, const TrustedOrigins& origins);

}  // namespace nb::bridge
