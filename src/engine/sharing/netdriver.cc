// The network drivers. Mode 0 (single user) locks nothing: every lock
// operation succeeds without a system call. The NetWare and DOS file sharing
// drivers (modes 1 and 2) are not available yet; NetInit refuses them.
#include "engine/sharing/sharing.h"

namespace engine {

uint16_t MaxStation = 0;

namespace {

struct NetDriver {
  bool (*lockRange)(int handle, uint32_t offset, uint32_t length);
  bool (*unlockRange)(int handle, uint32_t offset, uint32_t length);
  bool (*netExit)();
};

bool SingleLock(int, uint32_t, uint32_t) { return true; }
bool SingleExit() { return true; }

const NetDriver kSingleUser = {SingleLock, SingleLock, SingleExit};
const NetDriver* driver = nullptr;

}  // namespace

bool NetInit(uint8_t mode) {
  if (mode != 0) return false;
  StationNumber = 0;
  MaxStation = 0;
  driver = &kSingleUser;
  return true;
}

bool NetExit() {
  if (driver == nullptr) return true;
  bool ok = driver->netExit();
  driver = nullptr;
  return ok;
}

bool LockRange(int handle, uint32_t offset, uint32_t length) {
  return driver != nullptr && driver->lockRange(handle, offset, length);
}

bool UnlockRange(int handle, uint32_t offset, uint32_t length) {
  return driver != nullptr && driver->unlockRange(handle, offset, length);
}

}  // namespace engine
