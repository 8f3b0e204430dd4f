// Program-wide state of the door data files: the records read from the
// door's files, the open catalogue and the one file entry in memory. Each
// lives from the call that fills it to the end of the program.
#pragma once

#include "doorfiles/dirtype.h"
#include "doorfiles/doorconfig.h"
#include "doorfiles/entry.h"
#include "engine/storage/engine.h"

namespace doorfiles {

// KORBILD.DAT as read by LoadDoorConfig (zero = defaults when it is absent).
extern DoorConfig Config;
// The record of KORAREAS.DAT last read by LoadArea.
extern AreaRecord Area;
// The active directory type: the one the import reads, the one the CONFIG
// screens edit (LoadDirType fills it).
extern DirType CurrentDirType;
// The KOR Fileblock, open from OpenDatabase to CloseDatabase (nil otherwise).
extern engine::Fileblock Kor;
// The one in-memory file entry, filled by the parser and stored by the
// import (all 440 bytes 0 at start, and again at import::ResetParser).
extern FileEntry EntryBuffer;
// The record number of the entry last added, found or read.
extern int32_t RecRef;

}  // namespace doorfiles
