// An Env that passes every call on to another one, in the manner of
// LevelDB's EnvWrapper: a layer in front of an Env (the disk cache, the
// tests' fault layer) derives from it and overrides only the calls it
// changes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  // The Env every call goes on to.
  Env* target() const { return target_; }

  int Create(const std::string& name, Handle* out) override {
    return target_->Create(name, out);
  }
  int Open(const std::string& name, uint8_t access, Handle* out) override {
    return target_->Open(name, access, out);
  }
  int Close(Handle h) override { return target_->Close(h); }
  int Read(Handle h, void* buf, uint32_t count, uint32_t* done) override {
    return target_->Read(h, buf, count, done);
  }
  int Write(Handle h, const void* buf, uint32_t count, uint32_t* done) override {
    return target_->Write(h, buf, count, done);
  }
  int Seek(Handle h, int64_t offset, SeekOrigin origin, int64_t* newpos) override {
    return target_->Seek(h, offset, origin, newpos);
  }
  int FileSize(Handle h, int64_t* size) override { return target_->FileSize(h, size); }
  int Commit(Handle h) override { return target_->Commit(h); }
  int Duplicate(Handle h, Handle* out) override { return target_->Duplicate(h, out); }
  int Delete(const std::string& name) override { return target_->Delete(name); }
  int Rename(const std::string& from, const std::string& to) override {
    return target_->Rename(from, to);
  }
  int RenameUnsynced(const std::string& from, const std::string& to) override {
    return target_->RenameUnsynced(from, to);
  }
  int SyncDirectory(const std::string& name) override { return target_->SyncDirectory(name); }
  int Lock(Handle h, int64_t start, int64_t length) override {
    return target_->Lock(h, start, length);
  }
  int Unlock(Handle h, int64_t start, int64_t length) override {
    return target_->Unlock(h, start, length);
  }
  int Reserve(Handle h, int64_t start, int64_t length) override {
    return target_->Reserve(h, start, length);
  }
  int WriteBack(Handle h, int64_t start, uint32_t length) override {
    return target_->WriteBack(h, start, length);
  }
  void StartWriteOut(Handle h) override { target_->StartWriteOut(h); }
  int CacheWhileLocked(Handle h, bool on) override { return target_->CacheWhileLocked(h, on); }
  IoCounters& Counters() override { return target_->Counters(); }

 private:
  Env* target_;
};

}  // namespace platform
