// Reading and writing LISTMILL.DAT, the file of directory types, as every
// program that changes it must: a changed type is rewritten in place, a new
// one appended at the end, and a delete copies the other types into a new
// file while the old one is kept as LISTMILL.OLD, so that a failure or a
// crash never loses a type that was not being changed. The file holds at
// most 255 types (the type list counts them in one byte).
//
// Every call returns 0 or the DOS error number of the step that failed
// (platform::kRuntimeReadPastEnd for a record that lies past the end of the
// file, platform::kRuntimeShortWrite for a short write, as a full disk
// gives); the caller reports it.
#pragma once

#include "doorfiles/dirtype.h"

namespace doorfiles {

constexpr int kMaxDirTypes = 255;
constexpr const char* kDirTypeOldFile = "LISTMILL.OLD";
// AppendDirType on a file that already holds kMaxDirTypes types.
constexpr int kDirTypesFull = -1;

// The number of whole types in LISTMILL.DAT, at most kMaxDirTypes. A
// missing file is created empty when createMissing is set (and counts 0),
// otherwise it gives platform::kDosFileNotFound.
int CountDirTypes(bool createMissing, int* count);
// Type n (from 1), read in the shared read-only mode.
int ReadDirType(int n, DirType* out);
// Writes type n (from 1) over record n: in place for an existing type, at
// the end for n = the count + 1. The record is built by EncodeDirType.
int WriteDirType(int n, const DirType& t);
// Appends the type as number count + 1 (kDirTypesFull when the file holds
// kMaxDirTypes types already; a missing file is created), *number = its number.
int AppendDirType(const DirType& t, int* number);
// Deletes type n of count: LISTMILL.DAT becomes LISTMILL.OLD (an old
// LISTMILL.OLD is erased first), the other types are copied in order into
// a new LISTMILL.DAT, which is committed to the disk before LISTMILL.OLD is
// erased. A failure leaves LISTMILL.OLD for PutBackCutOffDelete.
int DeleteDirType(int n, int count);
// LISTMILL.OLD exists: a delete was cut off and LISTMILL.DAT may be short.
bool CutOffDeleteLeft();
// Puts LISTMILL.OLD back as LISTMILL.DAT (the type being deleted comes
// back); platform::kDosAccessDenied when it is still there afterwards.
int PutBackCutOffDelete();

}  // namespace doorfiles
