// Translation of DOS file names to host paths (internal to src/platform).
#pragma once

#include <string>

namespace platform {
namespace names {

// The DOS name with a leading drive ("C:") dropped and every "\" turned
// into "/". No lookup is made.
std::string HostForm(const std::string& dosName);

// Finds the existing file or directory that the name denotes, resolving
// each component without regard to letter case when the exact spelling is
// absent. Returns kDosOk with *path set, kDosFileNotFound when the last
// component is missing (*path then holds the resolved directory plus the
// name as spelled), or kDosPathNotFound when a directory on the way is
// missing or is not a directory.
int Resolve(const std::string& dosName, std::string* path);

// For a name that is to be created or become a rename's target: resolves
// the directory part as Resolve does and sets *path to that directory plus
// the last component as spelled. *existing is set to the path of an existing
// entry whose name matches the last component (exactly or in another letter
// case), or cleared when there is none. Returns kDosOk, or kDosPathNotFound
// when the directory part is missing.
int ResolveForNew(const std::string& dosName, std::string* path,
                  std::string* existing);

// Counts the directory scans made by Resolve (system calls beyond the first
// attempt), for the I/O counters.
unsigned long long ScanCalls();

}  // namespace names
}  // namespace platform
