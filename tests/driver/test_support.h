// Helpers for tests that work on real files in the current directory and for
// tests of code that ends the program: a temporary working directory, and a
// run of a function in a child process with its console output captured.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/files.h"

namespace listmill_test {

// A fresh temporary directory that is the working directory while the
// object lives; removed with its contents afterwards.
class ScratchDir {
 public:
  ScratchDir() : dir_("lmutil") {
    char cwd[4096];
    old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (!dir_.path().empty() && chdir(dir_.path().c_str()) == 0) path_ = dir_.path();
  }
  // Back to the previous working directory before dir_ removes the folder.
  ~ScratchDir() {
    if (chdir(old_.c_str()) != 0) std::perror("chdir");
  }
  // Empty when no directory could be made or entered.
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
  test_support::TempDir dir_;
  std::string path_, old_;
};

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
  r.out = test_support::ReadFileBytes(name);
  unlink(name);
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace listmill_test
