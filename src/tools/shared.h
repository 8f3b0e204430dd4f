// The catalogue on a networked door: opened shared as a workstation of its
// own, while LISTMILL may be importing into it. Every engine call may then
// meet another station's lock (an error of class 2) and is repeated.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/engine.h"
#include "tools/catalogue.h"

namespace tools {

// Makes the call, and makes it again while it fails with a lock conflict:
// at once a hundred times, then a millisecond apart, for up to a minute.
// Leaves the last call's status.
void RetryWhileLocked(const std::function<void()>& call);

// Opens base (directory + "KOR") read/write and shared, as this station (the
// engine started in network mode 1 or 2); a lock conflict is retried as
// RetryWhileLocked does. The open writes nothing but this station's slot of
// the dialog file, and creates the dialog file with its one byte when it is
// missing (as every station's open does). *code receives the engine's code
// on failure.
OpenOutcome OpenCatalogueShared(const std::string& base, engine::Fileblock& f, int16_t* code);

// FileblockLock, retried as RetryWhileLocked does.
void LockCatalogue(engine::Fileblock f);

}  // namespace tools
