// What every folder of the engine uses: the engine-wide state and the status
// helper, the DOS file layer, the Fileblock descriptor with its per-key
// records, the header routines, the list of open Fileblocks and the free
// lists. (The page buffer pool, core/pool.h, is the rest of the core.)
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
// *written (when given): the bytes that reached the file, a failed write's too.
void WriteAt(DosFile& file, int32_t position, int32_t length, const void* buffer,
             int32_t* written = nullptr);
void ZeroFill(DosFile& file, int32_t position, int32_t length);
void DosCommit(DosFile& file, bool& committed, bool inNetwork);
// The bytes [position, position + length) of the file as written so far
// reach the system (no sync) before any change made after this call, of any
// file: a process killed at any moment never leaves a later change without
// them. Without a cache in front it does nothing.
void DosWriteBack(DosFile& file, int32_t position, int32_t length);
// A hint to the system (Env::StartWriteOut); no status.
void DosStartWriteOut(DosFile& file);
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
  // A new Fileblock under names that no other program opens (it is moved
  // into place only after its close, FileblockUnpublished): its changes need
  // no order among themselves, so the modified flag goes without a commit,
  // and the close commits each file once, after the clean flag.
  uint8_t unpublished = 0;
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

// ----- the list of open Fileblocks -------------------------------------------------
// Every open Fileblock, in order of opening.
bool AppendOpenFileblock(FileblockDescriptor* f);  // false when memory runs out
void RemoveOpenFileblock(FileblockDescriptor* f);
bool IsOpenFileblock(Fileblock f);
// Counts the changes of the list (every Fileblock added or removed): while
// it stays the same, a Fileblock found on the list is still on it.
extern uint64_t OpenListChanges;
int OpenFileblockCount();
Fileblock OpenFileblockAt(int index);  // 0-based, nullptr past the end
Fileblock OpenFileblockAfter(Fileblock f);  // nullptr after the last one

// ----- free lists ---------------------------------------------------------------------
// The free pages of key k (k >= 1, in the index file) and the free data
// records (k = 0, in the data file) form lists of one kind: the head and the
// count are in KeyInfo k, and each free number holds the next one (-1 after
// the last) in its first 4 bytes. Both calls mark header k dirty.
// Takes the head off the list of key k, which is not empty: its link is read
// from the file; lastFromFreeList is set. kErrFileDefect (0 returned) when
// the head or its link is not a number of the key.
int32_t TakeFreeNumber(FileblockDescriptor* f, uint16_t k);
// Puts number on the list of key k (written into its first 4 bytes).
// kErrFileDefect for a number that was never handed out.
void PutFreeNumber(FileblockDescriptor* f, uint16_t k, int32_t number);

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
