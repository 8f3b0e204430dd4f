// The exit codes of listmill. A nightly event or a batch file tells from
// them whether a run did its job. The codes of the program's own refusals
// lie in the range 64-78, which no run-time error number of the program
// reaches (DOS error numbers up to 88 that the platform gives never fall in
// it, 100 and 101 lie above), and below 128 + signal.
#pragma once

namespace base {

constexpr int kExitDone = 0;              // the run did its job
constexpr int kExitUsage = 64;            // the usage text was shown
constexpr int kExitAreaRefused = 65;      // an AREA or CD number, or an area the listing gives, out of range
constexpr int kExitNoListing = 66;        // "Filename not found."
constexpr int kExitConfigCannotStart = 69;  // CONFIG found no terminal it can use
constexpr int kExitOutOfMemory = 71;      // "Insufficent Memory" in the screens
constexpr int kExitDatabaseError = 74;    // any other "BTree error #: " report, or Isam errors
constexpr int kExitCatalogueBusy = 75;    // still locked after the retries, or another LISTMILL: try later
constexpr int kExitCatalogueDamaged = 76;  // damaged or left modified: korlist --rebuild
constexpr int kExitDoorSetUp = 78;        // KORBILD.DAT corrupted, or its network mode cannot work here
// Stopped by SIGINT, SIGTERM or SIGHUP: 128 + the signal number. A run-time
// error of a program file ends with its error number (2, 5, 100, 101, ...).
constexpr int kExitSignalBase = 128;

}  // namespace base
