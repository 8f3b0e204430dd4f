// The engine's error codes and their messages: the values EngineError takes
// (callers compare against these names; the numbers are part of the public
// interface and stay as they are) and the table ErrorText reads.
//
// Codes marked "not given" have a message but no operation of this engine
// fails with them. Where two codes share a message and only one of them is
// given, the other has the same name with the suffix 2.
#pragma once

#include <cstdint>

namespace engine {

enum EngineCode : int16_t {
  // ----- the DOS file layer --------------------------------------------------
  kErrInvalidPathName = 9900,           // create: DOS error 3; a name that is too long
  kErrTooManyOpenFiles = 9901,          // create or open: DOS error 4
  kErrDirectoryFull = 9902,             // not given
  kErrFileNotFound = 9903,              // open, delete or rename: DOS error 2 or 3
  kErrInvalidHandle = 9904,             // DOS error 6
  kErrReadOver64K = 9905,               // not given
  kErrWriteOver64K = 9906,              // not given
  kErrInvalidAccessCode = 9908,         // open: DOS error 12
  kErrDosFirst = kErrInvalidPathName,   // the layer's own codes run from here
  kErrDosLast = kErrInvalidAccessCode,  // to here

  // ----- start-up, save mode, the Fileblock's files and descriptors ---------
  kErrPoolTooSmall = 10000,  // EngineInit: fewer than 8 page buffers fit
  // A save-mode operation failed and was rolled back (class 3: 10001-10009).
  kErrSaveModeRecordAdd = 10001,
  kErrSaveModeRecordDelete = 10002,
  kErrSaveModeKeyAdd = 10003,
  kErrSaveModeKeyDelete = 10004,
  kErrSaveModeFirst = kErrSaveModeRecordAdd,
  kErrSaveModeLast = 10009,
  // The files do not hold together (modified flag set, a missing index, a
  // damaged tree, chain or header): only a rebuild mends them.
  kErrFileDefect = 10010,
  kErrRecordLength = 10020,           // FileblockCreate: record length below 21
  kErrNoMemoryForKeyTables = 10030,   // the key tables of a descriptor
  kErrNoMemoryForDescriptor = 10040,  // not given
  kErrInvalidKeyCount = 10050,        // FileblockCreate: more than 10 keys
  kErrKeyLengthTooLong = 10055,       // FileblockCreate: a key length outside 1..30
  kErrTooManyKeys = 10060,            // FileblockOpen: the DataHeader names more than 10
  kErrFileRead = 10070,               // fewer bytes read than asked
  kErrFileWrite = 10075,              // fewer bytes written than asked
  kErrFileblockNotOpen = 10080,       // FileblockClose of a Fileblock not open
  kErrNoMemoryForCreate = 10090,      // FileblockCreate: the descriptor
  kErrNoMemoryForOpen = 10100,        // FileblockOpen: the descriptor or its list entry
  kErrDriveNotReady = 10110,          // the drive reported not ready (class 2)
  kErrPageSizeIncompatible = 10120,   // a page size that gives no key length 1..30
  kErrMaxKeyLenTooSmall = 10121,      // a page size not of the form 62 x (L + 9) + 6
  kErrKeyTooLong = 10125,             // KeyAdd: key longer than the key's length
  kErrPutRecordZero = 10130,          // RecordPut of record 0
  kErrDeleteRecordZero = 10135,       // RecordDelete of record 0
  // Any other DOS failure; on a read-only or shared Fileblock the guard
  // reports it as kErrLockPreventsDoing, a lock conflict.
  kErrAccessNotPossible = 10140,
  kErrTooFewHandlesForFlush = 10150,    // a commit without a free handle in a network
  kErrNotCorrectlyClosed = 10160,       // FileblockClose: a file or the Fileblock not closed clean
  kErrInvalidKeyNumber = 10164,         // the guard: key number outside 1..key count
  kErrFreeListCorrupt = 10170,          // RecordDelete of a number never handed out
  kErrRepairFailed = 10180,             // the replay of the save-mode log failed
  kErrExtendHandlesNeedsDos33 = 10190,  // not given
  kErrNoMemoryForHandleTable = 10191,   // not given
  kErrHandleTableInit = 10192,          // not given

  // ----- keys: class 1 (not found) is the whole range 10200-10299 ----------
  kErrKeyRangeFirst = 10200,
  kErrNoMatchingKey = 10200,          // KeyFind
  kErrRecordLocked = 10205,           // not given
  kErrNoKeyNorLarger = 10210,         // KeySearch
  kErrKeyToDeleteNotFound = 10220,    // KeyDelete
  kErrDuplicateKey = 10230,           // KeyAdd
  kErrNoLargerKey2 = 10240,           // not given
  kErrNoSmallerKey2 = 10245,          // not given
  kErrNoLargerKey = 10250,            // KeyNext
  kErrSequentialNotAllowed = 10255,   // not given
  kErrNoSmallerKey = 10260,           // KeyPrev
  kErrSequentialNotAllowed2 = 10265,  // not given
  kErrNoKeyWithRecord = 10270,        // not given
  kErrIndexEmpty = 10280,             // not given
  kErrIndexEmpty2 = 10285,            // not given
  kErrKeyRangeLast = 10299,

  // ----- networks and locks --------------------------------------------------
  kErrOutOfStations = 10303,           // not given
  kErrNoLogAccess = 10305,             // not given
  kErrNetInit = 10310,                 // EngineInit: no network driver for the mode
  kErrNetExit = 10315,                 // EngineExit
  kErrCloseLockNotRemovable = 10322,   // FileblockClose: the lock could not be released
  kErrCloseLockNotRemovable2 = 10323,  // not given
  kErrLockFailed = 10330,              // FileblockLock
  kErrReadLockFailed = 10332,          // not given
  kErrRecordLockFailed = 10335,        // not given
  kErrNoMemoryForLockList = 10337,     // not given
  kErrUnlockFailed = 10340,            // releasing the exclusive lock
  kErrReadUnlockFailed = 10341,        // the guard: releasing the read lock
  kErrGateUnlockFailed = 10342,        // FileblockOpen: releasing the gate
  kErrRecordUnlockFailed = 10345,      // not given
  // Another program holds the Fileblock or the file (class 2, to be tried
  // again): FileblockOpen, FileHold, a second rebuild.
  kErrLockPrevents = 10355,
  kErrNoMemoryForLockState = 10356,  // FileblockOpen: the lock state of a shared open
  kErrLockPreventsDoing = 10397,  // the guard: an access fault on a shared or read-only Fileblock
  kErrMustBeLocked = 10398,       // the guard: a change of a shared Fileblock not locked
  kErrLockPreventsRead = 10399,   // the guard: the read lock was refused

  // ----- records, repair, the call guard -------------------------------------
  kErrDataFileNotFound = 10410,       // not given
  kErrNoMemoryForWorkBuffer = 10411,  // the variable-length work buffer is missing or too small
  kErrSectionOver64K = 10412,         // a record length over 65535 for variable-length records
  kErrTooManyRecords = 10415,         // not given
  kErrPositionOrScale = 10420,        // not given
  kErrPositionOrScale2 = 10425,       // not given
  kErrNoRepairReadOnly = 10430,       // a save-mode log to replay on a read-only Fileblock
  kErrTreePageOver16K = 10435,        // not given
  kErrNoDialogReadOnly = 10440,       // FileblockOpen read-only: a dialog file to make or replay
  kErrInvalidFileblock = 10445,       // the guard: not an open Fileblock
  kErrAlreadyInitialised = 10450,     // EngineInit
  kErrNotInitialised = 10455,         // every call before EngineInit
  kErrReorganizationAborted = 10460,  // not given
};

// The messages of ErrorText: a row covers the codes from..to. Texts are
// code page 437; 0xAE and 0xAF are the angle quotes around engine
// quantities (the minimum number of page buffers, a key's page size, a
// key's maximum length).
struct CodeMessage {
  int16_t from, to;
  const char* text;
};
inline constexpr CodeMessage kCodeMessages[] = {
    {kErrInvalidPathName, kErrInvalidPathName, "Invalid path name"},
    {kErrTooManyOpenFiles, kErrTooManyOpenFiles, "Too many open files"},
    {kErrDirectoryFull, kErrDirectoryFull, "Current directory is full"},
    {kErrFileNotFound, kErrFileNotFound, "File not found"},
    {kErrInvalidHandle, kErrInvalidHandle, "Invalid handle"},
    {kErrReadOver64K, kErrReadOver64K, "Read request exceeds 64K bytes"},
    {kErrWriteOver64K, kErrWriteOver64K, "Write request exceeds 64K bytes"},
    {kErrInvalidAccessCode, kErrInvalidAccessCode, "Invalid access code"},
    {kErrPoolTooSmall, kErrPoolTooSmall, "Page buffer is smaller than \xAEMaxHeight\xAF"},
    {kErrSaveModeFirst, kErrSaveModeLast, "Serious I/O error occurred while in save mode"},
    {kErrFileDefect, kErrFileDefect, "File defect, that can be corrected by rebuild"},
    {kErrRecordLength, kErrRecordLength,
     "Record length less than 22 or more than 2147483647 bytes"},
    {kErrNoMemoryForKeyTables, kErrNoMemoryForKeyTables,
     "Insufficient memory for Fileblock descriptor"},
    {kErrNoMemoryForDescriptor, kErrNoMemoryForDescriptor,
     "Insufficient memory for Fileblock descriptor"},
    {kErrInvalidKeyCount, kErrInvalidKeyCount, "Invalid number of keys specified"},
    {kErrKeyLengthTooLong, kErrKeyLengthTooLong, "Key length too long"},
    {kErrTooManyKeys, kErrTooManyKeys, "Too many keys, or file read error"},
    {kErrFileRead, kErrFileRead, "File read error"},
    {kErrFileWrite, kErrFileWrite, "File write error"},
    {kErrFileblockNotOpen, kErrFileblockNotOpen, "Fileblock not open"},
    {kErrNoMemoryForCreate, kErrNoMemoryForCreate, "Insufficient memory to allocate Fileblock"},
    {kErrNoMemoryForOpen, kErrNoMemoryForOpen, "Insufficient memory to allocate Fileblock"},
    {kErrDriveNotReady, kErrDriveNotReady, "Drive not ready"},
    {kErrPageSizeIncompatible, kErrPageSizeIncompatible,
     "\xAEPageSize\xAF incompatible with Fileblock"},
    {kErrMaxKeyLenTooSmall, kErrMaxKeyLenTooSmall, "\xAEMaxKeyLen\xAF too small"},
    {kErrKeyTooLong, kErrKeyTooLong, "Passed key is too long"},
    {kErrPutRecordZero, kErrPutRecordZero, "Record 0 must not be accessed"},
    {kErrDeleteRecordZero, kErrDeleteRecordZero, "Record 0 must not be accessed"},
    {kErrAccessNotPossible, kErrAccessNotPossible, "Access not possible, undefined error"},
    {kErrTooFewHandlesForFlush, kErrTooFewHandlesForFlush, "Too less handles for flush in net"},
    {kErrNotCorrectlyClosed, kErrNotCorrectlyClosed, "Fileblock not correctly closed"},
    {kErrInvalidKeyNumber, kErrInvalidKeyNumber, "Invalid key number"},
    {kErrFreeListCorrupt, kErrFreeListCorrupt, "Free record list corrupt"},
    {kErrRepairFailed, kErrRepairFailed, "Attempt to repair Fileblock failed"},
    {kErrExtendHandlesNeedsDos33, kErrExtendHandlesNeedsDos33,
     "Extend handle function requires DOS 3.3 or later"},
    {kErrNoMemoryForHandleTable, kErrNoMemoryForHandleTable,
     "Insufficient memory for new file handle table"},
    {kErrHandleTableInit, kErrHandleTableInit, "Unable to initialize new file handle table"},
    {kErrNoMatchingKey, kErrNoMatchingKey, "No matching key found"},
    {kErrRecordLocked, kErrRecordLocked, "Data record is currently locked"},
    {kErrNoKeyNorLarger, kErrNoKeyNorLarger, "No key found and no larger keys available"},
    {kErrKeyToDeleteNotFound, kErrKeyToDeleteNotFound, "Key to delete was not found"},
    {kErrDuplicateKey, kErrDuplicateKey, "Cannot add duplicate key"},
    {kErrNoLargerKey2, kErrNoLargerKey2, "No larger key found"},
    {kErrNoLargerKey, kErrNoLargerKey, "No larger key found"},
    {kErrNoSmallerKey2, kErrNoSmallerKey2, "No smaller key found"},
    {kErrNoSmallerKey, kErrNoSmallerKey, "No smaller key found"},
    {kErrSequentialNotAllowed, kErrSequentialNotAllowed, "Sequential access not allowed"},
    {kErrSequentialNotAllowed2, kErrSequentialNotAllowed2, "Sequential access not allowed"},
    {kErrNoKeyWithRecord, kErrNoKeyWithRecord, "No matching key and record number found"},
    {kErrIndexEmpty, kErrIndexEmpty, "Index empty"},
    {kErrIndexEmpty2, kErrIndexEmpty2, "Index empty"},
    {kErrOutOfStations, kErrOutOfStations, "Out of workstation numbers"},
    {kErrNoLogAccess, kErrNoLogAccess, "No access to log file"},
    {kErrNetInit, kErrNetInit, "Network initialization error"},
    {kErrNetExit, kErrNetExit, "Network exit error"},
    {kErrCloseLockNotRemovable, kErrCloseLockNotRemovable2,
     "Close of fileblock not possible because of a not removeable lock"},
    {kErrLockFailed, kErrLockFailed, "Fileblock lock attempt failed"},
    {kErrReadLockFailed, kErrReadLockFailed, "Fileblock readlock attempt failed"},
    {kErrRecordLockFailed, kErrRecordLockFailed, "Record lock attempt failed"},
    {kErrNoMemoryForLockList, kErrNoMemoryForLockList, "Insufficient memory for lock list"},
    {kErrUnlockFailed, kErrGateUnlockFailed, "Fileblock unlock attempt failed"},
    {kErrRecordUnlockFailed, kErrRecordUnlockFailed, "Record unlock attempt failed"},
    {kErrLockPrevents, kErrLockPrevents, "A lock prevents the operation"},
    {kErrNoMemoryForLockState, kErrNoMemoryForLockState,
     "Insufficient memory to allocate Fileblock"},
    {kErrLockPreventsDoing, kErrLockPreventsDoing, "A lock prevents the doing"},
    {kErrMustBeLocked, kErrMustBeLocked, "Fileblock must be locked"},
    {kErrLockPreventsRead, kErrLockPreventsRead, "A lock prevents the operation"},
    {kErrDataFileNotFound, kErrDataFileNotFound, "Data file not found"},
    {kErrNoMemoryForWorkBuffer, kErrNoMemoryForWorkBuffer,
     "Insufficient heap space for work buffers"},
    {kErrSectionOver64K, kErrSectionOver64K, "Record section length exceeds 64K"},
    {kErrTooManyRecords, kErrTooManyRecords, "Too much records"},
    {kErrPositionOrScale, kErrPositionOrScale, "Relative position or scale invalid"},
    {kErrPositionOrScale2, kErrPositionOrScale2, "Relative position or scale invalid"},
    {kErrNoRepairReadOnly, kErrNoRepairReadOnly, "No repair in read only mode"},
    {kErrTreePageOver16K, kErrTreePageOver16K, "Tree page greater than 16k"},
    {kErrNoDialogReadOnly, kErrNoDialogReadOnly, "No creating of dialog file in read only mode"},
    {kErrInvalidFileblock, kErrInvalidFileblock, "Invalid fileblock"},
    {kErrAlreadyInitialised, kErrAlreadyInitialised, "Initialization already done"},
    {kErrNotInitialised, kErrNotInitialised, "Initialization not yet done"},
    {kErrReorganizationAborted, kErrReorganizationAborted, "Reorganization aborted"},
};

}  // namespace engine
