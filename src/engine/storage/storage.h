// Storage internals shared by the files of storage/: the open and close
// steps that others reuse, and the record reads, adds, overwrites and
// deletes that the variable-length records make inside their own calls.
#pragma once

#include "engine/core/internal.h"

namespace engine {

// Reads KeyHeaders 1..key count of an open index file into the key table, with
// the checks of an open: page sizes that give a key length, sound numbers, an
// index file long enough for every page; sets the row size and count. False
// with EngineError set (kErrPageSizeIncompatible, kErrMaxKeyLenTooSmall,
// kErrFileDefect, a read error).
bool ReadKeyHeaders(FileblockDescriptor* f);
// Closes every open Fileblock; EngineError is the first failure's code, or 0.
void CloseAll();
// Drops the Fileblock's page buffers without writing them, closes its files,
// takes it off the open list, clears its first signature word and frees it;
// f := nullptr. A failed close of a file leaves EngineOk false with the DOS
// code; the descriptor is released in any case.
void ReleaseDescriptor(Fileblock& f);

// What RecordGet does inside its guard, for a caller that holds the guard:
// record ref into buffer (R bytes), kErrFileRead for a number outside the file.
void ReadRecord(FileblockDescriptor* f, RecRef ref, void* buffer);
// RecordAdd, RecordPut (with the lock) and RecordDelete as they run inside
// their guard, for a caller that holds a GuardWrite guard on f already: a
// variable-length record's sections are written under the guard of its own
// call, not each under one more. A failure is left for the caller's
// GuardLeave to finish, as the single call's would.
void RecordAddInGuard(FileblockDescriptor* f, RecRef& ref, const void* buffer);
void RecordPutInGuard(FileblockDescriptor* f, RecRef ref, const void* buffer);
// referenced: something may still name the record (see RecordDelete).
void RecordDeleteInGuard(FileblockDescriptor* f, RecRef ref, bool referenced);
// Whether count records added now would take the numbers after the highest
// one by one (outside save mode, with no free record) and fit the file.
bool RecordRunFits(const FileblockDescriptor* f, int count);
// count adds in a row inside the caller's guard, where RecordRunFits: the
// records (count x R bytes of buffer, in the order of their numbers) take
// the numbers after the highest and go out in one write, the same bytes in
// the same order as count single adds. Returns the number of records that
// have their number: count on success; on a failure (EngineOk false) those
// written whole before it, which stay taken as the adds before a failed one
// would, while the one the failure fell in and the rest are given back.
int RecordAddRunInGuard(FileblockDescriptor* f, int count, const void* buffer);
// Forgets the record the last VarRecordAdd added (see VarRecordFreeAdded):
// every call that may change records calls it first.
void ForgetAddedRecord();
// RecordDelete of a record that nothing refers to any more (a section of a
// chain no head names): a failure leaves it allocated, lost space but no
// half-changed Fileblock.
void RecordDeleteUnreferenced(Fileblock f, RecRef ref);

}  // namespace engine
