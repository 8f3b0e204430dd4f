// Running the built listmill and korlist in temporary directories.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "doorfiles/dirtype.h"
#include "driver/test_support.h"

namespace e2e {

inline std::string Listmill() { return LISTMILL_BINARY_DIR "/listmill"; }
inline std::string Korlist() { return LISTMILL_BINARY_DIR "/korlist"; }

struct Result {
  int code = -1;     // exit code, or 128 + signal when killed
  std::string out;   // standard output and standard error
};

// A started program; its output goes to a file in the directory.
struct Process {
  pid_t pid = -1;
  std::string outFile;
};

inline Process Start(const std::string& dir, const std::string& program,
                     const std::vector<std::string>& args) {
  Process p;
  static int serial = 0;
  p.outFile = dir + "/.out" + std::to_string(++serial);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int fd = open(p.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  p.pid = pid;
  return p;
}

inline std::string OutputSoFar(const Process& p) { return test_support::ReadFileBytes(p.outFile); }

inline Result Wait(const Process& p) {
  Result r;
  int status = 0;
  waitpid(p.pid, &status, 0);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.code = 128 + WTERMSIG(status);
  r.out = test_support::ReadFileBytes(p.outFile);
  unlink(p.outFile.c_str());
  return r;
}

inline Result Run(const std::string& dir, const std::string& program,
                  const std::vector<std::string>& args) {
  return Wait(Start(dir, program, args));
}

// Waits (up to 20 s) until the process has written `what`.
inline bool WaitForOutput(const Process& p, const std::string& what) {
  for (int i = 0; i < 2000; ++i) {
    if (OutputSoFar(p).find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// KORBILD.DAT (922 bytes) giving the network mode and no database
// directory (the current directory).
inline std::string DoorConfig(uint8_t mode) { return test_support::DoorConfigBytes(mode); }

inline int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A directory type with the given columns (start, width; width 0 = absent).
inline doorfiles::DirType Type(const char* name, doorfiles::FieldPos file,
                               doorfiles::FieldPos size, doorfiles::FieldPos date,
                               doorfiles::FieldPos description, doorfiles::FieldPos area) {
  doorfiles::DirType t = doorfiles::NewDirType();
  t.name = name;
  t.file() = file;
  t.size() = size;
  t.date() = date;
  t.description() = description;
  t.area() = area;
  return t;
}

// Writes LISTMILL.DAT holding the types, record 1 first.
inline void WriteDirTypes(const std::string& path, const std::vector<doorfiles::DirType>& types) {
  std::string data;
  for (const auto& t : types) {
    uint8_t rec[doorfiles::kDirTypeSize];
    doorfiles::EncodeDirType(t, rec);
    data.append(reinterpret_cast<char*>(rec), sizeof rec);
  }
  test_support::WriteFileBytes(path, data);
}

// The PCBoard DIR layout: File 1/12, Size 14/8, Date 24/8, Description 34/45.
inline doorfiles::DirType PcBoard() {
  return Type("PCBOARD", {1, 12}, {14, 8}, {24, 8}, {34, 45}, {0, 0});
}

inline std::string PcbLine(const std::string& name, long size, const std::string& date,
                           const std::string& description) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-12s %8ld  %-8s  %s", name.c_str(), size, date.c_str(),
                description.c_str());
  return buf;
}
inline std::string PcbMore(const std::string& text) { return std::string(31, ' ') + "| " + text; }

}  // namespace e2e
