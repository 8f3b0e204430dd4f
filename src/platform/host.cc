// The host services of host.h on Linux.
#include "platform/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

bool HostStat(const std::string& path, HostFileInfo* out, std::string* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  out->regular = S_ISREG(st.st_mode);
  out->directory = S_ISDIR(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool HostListDirectory(const std::string& path, std::vector<std::string>* names,
                       std::string* error) {
  names->clear();
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    if (error) *error = std::strerror(err);
    return false;
  }
  return true;
}

Date HostLocalDate(int64_t mtime) {
  time_t t = static_cast<time_t>(mtime);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return Date{1980, 1, 1};
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool HostStderrIsTerminal() { return ::isatty(2) == 1; }
bool HostStdoutIsTerminal() { return ::isatty(1) == 1; }

std::string HostAbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return std::string(buf) + "/" + path;
}

std::string HostMakePrivateDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string buf = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  if (::mkdtemp(&buf[0]) == nullptr) return "";
  return buf;
}

void HostRemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    if (HostListDirectory(path, &names, nullptr))
      for (const std::string& n : names) HostRemoveTree(path + "/" + n);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

bool HostSymlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

namespace {

int64_t MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Limit(int resource, uint64_t value) {
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(value);
  ::setrlimit(resource, &rl);
}

}  // namespace

bool HostLimitMemory(uint64_t bytes) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_AS, &rl) != 0) return false;
  rl.rlim_cur = static_cast<rlim_t>(bytes);
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_cur > rl.rlim_max) rl.rlim_cur = rl.rlim_max;
  return ::setrlimit(RLIMIT_AS, &rl) == 0;
}

ChildEnd HostRunBounded(const std::string& program, const std::vector<std::string>& args,
                        const std::string& workDir, const ChildBounds& bounds, int* code) {
  *code = 0;
  // Everything the child needs is made before the fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char lang[] = "LC_ALL=C";
  char* envp[] = {path, lang, nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return ChildEnd::kNotStarted;
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(workDir.c_str()) != 0) ::_exit(127);
    const int nul = ::open("/dev/null", O_RDWR);
    if (nul < 0) ::_exit(127);
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    Limit(RLIMIT_CPU, bounds.cpuSeconds);
    Limit(RLIMIT_FSIZE, bounds.fileBytes);
    Limit(RLIMIT_AS, bounds.memoryBytes);
    Limit(RLIMIT_CORE, 0);
    ::execve(program.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  const int64_t deadline = MonotonicMs() + bounds.wallMs;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return ChildEnd::kNotStarted;
    if (MonotonicMs() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return ChildEnd::kTimedOut;
    }
    struct timespec ts = {0, 5 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
  }
  if (WIFEXITED(status)) {
    *code = WEXITSTATUS(status);
    return ChildEnd::kExited;
  }
  *code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ChildEnd::kSignalled;
}

}  // namespace platform
