// Program entry: start-up of every module, the command line and the choice
// of mode. The argument record and the import set-up belong to the import
// (import/import_setup.h).
#pragma once

#include "import/import_setup.h"

namespace driver {

using import::Args;

// Runs the program with the command line. Every end goes through
// platform::Exit, so the exit hooks run; the exit codes are those of
// base/exit_codes.h.
int Main(int argc, char** argv);

// Start-up of every module, in order: screen state, the engine's exit hook,
// the retry limit of the database access, the signal handlers, the parser
// and run state, then the help file name KORVANE.HLP.
void Startup();

// Chooses the mode and runs it; returns the exit code.
//  1. argument 1 is not REMOVE (upper-cased) and there are 3 or more
//     arguments: import (so "CONFIG x y" imports a listing named CONFIG);
//  2. argument 1 is CONFIG (upper-cased): the directory type editor;
//  3. argument 1 is REMOVE (upper-cased): area removal;
//  4. otherwise the three usage lines, exit code kExitUsage.
int SelectMode(const Args& args);

// The three usage lines.
void ShowUsage();

// The import: a listing that does not exist is reported as
// "Filename not found." (kExitNoListing) before anything else is touched,
// then an area argument that is not a number from 0 to 65535 is refused in
// one line (kExitAreaRefused); the directory type and the listing are read
// before the catalogue is opened or created. Ends with the run's summary.
int RunImport(const Args& args);
int RunRemove(const Args& args);
int RunConfig();

}  // namespace driver
