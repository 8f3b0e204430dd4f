// Services of the host system that DOS had no call for, used by the tools
// that read a CD's own files: directory entries with their sizes and times,
// the local date of a file time, private temporary directories, and other
// programs run with bounds on their time, their files and their memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct HostFileInfo {
  bool regular = false;    // a regular file (a symbolic link is not followed)
  bool directory = false;
  uint64_t size = 0;
  int64_t mtime = 0;       // seconds since 1970-01-01 00:00 UTC
};
// lstat of the path; false when it cannot be asked (then *error holds errno's text).
bool HostStat(const std::string& path, HostFileInfo* out, std::string* error);
// The names in a directory, without "." and "..", in no particular order;
// false when it cannot be read.
bool HostListDirectory(const std::string& path, std::vector<std::string>* names,
                       std::string* error);
// The local calendar date of a file time.
Date HostLocalDate(int64_t mtime);
bool HostStderrIsTerminal();
bool HostStdoutIsTerminal();
// The absolute form of a path (relative to the current directory).
std::string HostAbsolutePath(const std::string& path);

// A new directory only this user can enter (mode 0700) under $TMPDIR or
// /tmp; empty when none could be made. HostRemoveTree removes it with
// everything in it, never following a symbolic link out of it.
std::string HostMakePrivateDir(const std::string& prefix);
void HostRemoveTree(const std::string& path);
// Makes a symbolic link `link` that points to `target`.
bool HostSymlink(const std::string& target, const std::string& link);

// Caps this process's address space (RLIMIT_AS): past it an allocation
// fails instead of the machine running out of memory. False when refused.
bool HostLimitMemory(uint64_t bytes);

// Bounds of a program run by HostRunBounded.
struct ChildBounds {
  uint32_t wallMs = 10000;             // killed (with its process group) after this
  uint32_t cpuSeconds = 10;            // RLIMIT_CPU
  uint64_t fileBytes = 1 << 20;        // RLIMIT_FSIZE: no file it writes grows past this
  uint64_t memoryBytes = 512ull << 20; // RLIMIT_AS
};
enum class ChildEnd { kExited, kSignalled, kTimedOut, kNotStarted };
// Runs the program (an absolute path) with the arguments, without a shell,
// in workDir, with standard input, output and error on /dev/null, no
// descriptor of ours open, and an environment of only PATH=/usr/bin:/bin
// and LC_ALL=C. *code is the exit code or the signal.
ChildEnd HostRunBounded(const std::string& program, const std::vector<std::string>& args,
                        const std::string& workDir, const ChildBounds& bounds, int* code);

}  // namespace platform
