// The before-image log of save mode, all of it: the log records an operation
// appends to the dialog file and their format, the writer that makes them
// durable, the frame of the four protected operations (RecordAdd,
// RecordDelete, KeyAdd, KeyDelete), and the replay that puts a Fileblock back
// as it was before an operation that failed or was cut off.
//
// Records are gathered in memory and written to the dialog file (from offset
// 1, in the order they were made) whenever a logged object is about to be
// written over, in one write followed by a commit of the dialog file. The
// dialog file therefore only ever holds whole records behind one another:
// writes lost in a crash or a power loss can only cut its end, never leave a
// hole in front of a record that reached the disk.
//
// Log records (16-bit tag first, little-endian):
//   page image   count (1..62), key number, high 16 bits of the leftmost
//                child, count x (L + 9) packed items, page number (32-bit),
//                leftmost child (32-bit)
//   header image 1000, key number k (0 = the data file), 26-byte image,
//                trailing value V (32-bit)
//   end marker   2000
// A header image record whose V is not kNoAllocation stands for a number
// that the operation took off the free list of key k: the replay writes V
// into the first 4 bytes of the number the image names as the list's head
// (putting its link back) before the header gets its image back.
#pragma once

#include <cstdint>

#include "engine/core/internal.h"
#include "engine/core/pool.h"

namespace engine {

constexpr uint16_t kHeaderImageTag = 1000;
constexpr int kHeaderRecordSize = 34;
// V of a header image record when the operation took nothing off a free list.
constexpr int32_t kNoAllocation = -2;

// ----- the log of the running operation ----------------------------------------------
// Appends a header image record of key k to the log of f.
bool LogHeader(FileblockDescriptor* f, int k, const uint8_t image[kHeaderImageSize],
               int32_t v);
// Appends raw record bytes.
bool LogAppend(FileblockDescriptor* f, const uint8_t* bytes, int32_t length);
// Appends the page's before-image record to the log of its Fileblock and
// sets the node's logged flag: written over, the page first has its record
// committed in the dialog file (PageWrite, PageFree through LogFlush).
void LogPage(PageBuffer* b);
// Writes the records the dialog file does not hold yet and, unless f is shared
// on a network, commits it. Returns EngineOk; nothing is written over a
// logged object unless this succeeded first.
bool LogFlush(FileblockDescriptor* f);

// ----- the frame of a protected operation ------------------------------------------
// Starts a save-mode change of f: a log that an earlier replay could not
// finish is replayed first (false, with the replay's code, when that fails
// again); the log of the call starts empty.
bool SaveBegin(FileblockDescriptor* f);
// Ends it. When EngineOk is true the dialog file is emptied; when the call
// failed, or emptying the dialog file failed, the whole log of the call is
// written back to the dialog file and replayed, and the call fails with
// failCode (kErrSaveModeRecordAdd to kErrSaveModeKeyDelete), or with the
// replay's own code when the replay fails (the log then stays, and the next
// call replays it first).
void SaveEnd(FileblockDescriptor* f, int16_t failCode);
// Ends a save-mode call that changed nothing (a refused key): its records
// are dropped. When some reached the dialog file already (a logged page
// written out during the call), the file is emptied as after a change; the
// call's own status stays unless that fails.
void SaveDrop(FileblockDescriptor* f);
// Replays the log of an earlier call whose replay failed; true when none is
// pending or the replay now succeeds.
bool RepairIfPending(FileblockDescriptor* f);

// ----- the replay ---------------------------------------------------------------------
// Replays a pending save-mode log: every page and header image it holds is
// written back, up to its end marker or the end of the file; what was restored
// is committed (unless the Fileblock is shared on a network), the dialog file
// emptied and the headers read again. kErrNoRepairReadOnly on a read-only
// Fileblock; kErrRepairFailed when the replay fails (the Fileblock is then
// half-changed and the log stays for the next replay).
bool DialogRepair(FileblockDescriptor* f);

}  // namespace engine
