// Helpers for tests that work on real files in the current directory and for
// tests of code that ends the program: a temporary working directory, and a
// run of a function in a child process with its console output captured.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace listmill_test {

// A fresh temporary directory that is the working directory while the
// object lives; removed with its contents afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lmutil.XXXXXX";
    std::string buf = tmpl;
    path_ = mkdtemp(&buf[0]) ? buf : "";
    char cwd[4096];
    old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
  }
  ~ScratchDir() {
    if (chdir(old_.c_str()) != 0) return;
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
        return ::remove(p);
      }, 16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  // Number of directory entries in it (files and folders).
  int EntryCount() const {
    int n = 0;
    if (DIR* d = opendir(path_.c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") ++n;
      }
      closedir(d);
    }
    return n;
  }

 private:
  std::string path_, old_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline bool FileThere(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct ChildResult {
  bool exited = false;  // ended normally (not by a signal)
  int code = -1;        // exit code
  std::string out;      // what it wrote to standard output
};

// Runs fn in a child process with standard output going to a file; the
// child ends with fn's return value unless fn ends the program itself.
inline ChildResult RunInChild(const std::function<int()>& fn) {
  ChildResult r;
  char name[] = "/tmp/lmout.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return r;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    int code = fn();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  r.out = ReadFile(name);
  unlink(name);
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace listmill_test
