// The network drivers. Mode 0 (single user) locks nothing: every lock
// operation succeeds without a system call. Modes 1 (NetWare) and 2 (DOS
// file sharing) lock byte ranges through the platform's region locks, which
// fail at once on a conflict, belong to the open file and go when the
// process ends; they conflict with the record locks other programs take on
// the same file (a DOS program's lock through a shared drive, for one).
//
// Mode 1 takes this workstation's number from the NetWare shell (on this
// platform, its stand-in) and the highest station number from the file
// server's connection count; mode 2 takes the number the caller stored.
#include "engine/sharing/sharing.h"
#include "platform/platform.h"

namespace engine {

uint16_t MaxStation = 0;

namespace {

constexpr int kHighestStation = 250;

struct NetDriver {
  bool (*lockRange)(int handle, uint32_t offset, uint32_t length);
  bool (*unlockRange)(int handle, uint32_t offset, uint32_t length);
  bool (*netExit)();
};

bool SingleLock(int, uint32_t, uint32_t) { return true; }
bool SingleExit() { return true; }

bool RegionLock(int handle, uint32_t offset, uint32_t length) {
  return platform::CurrentEnv()->Lock(handle, offset, length) == platform::kDosOk;
}
bool RegionUnlock(int handle, uint32_t offset, uint32_t length) {
  return platform::CurrentEnv()->Unlock(handle, offset, length) == platform::kDosOk;
}
bool NetworkExit() { return true; }

const NetDriver kSingleUser = {SingleLock, SingleLock, SingleExit};
// Both network modes lock the same way here. The network variant of the
// critical-error handler that mode 2 installs under DOS has no counterpart to
// install: the file layer already reports a sharing or lock violation met by a
// read or write as kErrAccessNotPossible, which the guard turns into a lock
// conflict.
const NetDriver kNetWare = {RegionLock, RegionUnlock, NetworkExit};
const NetDriver kFileSharing = {RegionLock, RegionUnlock, NetworkExit};
const NetDriver* driver = nullptr;

bool NetWareInit() {
  platform::NetShell* shell = platform::CurrentNetShell();
  int number = shell->ConnectionNumber();
  if (number <= 0 || number > kHighestStation) return false;
  int connections = 0;
  int highest = kHighestStation;
  if (shell->MaxConnections(&connections) && connections < kHighestStation)
    highest = connections;
  // A connection number above the server's count would put this station's
  // slot outside the station area that every other station lays out.
  if (number > highest) return false;
  StationNumber = static_cast<uint16_t>(number);
  MaxStation = static_cast<uint16_t>(highest);
  driver = &kNetWare;
  return true;
}

bool FileSharingInit() {
  if (StationNumber < 1 || StationNumber > kHighestStation) return false;
  MaxStation = kHighestStation;
  driver = &kFileSharing;
  return true;
}

}  // namespace

bool NetInit(uint8_t mode) {
  switch (mode) {
    case 0:
      StationNumber = 0;
      MaxStation = 0;
      driver = &kSingleUser;
      return true;
    case 1:
      return NetWareInit();
    case 2:
      return FileSharingInit();
    default:
      return false;
  }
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
