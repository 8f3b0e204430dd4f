// Plain files beside a Fileblock, held, deleted and renamed through the DOS
// layer: the public calls for a program's own files next to its Fileblocks.
#include "engine/sharing/sharing.h"

namespace engine {

void FileHold(const std::string& name, bool create, FileHandle& handle) {
  handle = -1;
  GuardEnter(nullptr, false, 0);
  DosFile file;
  if (EngineOk && SetFileName(file, name)) {
    bool conflict = false;
    DosOpen(file, false, true, &conflict);
    if (!EngineOk && EngineError == kErrFileNotFound && create) {
      StatusReset();
      DosCreate(file, &conflict);
    }
    if (EngineOk)
      handle = file.handle;
    else if (conflict)
      Fail(kErrLockPrevents);
  }
  GuardLeave(nullptr, false);
}

void FileLetGo(FileHandle& handle) {
  GuardEnter(nullptr, false, 0);
  if (EngineOk) {
    DosFile file;
    file.handle = handle;
    DosClose(file);
    handle = -1;
  }
  GuardLeave(nullptr, false);
}

void FileDelete(const std::string& name) {
  GuardEnter(nullptr, false, 0);
  DosFile file;
  if (EngineOk && SetFileName(file, name)) DosDelete(file);
  GuardLeave(nullptr, false);
}

void FileRename(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  GuardEnter(nullptr, false, 0);
  DosFile source, target;
  if (EngineOk && SetFileName(source, from) && SetFileName(target, to))
    DosRename(source.path, target.path, taken);
  GuardLeave(nullptr, false);
}

}  // namespace engine
