// Program-wide state of the listing parser and the import run: what the
// parser remembers between two lines, and the status text last shown. All
// false or empty at start (ResetParser).
#pragma once

#include "base/counted_string.h"

namespace import {

// A valid file line was parsed since the last empty line.
extern bool EntrySeen;
// Continuation lines were added to the entry after it was stored.
extern bool DescriptionPending;
// The current line closed a run of continuation lines and must be handed in
// once more (the import reads no new line while it is set).
extern bool ReprocessLine;
// The last status text shown.
extern base::CountedString<57> StatusLine;

}  // namespace import
