// Helpers shared inside src/platform: the console's conversion and output,
// the signal wake-up pipe (exit.cc) and the link between the console and
// the disk cache.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

void AppendUtf8(char32_t u, std::string* out);
// The console form of a CP437 text: BEL, BS, TAB, LF and CR stay control
// characters, every other byte becomes its glyph.
std::string ConsoleToUtf8(std::string_view cp437);
// Writes all bytes to fd, retrying after interruptions; false on failure.
bool WriteAll(int fd, const char* p, size_t n);

// The reading end of a pipe into which the signal handlers write a byte, so
// that a wait for the terminal wakes up at once (made on first use; -1 when
// it cannot be made).
int WakeFd();
// Writes the byte (safe inside a signal handler).
void WakeFromSignal();
// Empties the pipe.
void DrainWake();

// Console output that is not a terminal waits while the disk cache holds
// changes (console.cc): ReleaseConsole writes what waits; ConsoleHolds tells
// whether anything waits; ConsoleAfterFork makes a forked child look at its
// own standard output again.
void ReleaseConsole();
// The first n bytes of what waits.
void ReleaseConsole(size_t n);
size_t ConsoleHeldBytes();
bool ConsoleHolds();
void ConsoleAfterFork();
// Whether any disk cache holds a changed block, or a change is under way
// whose console line is out (DiskCacheChangeAhead; disk_cache.cc).
bool DiskCacheHoldsChanges();
// At the end of a write-back: when no cache holds changes any more, the
// lines that wait for them go out (not those of a change under way).
void ReleaseWrittenBack();
// Before a wait that a person may watch: everything written back, then what
// the console holds shown.
void ShowHeldConsole();

}  // namespace platform
