// Shared by the import and REMOVE: telling a failing disk from other engine
// failures while a change is under way.
#pragma once

#include <cstdint>

#include "dbaccess/dbaccess.h"

namespace import {

// The fatal report's text when FileblockUnlock after a change failed.
constexpr const char* kUnlockFailedText = "Unable to unlock file block.";

// "File defect, that can be corrected by rebuild": a step of an import or
// REMOVE found the catalogue damaged. It is abandoned (it stays marked as
// modified) and the run ends at once through the fatal report with
// kCatalogueDamagedText.
constexpr int16_t kCatalogueDamaged = 10010;
// The text of that report.
constexpr const char* kCatalogueDamagedText = dbaccess::kCatalogueDamagedText;

// Read or write failures of the disk: short transfers (10070, 10075), DOS
// level failures of the file layer (9900-9908) and undefined access faults
// (10140). After one of them the catalogue must not be changed further.
inline bool IsDiskFailure(int16_t code) {
  return code == 10070 || code == 10075 || code == 10140 ||
         (code >= 9900 && code <= 9908);
}

}  // namespace import
