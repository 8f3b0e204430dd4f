// Real files for tests: a temporary directory removed with its contents,
// whole files read and written as bytes, bytes patched in place behind the
// program's back, and little-endian fields read out of a file's bytes.
//
// Only headers live here: tests/support is no test directory, so a source
// file under it would join no test program.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doorfiles/doorconfig.h"
#include "platform/platform.h"

namespace test_support {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes; path() is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "lmtest") {
    const char* base = std::getenv("TMPDIR");
    std::string buf = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    path_ = mkdtemp(&buf[0]) ? buf : "";
  }
  ~TempDir() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
        return ::remove(p);
      }, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The helpers that read or change files behind the program's back see and
// leave what the program wrote: its disk cache is written back first, and
// forgotten after a change, so that the program reads the change.
inline void WriteFileBytes(const std::string& path, const std::string& data) {
  platform::DiskCacheWriteBackAll();
  {
    std::ofstream f(path, std::ios::binary);
    f << data;
  }
  platform::DiskCacheForget();
}

// The whole file; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
  platform::DiskCacheWriteBackAll();
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The paths of the files in a directory (names starting with "." left
// out), in byte order: a fuzz corpus replayed by a test.
inline std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Overwrites bytes of a file in place.
inline void PatchFile(const std::string& path, long at, const std::string& bytes) {
  platform::DiskCacheWriteBackAll();
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  platform::DiskCacheForget();
}

// Little-endian fields of file bytes held in a string.
inline uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}

inline int32_t Le32(const std::string& s, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24));
}

// A KORBILD.DAT giving the network mode and the database directory (none:
// the current directory); every other field zero, that is its default.
inline std::string DoorConfigBytes(uint8_t networkMode, const std::string& dir = "") {
  std::string raw(doorfiles::kDoorConfigSize, '\0');
  raw[1] = static_cast<char>(networkMode);
  raw[3] = static_cast<char>(dir.size());
  raw.replace(4, dir.size(), dir);
  return raw;
}

// The four bytes of a 32-bit field, least significant first.
inline std::string Bytes32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

}  // namespace test_support
