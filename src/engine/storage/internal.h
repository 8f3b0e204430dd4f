// Engine internals shared by the storage, B-tree and sharing code: the
// status helpers and call guard, the DOS file layer, the Fileblock descriptor
// with its per-key records, and the header routines.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/engine.h"

namespace engine {

// ----- engine-wide state -------------------------------------------------------
extern bool EngineInitialised;
extern uint8_t NetMode;
extern bool SingleUser;
extern bool DriveNotReadyFlag;
extern bool AccessFaultFlag;
extern bool CommitAvailable;

// Sets EngineOk false and EngineError to code. Returns false, so that
// `return Fail(kErrFileRead);` reads naturally in bool-returning helpers.
bool Fail(int16_t code);

// Call guard modes.
constexpr uint16_t GuardWrite = 0x100;
constexpr uint16_t GuardRead = 0x200;
constexpr uint16_t GuardKey = 0x400;
// f may be nullptr together with hasFileblock = false for calls without one.
void GuardEnter(Fileblock f, bool hasFileblock, uint16_t mode);
void GuardLeave(Fileblock f, bool hasFileblock);

// ----- DOS file layer -----------------------------------------------------------
constexpr int kMaxFileNameLength = 192;  // longer names are refused with kErrInvalidPathName
struct DosFile {
  int handle = -1;
  std::string path;  // at most kMaxFileNameLength characters
};
// Sets the name and marks the file closed; a name over the limit is refused
// (false, kErrInvalidPathName "Invalid path name").
bool SetFileName(DosFile& file, const std::string& name);
// *conflict (when given) tells whether the call failed because another open
// of the file excludes it (a sharing or lock violation).
void DosCreate(DosFile& file, bool* conflict = nullptr);
void DosOpen(DosFile& file, bool shared, bool readOnly, bool* conflict = nullptr);
void DosClose(DosFile& file);
void DosDelete(DosFile& file);
// Never replaces a file: when the new name is taken it fails
// (kErrAccessNotPossible) with *taken set (taken may be nullptr). Its directory
// is synced before it returns, so the rename lasts through a power loss.
void DosRename(const std::string& from, const std::string& to, bool* taken = nullptr);
void DosSeek(DosFile& file, int32_t position);
int32_t DosFileSize(DosFile& file);
void ReadAt(DosFile& file, int32_t position, int32_t length, void* buffer);
void WriteAt(DosFile& file, int32_t position, int32_t length, const void* buffer);
void ZeroFill(DosFile& file, int32_t position, int32_t length);
void DosCommit(DosFile& file, bool& committed, bool inNetwork);
// What the disk cache holds of the file's writes goes to the system now
// (no sync): a killed process no longer loses them, and later writes of
// the file follow them. Without a cache in front it does nothing.
void DosWriteBack(DosFile& file);
// A file shared on a network through the disk cache while this station's
// Fileblock lock keeps every other one out (on), or no longer (off: what the
// cache held of it is written back first; its failure is reported).
void DosCacheWhileLocked(DosFile& file, bool on);
// The DOS calls of this layer, for the translation of DOS error numbers.
enum class DosOp { kCreate, kOpen, kClose, kDelete, kSeek, kSize, kRead, kWrite,
                   kCommit, kRename };
// The engine code for a DOS error number returned by op (0 for 0).
int16_t EngineCodeForDosError(DosOp op, int dosError);
int32_t TimeOfDayMs();
void WaitMs(int32_t milliseconds);
// Splits "data[;index]" (blanks removed) into its data and index parts.
void SplitFileblockName(const std::string& name, std::string& dataPart,
                        std::string& indexPart);
// "\" and "/" both separate directories.
std::string WithExtension(const std::string& base, const std::string& extension);

// ----- descriptors ---------------------------------------------------------------
constexpr int kMaxKeys = 10;
constexpr int kMaxKeyLength = 30;
constexpr int kMaxHeight = 8;  // tree depth limit and minimum page buffers
constexpr uint16_t kSignature1 = 0x5851;
constexpr uint16_t kSignature2 = 0x1119;

struct CursorLevel {
  int32_t page = 0;
  uint8_t index = 0;
};

// One per key (entry k) and one for the data file (entry 0).
struct KeyInfo {
  int32_t entryCount = 0;
  int32_t freeHead = -1;
  int32_t freeCount = 0;
  int32_t highest = 0;
  int32_t size = 0;  // record length R (entry 0) or page size (keys)
  int32_t rootPage = 0;
  uint8_t duplicates = 0;
  uint8_t headerDirty = 0;
  uint8_t headerChanged = 0;
  uint8_t lastFromFreeList = 0;
  uint8_t reSearchAllowed = 0;
  uint8_t cursorValid = 0;
  uint8_t keyLength = 0;
  int32_t base = 0;
  CursorLevel path[kMaxHeight + 1];  // levels 1..8 (index 0 unused)
  uint8_t depth = 0;
};

struct LockState;  // network lock state of a shared Fileblock

struct FileblockDescriptor {
  uint16_t signature1 = 0;
  uint16_t signature2 = 0;
  DosFile dataFile;
  DosFile indexFile;
  DosFile dialogFile;
  uint8_t keyCount = 0;
  int32_t rowSize = 0;
  int32_t rowCount = 0;
  KeyInfo* keys = nullptr;  // keys[0..keyCount]
  uint8_t modified = 0;
  uint8_t readOnly = 0;
  uint8_t saveMode = 0;
  // A change failed part-way and could not be undone (MarkHalfChanged): the
  // files may not match each other, so this open never writes the clean
  // flag again.
  uint8_t halfChanged = 0;
  // Shared on a network: an unlock wrote the clean byte and nothing has
  // committed it yet (the close does).
  uint8_t cleanUnsynced = 0;
  LockState* lockState = nullptr;
  // Save mode: a replay of the dialog file's log failed, so the log is still
  // there; the next call on the Fileblock replays it first. The failed
  // replay marked the Fileblock half-changed; a replay that succeeds makes
  // it whole again, and halfChanged goes back to what it was before.
  uint8_t replayPending = 0;
  uint8_t halfChangedBeforeReplay = 0;
};

bool KeyInfoAlloc(FileblockDescriptor* f, int n);
void KeyInfoFree(FileblockDescriptor* f, int n);
// The byte of the DataHeader that holds the modified flag.
constexpr int kModifiedOffset = 20;
// k = 0: reads the DataHeader and returns its modified flag; k >= 1 reads
// KeyHeader k.
uint8_t HeaderRead(FileblockDescriptor* f, int k);
void HeaderWrite(FileblockDescriptor* f, int k, uint8_t modifiedFlag);
// The 26-byte header image of key k as KeyInfo k holds it now: for k >= 1
// the KeyHeader (byte 21 zero); for k = 0 the DataHeader's bytes 0-15, the
// number of keys as a 32-bit value, modifiedFlag in byte 20 and five zero
// bytes (the first 21 bytes are the DataHeader that HeaderWrite writes).
constexpr int kHeaderImageSize = 26;
void BuildHeaderImage(const FileblockDescriptor* f, int k, uint8_t modifiedFlag,
                      uint8_t image[kHeaderImageSize]);
// The other way: KeyInfo k from a header image laid out so (for k = 0 its
// first 17 bytes, the number of keys from byte 16), as HeaderRead takes it
// from disk.
void ApplyHeaderImage(FileblockDescriptor* f, int k, const uint8_t* image);
void MarkModified(FileblockDescriptor* f);
// Reads KeyHeaders 1..key count of an open index file into the key table, with
// the checks of an open: page sizes that give a key length, sound numbers, an
// index file long enough for every page; sets the row size and count. False
// with EngineError set (kErrPageSizeIncompatible, kErrMaxKeyLenTooSmall,
// kErrFileDefect, a read error).
bool ReadKeyHeaders(FileblockDescriptor* f);
// Marks the Fileblock as possibly half-changed: a change failed part-way and
// was not undone (a failed write outside save mode, a failed replay, a failed
// header write of a publication), or its files were found damaged. From then
// on, until it is reopened, the engine never writes the clean flag for it:
// HeaderWrite(f, 0, ...) writes byte 20 = 1 whatever it is asked, and
// FileblockClose (and with it CloseAll and the exit hook) releases it without
// writing anything more and reports kErrNotCorrectlyClosed. Outside save mode,
// on a Fileblock not yet marked modified on disk, byte 20 = 1 is written at
// once (an error there is ignored; EngineOk and EngineError are kept).
void MarkHalfChanged(FileblockDescriptor* f);
// What RecordGet does inside its guard, for a caller that holds the guard:
// record ref into buffer (R bytes), kErrFileRead for a number outside the file.
void ReadRecord(FileblockDescriptor* f, RecRef ref, void* buffer);
// RecordDelete of a record that nothing refers to any more (a section of a
// chain no head names): a failure leaves it allocated, lost space but no
// half-changed Fileblock.
void RecordDeleteUnreferenced(Fileblock f, RecRef ref);
// Every open Fileblock, in order of opening.
bool AppendOpenFileblock(FileblockDescriptor* f);  // false when memory runs out
bool IsOpenFileblock(Fileblock f);
int OpenFileblockCount();
Fileblock OpenFileblockAt(int index);  // 0-based, nullptr past the end
void CloseAll();
// Drops the Fileblock's page buffers without writing them, closes its files,
// takes it off the open list, clears its first signature word and frees it;
// f := nullptr. A failed close of a file leaves EngineOk false with the DOS
// code; the descriptor is released in any case.
void ReleaseDescriptor(Fileblock& f);

// Record length R of an open Fileblock.
inline int32_t RecordLength(const FileblockDescriptor* f) { return f->keys[0].size; }

// Opened shared with a network driver (mode 1 or 2) in place.
inline bool InNetwork(const FileblockDescriptor* f) {
  return f->lockState != nullptr && NetMode != 0;
}
// Opened shared while other stations may use the files (not single user).
inline bool SharedOnNetwork(const FileblockDescriptor* f) {
  return f->lockState != nullptr && !SingleUser;
}
// Commits one of the Fileblock's files; returns EngineOk.
inline bool CommitFile(FileblockDescriptor* f, DosFile& file) {
  bool committed = false;
  DosCommit(file, committed, InNetwork(f));
  return EngineOk;
}
// A close during a cleanup, of a file that may not be open.
inline void CloseQuietly(DosFile& file) {
  if (file.handle >= 0) DosClose(file);
}

}  // namespace engine
