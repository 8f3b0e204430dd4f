// The DOS file layer of the engine: file calls over the platform's Env with
// 32-bit positions, transfers split into pieces DOS accepts, the commit, the
// translation of DOS error numbers into engine codes, the clock, and the
// names of a Fileblock's files.
#include <cstring>

#include "engine/core/internal.h"
#include "platform/platform.h"

namespace engine {

namespace {

constexpr int32_t kPiece = 65520;     // largest multiple of 16 below 64 KB
constexpr int32_t kZeroBlock = 1024;  // zero-fill piece
const uint8_t kZeros[kZeroBlock] = {};
constexpr int32_t kMsPerDay = 24 * 3600 * 1000;

platform::Env* Env() { return platform::CurrentEnv(); }

// The DOS numbers of a failing disk (the critical-error codes 13h-1Fh apart
// from "not ready", disk full, and "fail on critical error"). The platform
// reports most of them as short transfers already; those that still arrive as
// numbers must not become kErrAccessNotPossible, which the guard turns into a
// lock conflict that callers retry without end.
bool IsDiskFault(int dosError) {
  return (dosError >= 19 && dosError <= 31 && dosError != platform::kDosNotReady) ||
         dosError == 39 || dosError == 83;
}

// The check after every DOS call: the flags of the critical-error handler,
// and the platform's "not ready". Returns true (and sets the status) when a
// critical error ends the operation.
bool CriticalErrorCheck(int dosError) {
  if (DriveNotReadyFlag || dosError == platform::kDosNotReady) {
    DriveNotReadyFlag = false;
    AccessFaultFlag = false;
    Fail(kErrDriveNotReady);
    return true;
  }
  if (AccessFaultFlag) {
    AccessFaultFlag = false;
    Fail(kErrAccessNotPossible);
    return true;
  }
  return false;
}

// Runs the check and maps the error; true when the call succeeded.
inline bool Check(DosOp op, int dosError) {
  // Nearly every call: it succeeded, and no critical error is flagged.
  if (dosError == 0 && !DriveNotReadyFlag && !AccessFaultFlag) return true;
  if (CriticalErrorCheck(dosError)) return false;
  if (dosError == 0) return true;
  Fail(EngineCodeForDosError(op, dosError));
  return false;
}

bool ReadExact(DosFile& file, uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  int err = Env()->Read(file.handle, buffer, count, &done);
  if (!Check(DosOp::kRead, err)) return false;
  if (done < count) return Fail(kErrFileRead);
  return true;
}

// *done: the bytes the call transferred, a failing one too.
bool WriteExact(DosFile& file, const uint8_t* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  int err = Env()->Write(file.handle, buffer, count, done);
  if (!Check(DosOp::kWrite, err)) return false;
  if (*done < count) return Fail(kErrFileWrite);
  return true;
}

// Directory separators of DOS and of this platform.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

int16_t EngineCodeForDosError(DosOp op, int dosError) {
  if (dosError == 0) return 0;
  if (dosError == platform::kDosNotReady) return kErrDriveNotReady;
  switch (op) {
    case DosOp::kCreate:
      if (dosError == 3) return kErrInvalidPathName;
      if (dosError == 4) return kErrTooManyOpenFiles;
      break;
    case DosOp::kOpen:
      if (dosError == 2 || dosError == 3) return kErrFileNotFound;
      if (dosError == 4) return kErrTooManyOpenFiles;
      if (dosError == 12) return kErrInvalidAccessCode;
      break;
    case DosOp::kDelete:
      if (dosError == 2 || dosError == 3) return kErrFileNotFound;
      break;
    case DosOp::kRename:
      if (dosError == 2 || dosError == 3) return kErrFileNotFound;
      // The rename was made but its directory could not be synced.
      if (IsDiskFault(dosError)) return kErrFileWrite;
      break;
    case DosOp::kClose:
      if (dosError == 6) return kErrInvalidHandle;
      break;
    case DosOp::kSeek:
    case DosOp::kSize:
    case DosOp::kRead:
      if (dosError == 6) return kErrInvalidHandle;
      if (IsDiskFault(dosError)) return kErrFileRead;
      break;
    case DosOp::kWrite:
    case DosOp::kCommit:
      if (dosError == 6) return kErrInvalidHandle;
      if (IsDiskFault(dosError)) return kErrFileWrite;
      break;
  }
  return kErrAccessNotPossible;
}

bool SetFileName(DosFile& file, const std::string& name) {
  file.handle = -1;
  if (name.size() > static_cast<size_t>(kMaxFileNameLength)) {
    file.path.clear();
    return Fail(kErrInvalidPathName);
  }
  file.path = name;
  return true;
}

namespace {

bool IsSharingConflict(int dosError) {
  return dosError == platform::kDosSharingViolation || dosError == platform::kDosLockViolation;
}

}  // namespace

void DosCreate(DosFile& file, bool* conflict) {
  platform::Handle h = platform::kNoHandle;
  int err = Env()->Create(file.path, &h);
  if (conflict != nullptr) *conflict = IsSharingConflict(err);
  if (!Check(DosOp::kCreate, err)) return;
  file.handle = h;
}

void DosOpen(DosFile& file, bool shared, bool readOnly, bool* conflict) {
  uint8_t access = readOnly ? platform::kAccessRead : platform::kAccessReadWrite;
  if (shared) access |= platform::kShareDenyNone;
  platform::Handle h = platform::kNoHandle;
  int err = Env()->Open(file.path, access, &h);
  if (conflict != nullptr) *conflict = IsSharingConflict(err);
  if (!Check(DosOp::kOpen, err)) return;
  file.handle = h;
}

void DosClose(DosFile& file) {
  int err = Env()->Close(file.handle);
  // The handle is released even when the close reports an error: keeping
  // its number could later close or read another file that reuses it.
  file.handle = -1;
  Check(DosOp::kClose, err);
}

void DosDelete(DosFile& file) {
  int err = Env()->Delete(file.path);
  Check(DosOp::kDelete, err);
}

void DosRename(const std::string& from, const std::string& to, bool* taken) {
  int err = Env()->Rename(from, to);
  if (taken != nullptr) *taken = err == platform::kDosFileExists;
  Check(DosOp::kRename, err);
}

void DosSeek(DosFile& file, int32_t position) {
  int64_t at = 0;
  int err = Env()->Seek(file.handle, position, platform::kSeekStart, &at);
  Check(DosOp::kSeek, err);
}

int32_t DosFileSize(DosFile& file) {
  int64_t size = 0;
  int err = Env()->FileSize(file.handle, &size);
  if (!Check(DosOp::kSize, err)) return 0;
  // Positions are signed 32-bit; a larger file counts as the largest one.
  if (size > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(size);
}

void ReadAt(DosFile& file, int32_t position, int32_t length, void* buffer) {
  DosSeek(file, position);
  if (!EngineOk) return;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (length > kPiece) {
    if (!ReadExact(file, p, kPiece)) return;
    length -= kPiece;
    p += kPiece;
  }
  if (length < 0) length = 0;
  ReadExact(file, p, static_cast<uint32_t>(length));
}

void WriteAt(DosFile& file, int32_t position, int32_t length, const void* buffer,
             int32_t* written) {
  if (written != nullptr) *written = 0;
  DosSeek(file, position);
  if (!EngineOk) return;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (length > kPiece) {
    const bool ok = WriteExact(file, p, kPiece, &done);
    if (written != nullptr) *written += static_cast<int32_t>(done);
    if (!ok) return;
    length -= kPiece;
    p += kPiece;
  }
  if (length < 0) length = 0;
  WriteExact(file, p, static_cast<uint32_t>(length), &done);
  if (written != nullptr) *written += static_cast<int32_t>(done);
}

void ZeroFill(DosFile& file, int32_t position, int32_t length) {
  DosSeek(file, position);
  if (!EngineOk) return;
  uint32_t done = 0;
  while (length > kZeroBlock) {
    if (!WriteExact(file, kZeros, kZeroBlock, &done)) return;
    length -= kZeroBlock;
  }
  if (length < 0) length = 0;
  WriteExact(file, kZeros, static_cast<uint32_t>(length), &done);
}

void DosWriteBack(DosFile& file, int32_t position, int32_t length) {
  Check(DosOp::kWrite, Env()->WriteBack(file.handle, position, static_cast<uint32_t>(length)));
}

void DosStartWriteOut(DosFile& file) {
  if (file.handle >= 0) Env()->StartWriteOut(file.handle);
}

void DosCommit(DosFile& file, bool& committed, bool inNetwork) {
  committed = false;
  if (CommitAvailable) {
    int err = Env()->Commit(file.handle);
    if (err == 0) {
      committed = true;
      return;
    }
    // On this platform the commit function always exists: its failure means
    // the data did not reach the disk, which the fallbacks below would hide.
    if (CriticalErrorCheck(err)) return;
    Fail(EngineCodeForDosError(DosOp::kCommit, err));
    return;
  }
  platform::Handle dup = platform::kNoHandle;
  if (Env()->Duplicate(file.handle, &dup) == 0) {
    committed = true;
    int err = Env()->Close(dup);
    if (err != 0) Fail(err == 6 ? kErrInvalidHandle : kErrAccessNotPossible);
    return;
  }
  if (inNetwork) {
    Fail(kErrTooFewHandlesForFlush);
    return;
  }
  DosClose(file);
  if (EngineOk) DosOpen(file, false, false);
}

void DosCacheWhileLocked(DosFile& file, bool on) {
  if (file.handle < 0) return;
  int err = Env()->CacheWhileLocked(file.handle, on);
  if (err != 0 && !CriticalErrorCheck(err)) Fail(EngineCodeForDosError(DosOp::kWrite, err));
}

int32_t TimeOfDayMs() { return platform::TimeOfDayMs(); }

void WaitMs(int32_t milliseconds) {
  int32_t start = TimeOfDayMs();
  for (;;) {
    int32_t elapsed = TimeOfDayMs() - start;
    if (elapsed < 0) elapsed += kMsPerDay;  // the clock passed midnight
    if (elapsed >= milliseconds) return;
    platform::DelayMs(static_cast<uint32_t>(milliseconds - elapsed));
  }
}

void SplitFileblockName(const std::string& name, std::string& dataPart,
                        std::string& indexPart) {
  std::string s;
  for (size_t i = 0; i < name.size() && i < static_cast<size_t>(kMaxFileNameLength); ++i)
    if (name[i] != ' ') s += name[i];
  size_t semi = s.find(';');
  std::string rest;
  if (semi == std::string::npos) {
    dataPart = s;
    rest = s;
  } else {
    dataPart = s.substr(0, semi);
    rest = s.substr(semi + 1);
  }
  size_t semi2 = rest.find(';');
  indexPart = semi2 == std::string::npos ? rest : rest.substr(0, semi2);
}

std::string WithExtension(const std::string& base, const std::string& extension) {
  size_t dot = base.rfind('.');
  bool hasExtension = dot != std::string::npos;
  if (hasExtension) {
    for (size_t i = dot + 1; i < base.size(); ++i)
      if (IsSeparator(base[i])) {
        hasExtension = false;
        break;
      }
  }
  if (hasExtension) return base.substr(0, dot + 1) + extension;
  return base + "." + extension;
}

}  // namespace engine
