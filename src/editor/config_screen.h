// The directory type list screen of LISTMILL CONFIG: the types of
// LISTMILL.DAT, with keys to edit a type's columns, add a type from a sample
// listing, delete a type and read the help. Every change is written to
// LISTMILL.DAT at once.
#pragma once

namespace editor {

// Runs until F10 or Esc.
void ConfigScreen();

// LISTMILL.OLD is left only by a delete that was cut off, and LISTMILL.DAT
// may then be short: LISTMILL.OLD is put back as LISTMILL.DAT (with a
// message box saying so). True when it was there.
bool RestoreCutOffDelete();

}  // namespace editor
