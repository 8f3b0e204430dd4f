// Shared by the import and REMOVE: telling a failing disk from other engine
// failures while a change is under way.
#pragma once

#include <cstdint>

namespace import {

// The fatal report's text when FileblockUnlock after a change failed.
constexpr const char* kUnlockFailedText = "Unable to unlock file block.";

// Read or write failures of the disk: short transfers (10070, 10075), DOS
// level failures of the file layer (9900-9908) and undefined access faults
// (10140). After one of them the catalogue must not be changed further.
inline bool IsDiskFailure(int16_t code) {
  return code == 10070 || code == 10075 || code == 10140 ||
         (code >= 9900 && code <= 9908);
}

}  // namespace import
