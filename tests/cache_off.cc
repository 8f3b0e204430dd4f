// Linked into the second build of the engine, import and tools test
// programs: every test of those runs once more with the disk cache off,
// straight on the files, before any test starts.
#include "platform/platform.h"

namespace {

const bool kCacheOff = (platform::SetDiskCache(false), true);

}  // namespace
