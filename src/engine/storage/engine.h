// The keyed file engine as the rest of the program sees it: the status pair
// that every call leaves behind, the error codes and their texts (named in
// error_codes.h), start-up and shutdown, and the public calls on Fileblocks
// (records, variable-length records, keys, locks).
//
// Every call sets EngineOk/EngineError: success leaves true/0, a failure
// false and the failure's code. Callers test EngineOk after each call and use
// ErrorClassOf to tell a lock conflict (retry) from a missing key from a real
// error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/counted_string.h"
#include "engine/storage/error_codes.h"

namespace engine {

using RecRef = int32_t;
struct FileblockDescriptor;
using Fileblock = FileblockDescriptor*;  // nil when not open

using KeyString = base::CountedString<30>;
using FileblockName = base::CountedString<192>;

// ----- status ---------------------------------------------------------------
extern bool EngineOk;
extern int16_t EngineError;
// This workstation's number for the network lock schemes; this program sets
// 50 before EngineInit.
extern uint16_t StationNumber;

// Error classes of ErrorClassOf.
enum ErrorClass : uint16_t {
  kClassNone = 0,
  kClassNotFound = 1,
  kClassLocked = 2,
  kClassSaveMode = 3,
  kClassOther = 4,
};
uint16_t ErrorClassOf();
// EngineOk := true, EngineError := 0.
void StatusReset();
// The message of a code (CP437 text, without quotes); empty for unknown codes.
std::string ErrorText(int16_t code);

// ----- start-up and shutdown ------------------------------------------------
// Registers the engine's exit hook with the platform (closes every open
// Fileblock at any end of the program). Called once at program start-up,
// before anything else of the engine; idempotent.
void EngineStartup();
int32_t EngineInit(uint8_t networkMode, int32_t bufferReserve, uint16_t ignored = 0);
void EngineExit();

// ----- Fileblocks -----------------------------------------------------------
// Save mode (the saveMode flag of FileblockOpen, ignored for read-only opens):
// each RecordAdd, RecordDelete, KeyAdd and KeyDelete logs the old images of
// what it changes in the dialog file (.DIA) before it writes over them, and has
// all of its changes on disk when it returns. A call that fails is rolled back
// and fails with kErrSaveModeRecordAdd (RecordAdd), kErrSaveModeRecordDelete
// (RecordDelete), kErrSaveModeKeyAdd (KeyAdd) or kErrSaveModeKeyDelete
// (KeyDelete), class 3; when even the rollback fails, with kErrRepairFailed (or
// kErrNoRepairReadOnly on a read-only Fileblock), and the log stays: the next
// call on the Fileblock, or the next open, replays it first. A run that ends in
// the middle of a call leaves the log behind, and the next read/write open puts
// the Fileblock back as it was before that call (a read-only open refuses it
// with kErrNoDialogReadOnly; it takes an empty log, the one byte of a clean
// end, as it takes a dialog file's station area). Limits of save mode, by
// design:
// - VarRecordAdd, VarRecordPut and VarRecordDelete are several record calls (a
//   RecordAdd or RecordDelete per section, a RecordPut for the head of
//   VarRecordPut), each protected on its own; the variable-length record as a
//   whole is not. A failure in the middle leaves the sections handled before it
//   as they are (added sections stay allocated, freed ones freed).
// - RecordPut is not logged: its record is committed, never rolled back.
// - A RecordDelete that is rolled back gives the record its first 4 bytes back,
//   except when they read as the 32-bit value -2 (FE FF FF FF), which the log
//   cannot carry: they then keep the free list link. The records of this
//   program never begin so.
// keySpecs: ten pairs (key length, duplicates allowed).
void FileblockCreate(const FileblockName& name, int32_t recordLength,
                     uint16_t keyCount, const uint8_t keySpecs[20]);
void FileblockOpen(Fileblock& f, const FileblockName& name, bool readOnly,
                   bool noReadLocks, bool saveMode, bool shared);
// Writes back the pending pages and headers, marks the data file clean and
// releases the Fileblock (f := nil). A Fileblock that a failed change may have
// left half-changed, or whose files a call found damaged (kErrFileDefect), is
// never marked clean before it is reopened: its close writes nothing more,
// releases it all the same and fails with kErrNotCorrectlyClosed "Fileblock not
// correctly closed" (so do EngineExit and the exit hook, which close through
// here).
void FileblockClose(Fileblock& f);
// Closes the Fileblock without writing anything more: its page buffers are
// dropped unwritten and its headers stay as they are on disk, so a Fileblock
// marked modified stays so and every later open refuses it (kErrFileDefect).
// For a Fileblock that a failure may have left half-changed. f := nil.
void FileblockAbandon(Fileblock& f);
// A check found the Fileblock damaged: unless it is read-only, in save mode
// or shared under a network mode, the modified flag is written (and
// committed) now, so that every later open refuses it until it is rebuilt,
// also when nothing else is written. The status is left as it was.
void FileblockMarkDamaged(Fileblock f);
// The Fileblock was just created under names that no other program opens,
// and is moved into place only once it is closed: its first change writes
// the modified flag without committing it, and its close commits each file
// once, after the clean flag (a power loss before the close leaves files
// that nothing takes for a catalogue).
void FileblockUnpublished(Fileblock f);
void FileblockLock(Fileblock f);
void FileblockUnlock(Fileblock f);
// On a Fileblock locked by FileblockLock and opened shared under a network
// mode: announces a change of everything to every other station, so that
// they reread all they cached. For a Fileblock whose FileblockUnlock failed
// (it stays locked), before it is given up. Does nothing otherwise.
void FileblockPublishAll(Fileblock f);

// ----- fixed-length records ---------------------------------------------------
// Buffers hold the Fileblock's record length R.
void RecordGet(Fileblock f, RecRef ref, void* buffer, bool noLock);
void RecordPut(Fileblock f, RecRef ref, const void* buffer, bool noLock);
void RecordAdd(Fileblock f, RecRef& ref, const void* buffer);
void RecordDelete(Fileblock f, RecRef ref);

// ----- variable-length records ------------------------------------------------
bool VarBufferAlloc(uint16_t size);
bool VarBufferAlloc(Fileblock f);
void VarRecordAdd(Fileblock f, RecRef& ref, const void* data, uint16_t length);
void VarRecordPut(Fileblock f, RecRef ref, const void* data, uint16_t length);
void VarRecordDelete(Fileblock f, RecRef ref);
// VarRecordDelete of the record that the last VarRecordAdd added (ref), for
// a caller that knows nothing has changed or freed it since: the same
// writes, with its chain taken from that add instead of read back. Where the
// engine cannot tell that the record is still at hand (another record call
// came between, another Fileblock, one shared or in save mode), it is
// VarRecordDelete.
void VarRecordFreeAdded(Fileblock f, RecRef ref);
// Reads a whole variable-length record by following its chain: at most
// `capacity` bytes go to data; *length receives the record's full length.
void VarRecordGet(Fileblock f, RecRef ref, void* data, uint16_t capacity,
                  uint16_t* length);

// ----- keys -------------------------------------------------------------------
void KeyFind(Fileblock f, uint16_t keyNumber, RecRef& ref, const KeyString& key);
void KeySearch(Fileblock f, uint16_t keyNumber, RecRef& ref, KeyString& key);
void KeyNext(Fileblock f, uint16_t keyNumber, RecRef& ref, KeyString& key);
void KeyPrev(Fileblock f, uint16_t keyNumber, RecRef& ref, KeyString& key);
void KeyAdd(Fileblock f, uint16_t keyNumber, RecRef ref, const KeyString& key);
void KeyDelete(Fileblock f, uint16_t keyNumber, RecRef ref, const KeyString& key);

// ----- plain files beside a Fileblock ------------------------------------------------
// Through the DOS layer and its codes, for the files a program keeps next to
// its Fileblocks and for putting the files of a new Fileblock in place. They
// pass the call guard without a Fileblock (kErrNotInitialised before
// EngineInit).
using FileHandle = int;  // -1 when not open
// Opens the file in compatibility mode, read-only, so that no other open of it,
// by this program or another, succeeds while it stays open; with create, a
// missing file is first made empty (and held read/write). When another open
// holds the file: kErrLockPrevents "A lock prevents the operation" (class 2, to
// be tried again). A missing file without create: kErrFileNotFound. handle :=
// -1 on every failure.
void FileHold(const std::string& name, bool create, FileHandle& handle);
// Closes a held file (handle := -1); the file stays.
void FileLetGo(FileHandle& handle);
// kErrFileNotFound "File not found" when there is no such file.
void FileDelete(const std::string& name);
// Gives a closed file a new name. It never replaces a file: when the new name
// is taken, nothing changes, *taken := true and the call fails with
// kErrAccessNotPossible. When it succeeds the new name is on disk (its
// directory synced).
void FileRename(const std::string& from, const std::string& to, bool* taken);

// ----- rebuilding a Fileblock from its data file ---------------------------------
// For the tool that makes a sound Fileblock again after a crash, in three
// steps: FileblockRebuildOpen, then reading records (RecordGet) and the old
// index (KeyFind and the other key reads), FileblockRebuildIndex, then KeyAdd
// for every record kept and RecordDelete for every other one, then
// FileblockRebuildEnd. One rebuild runs at a time.
//
// FileblockRebuildOpen opens the Fileblock read/write, not shared, with its
// data, index and dialog files each held in compatibility mode (a missing
// dialog file is made with one byte) until the rebuild ends: the open fails
// (kErrAccessNotPossible) while any other program has one of them open, and no
// other program can open the Fileblock meanwhile. A Fileblock left modified is
// accepted. Of the DataHeader only the record length and the key count are
// used, and they must be recordLength and keyCount (else kErrRecordLength or
// kErrInvalidKeyCount, nothing changed): the highest record number comes from
// the data file's length (records cut short at its end do not count) and the
// free list starts empty. *oldIndex tells whether the old index could be opened
// with sound headers for the key reads: the .IXO file that a rebuild which did
// not end has kept, else the .IX file. Before the open returns, the modified
// flag is set on disk and committed; it stays set (every close before
// FileblockRebuildEnd writes nothing more and fails with
// kErrNotCorrectlyClosed) so a crash at any moment leaves a Fileblock that
// every open refuses until a rebuild ends.
void FileblockRebuildOpen(Fileblock& f, const FileblockName& name, int32_t recordLength,
                          uint16_t keyCount, const uint8_t keySpecs[20], bool* oldIndex);
// Replaces the old index by empty trees of the key specifications given to
// the open: the .IX file is renamed to .IXO (unless an .IXO file is kept
// already; the .IX file then goes) and a new .IX file is made.
void FileblockRebuildIndex(Fileblock f);
// Writes the new index and the DataHeader (with the free list and counts
// that RecordDelete built), still marked modified, and commits both; empties
// and removes the dialog file (a pending save-mode log would be replayed
// over the rebuilt files at the next open); removes the .IXO file; then
// clears the modified flag, commits it and closes the Fileblock (f := nil).
// On a failure the Fileblock stays open and marked modified.
void FileblockRebuildEnd(Fileblock& f);

// ----- facts and checks for tools ----------------------------------------------
// What the descriptor of an open Fileblock holds about its files, as last
// read from or written to their headers.
struct FileblockFacts {
  uint16_t keyCount = 0;
  int32_t recordLength = 0;  // R
  int32_t highestRecord = 0;
  int32_t freeHead = -1;     // first record of the free list, -1 = none
  int32_t freeCount = 0;
  int32_t entryCount[11] = {};  // keys 1..keyCount (entry 0 unused)
  uint8_t keyLength[11] = {};   // keys 1..keyCount: the key length L
  uint8_t duplicates[11] = {};  // keys 1..keyCount: duplicates allowed (not 0)
};
// Fills *out; kErrInvalidFileblock when f is not an open Fileblock.
void FileblockGetFacts(Fileblock f, FileblockFacts* out);

// Walks the tree of one key of an open Fileblock and reports every breach of
// its structure (one line of text each). Returns true when none was found.
// Reads pages through the pool; changes nothing. Leaves EngineOk true unless
// the Fileblock or key number is invalid (kErrInvalidFileblock,
// kErrInvalidKeyNumber).
//
// With a digest, the walk also sums up the entries it passes: for each, a
// 64-bit mix of its record reference and of its key's bytes from
// digest->from on, cut or padded with zero bytes to digest->width, added to
// digest->sum. Two keys whose entries hold the same part of the key for the
// same records give the same sum, whatever the order of the entries; one
// entry that differs changes it (but for a chance of 1 in 2^64).
struct KeyDigest {
  uint8_t from = 0;
  uint8_t width = 0;
  uint64_t sum = 0;
};
bool CheckKeyStructure(Fileblock f, uint16_t keyNumber,
                       std::vector<std::string>* problems, KeyDigest* digest = nullptr);
// Follows the free list of the data records from the DataHeader's head:
// true when every record on it exists (1 to the highest handed out) and it
// holds as many as the DataHeader counts. Reads only the links (a read
// failure leaves EngineOk false); changes nothing.
bool CheckRecordFreeList(Fileblock f, std::vector<std::string>* problems);

}  // namespace engine
