#pragma once
// The two sides of running proxy scripts in a helper process: JavaScriptCore
// has no way to stop a script that never returns, but a process can be
// ended. The helper is this program started again with one argument; it
// serves evaluations, one at a time, until its socket closes.

#include <jsc/jsc.h>

#include <optional>
#include <string>

namespace nb::http {

// The helper's side: FindProxyForURL(url, host) of `script` in a fresh
// context of `machine`, as text; nothing when the script fails, throws or
// answers no text. Blocks on name lookups and for as long as the script runs.
std::optional<std::string> runPacScriptHere(JSCVirtualMachine* machine, const std::string& script,
                                            const std::string& url, const std::string& host);

}  // namespace nb::http
