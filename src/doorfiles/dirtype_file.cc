#include "doorfiles/dirtype_file.h"

#include "driver/util/util.h"
#include "platform/platform.h"

namespace doorfiles {

namespace {

int64_t RecordOffset(int n) { return int64_t{n - 1} * static_cast<int64_t>(kDirTypeSize); }

// Closes the handle and passes the error on.
int CloseOn(int err, platform::Handle h) {
  platform::CurrentEnv()->Close(h);
  return err;
}

}  // namespace

int CountDirTypes(bool createMissing, int* count) {
  *count = 0;
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  util::SetReadWriteMode();
  int err = env->Open(kDirTypeFile, util::FileOpenMode, &h);
  if (err == platform::kDosFileNotFound && createMissing) {
    if ((err = env->Create(kDirTypeFile, &h)) != 0) return err;
    return env->Close(h);
  }
  if (err != 0) return err;
  int64_t size = 0;
  if ((err = env->FileSize(h, &size)) != 0) return CloseOn(err, h);
  if ((err = env->Close(h)) != 0) return err;
  int64_t n = size / static_cast<int64_t>(kDirTypeSize);
  *count = n > kMaxDirTypes ? kMaxDirTypes : static_cast<int>(n);
  return 0;
}

int ReadDirType(int n, DirType* out) {
  if (n < 1) return platform::kRuntimeReadPastEnd;
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  util::SetReadOnlyMode();
  int err = env->Open(kDirTypeFile, util::FileOpenMode, &h);
  if (err != 0) return err;
  int64_t pos = 0;
  if ((err = env->Seek(h, RecordOffset(n), platform::kSeekStart, &pos)) != 0)
    return CloseOn(err, h);
  uint8_t record[kDirTypeSize];
  uint32_t done = 0;
  if ((err = env->Read(h, record, sizeof record, &done)) != 0) return CloseOn(err, h);
  if ((err = env->Close(h)) != 0) return err;
  if (done != sizeof record) return platform::kRuntimeReadPastEnd;
  DecodeDirType(record, out);
  return 0;
}

int WriteDirType(int n, const DirType& t) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  util::SetReadWriteMode();
  int err = env->Open(kDirTypeFile, util::FileOpenMode, &h);
  if (err != 0) return err;
  int64_t pos = 0;
  if ((err = env->Seek(h, RecordOffset(n), platform::kSeekStart, &pos)) != 0)
    return CloseOn(err, h);
  uint8_t record[kDirTypeSize];
  EncodeDirType(t, record);
  uint32_t done = 0;
  if ((err = env->Write(h, record, sizeof record, &done)) != 0) return CloseOn(err, h);
  if (done != sizeof record) return CloseOn(platform::kRuntimeShortWrite, h);  // disk full
  return env->Close(h);
}

int AppendDirType(const DirType& t, int* number) {
  int count = 0;
  int err = CountDirTypes(true, &count);
  if (err != 0) return err;
  if (count >= kMaxDirTypes) return kDirTypesFull;
  if ((err = WriteDirType(count + 1, t)) != 0) return err;
  *number = count + 1;
  return 0;
}

int DeleteDirType(int n, int count) {
  platform::Env* env = platform::CurrentEnv();
  util::RenameReplacing(kDirTypeFile, kDirTypeOldFile);
  util::SetReadWriteMode();
  platform::Handle from = platform::kNoHandle, to = platform::kNoHandle;
  int err = env->Open(kDirTypeOldFile, util::FileOpenMode, &from);
  if (err != 0) return err;
  // Created, then opened shared like every other open of the file.
  if ((err = env->Create(kDirTypeFile, &to)) != 0) return CloseOn(err, from);
  if ((err = env->Close(to)) != 0) return CloseOn(err, from);
  if ((err = env->Open(kDirTypeFile, util::FileOpenMode, &to)) != 0) return CloseOn(err, from);
  uint8_t record[kDirTypeSize];
  for (int i = 1; i <= count && err == 0; ++i) {
    if (i == n) continue;
    int64_t pos = 0;
    uint32_t done = 0;
    err = env->Seek(from, RecordOffset(i), platform::kSeekStart, &pos);
    if (err == 0) err = env->Read(from, record, sizeof record, &done);
    if (err == 0 && done != sizeof record) err = platform::kRuntimeReadPastEnd;
    if (err == 0) err = env->Write(to, record, sizeof record, &done);
    if (err == 0 && done != sizeof record) err = platform::kRuntimeShortWrite;
  }
  // The new LISTMILL.DAT is on the disk before LISTMILL.OLD goes.
  if (err == 0) err = env->Commit(to);
  if (err != 0) {
    env->Close(to);
    return CloseOn(err, from);
  }
  if ((err = env->Close(to)) != 0) return CloseOn(err, from);
  if ((err = env->Close(from)) != 0) return err;
  return env->Delete(kDirTypeOldFile);
}

bool CutOffDeleteLeft() { return util::FileExists(kDirTypeOldFile); }

int PutBackCutOffDelete() {
  util::RenameReplacing(kDirTypeOldFile, kDirTypeFile);
  return util::FileExists(kDirTypeOldFile) ? platform::kDosAccessDenied : platform::kDosOk;
}

}  // namespace doorfiles
