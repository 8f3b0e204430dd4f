#include "doorfiles/record_file.h"

#include "driver/util/util.h"
#include "platform/platform.h"

namespace doorfiles {

void ReadRecordOrStop(const std::string& fileName, uint32_t size, int64_t index,
                      uint8_t* buffer, const char* where) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  int err = env->Open(fileName, util::FileOpenMode, &h);
  if (err != 0) platform::RuntimeError(err, where);
  if (index < 0) {
    env->Close(h);
    platform::RuntimeError(platform::kRuntimeReadPastEnd, where);
  }
  int64_t pos = 0;
  err = env->Seek(h, index * static_cast<int64_t>(size), platform::kSeekStart, &pos);
  if (err != 0) {
    env->Close(h);
    platform::RuntimeError(err, where);
  }
  uint32_t done = 0;
  err = env->Read(h, buffer, size, &done);
  env->Close(h);
  if (err != 0) platform::RuntimeError(err, where);
  if (done != size) platform::RuntimeError(platform::kRuntimeReadPastEnd, where);
}

}  // namespace doorfiles
