// Engine start-up and shutdown, and the end-of-program hook that closes
// every open Fileblock.
#include <cstdlib>

#include "engine/core/pool.h"
#include "engine/sharing/savelog.h"
#include "engine/sharing/sharing.h"
#include "engine/storage/storage.h"
#include "platform/platform.h"

namespace engine {

namespace {

bool hookRegistered = false;

void EngineExitHook() {
  if (!EngineInitialised) return;
  if (CallDepth == 0) {
    CloseAll();
  } else {
    // Interrupted inside a call: close the files without writing headers,
    // so that the data file keeps its modified flag and the next open asks
    // for a rebuild instead of trusting a half-done change.
    while (OpenFileblockCount() > 0) {
      Fileblock f = OpenFileblockAt(0);
      if (f->lockState != nullptr) {
        delete f->lockState;
        f->lockState = nullptr;
      }
      if (f->dialogFile.handle >= 0) DosClose(f->dialogFile);
      ReleaseDescriptor(f);
    }
  }
  StatusReset();
}

}  // namespace

void EngineStartup() {
  if (hookRegistered) return;
  hookRegistered = true;
  platform::AddExitHook(EngineExitHook);
  // A program that returns from main without the platform's exit still
  // closes its Fileblocks (the hook does nothing once they are closed).
  std::atexit(EngineExitHook);
}

int32_t EngineInit(uint8_t networkMode, int32_t bufferReserve, uint16_t /*ignored*/) {
  if (EngineInitialised) {
    Fail(kErrAlreadyInitialised);
    return 0;
  }
  EngineStartup();
  StatusReset();
  // The open list is empty whenever the engine is not initialised. This
  // platform's file system always offers the commit function.
  CommitAvailable = true;
  CallDepth = 0;
  if (!NetInit(networkMode)) {
    Fail(kErrNetInit);
    return 0;
  }
  SingleUser = networkMode == 0;
  NetMode = networkMode;
  // The pool makes the save-mode log durable before it writes over a page
  // logged there.
  SetLogFlush(LogFlush);
  int32_t result = PoolInit(bufferReserve);
  if (!EngineOk) {
    bool ok = EngineOk;
    int16_t error = EngineError;
    NetExit();
    EngineOk = ok;
    EngineError = error;
    return result;
  }
  EngineInitialised = true;
  return result;
}

void EngineExit() {
  StatusReset();
  if (!EngineInitialised) {
    Fail(kErrNotInitialised);
    return;
  }
  CloseAll();
  if (!EngineOk) return;
  EngineInitialised = false;
  PoolFree();
  StatusReset();
  if (!NetExit()) Fail(kErrNetExit);
}

}  // namespace engine
