#pragma once
// Page functions of the note editor: gEditorSave (queued), gEditorChange
// and gEditorExit.

#include <optional>
#include <string>

#include "bridge/dispatch/PageCall.h"

namespace nb::bridge {

void registerNoteEditorPageFunctions();

// The main-thread entry of a queued gEditorSave: a close that comes after
// it waits for the save. Nothing when the save is to be queued; the answer
// (code 1) of a save asked for after the editor closed, which never runs,
// so it can neither write the note nor end the wait of a save before the
// close.
std::optional<std::string> noteSaveQueued(const PageCall& call);

}  // namespace nb::bridge
