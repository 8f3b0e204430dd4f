// Shared by the import and REMOVE: telling a failing disk from other engine
// failures while a change is under way.
#pragma once

#include <cstdint>

#include "dbaccess/dbaccess.h"

namespace import {

// The fatal report's text when FileblockUnlock after a change failed.
constexpr const char* kUnlockFailedText = "Unable to unlock file block.";

// The fatal report's text when a step of an import or REMOVE found the
// catalogue damaged (engine::kErrFileDefect, "File defect, that can be
// corrected by rebuild"): the catalogue is abandoned (it stays marked as
// modified) and the run ends at once through that report.
constexpr const char* kCatalogueDamagedText = dbaccess::kCatalogueDamagedText;

// Read or write failures of the disk: short transfers (engine::kErrFileRead,
// engine::kErrFileWrite), DOS level failures of the file layer (kErrDosFirst to
// kErrDosLast) and undefined access faults (engine::kErrAccessNotPossible).
// After one of them the catalogue must not be changed further.
inline bool IsDiskFailure(int16_t code) {
  return code == engine::kErrFileRead || code == engine::kErrFileWrite ||
         code == engine::kErrAccessNotPossible ||
         (code >= engine::kErrDosFirst && code <= engine::kErrDosLast);
}

}  // namespace import
