// A child process on a pseudo-terminal of its own (its controlling
// terminal), for the tests of the full-screen output and the key reading.
// The test reads what the child draws, types bytes at it, changes the
// terminal's size, and hears from the child through a pipe (the keys it
// read, or how far it got), so that it never guesses with a sleep when the
// child has done something.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace test_support {

namespace pty_internal {
inline int& TellFd() {
  static int fd = -1;
  return fd;
}
inline int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace pty_internal

// In the child: sends bytes to the test (PtyChild::Hear).
inline void TellParent(const std::string& bytes) {
  if (pty_internal::TellFd() < 0) return;
  if (write(pty_internal::TellFd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    _exit(98);
}

class PtyChild {
 public:
  // How long the test waits for the child to draw, tell or end before it
  // gives up (the child is then killed).
  static constexpr int64_t kPatienceMs = 10000;

  // Forks a child on a new pseudo-terminal of rows x cols (0 x 0: the size
  // a new terminal has) and runs body in it; body ends the process (with
  // platform::Exit, _exit ...), a body that returns ends it with code 99.
  template <typename Body>
  explicit PtyChild(Body body, unsigned short rows = 25, unsigned short cols = 80) {
    int tell[2];
    if (pipe(tell) != 0) return;
    struct winsize ws = {rows, cols, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, rows || cols ? &ws : nullptr);
    if (pid_ == 0) {
      close(tell[0]);
      pty_internal::TellFd() = tell[1];
      body();
      _exit(99);
    }
    close(tell[1]);
    tell_ = tell[0];
    if (pid_ < 0) {
      close(tell_);
      tell_ = -1;
    }
  }
  ~PtyChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (tell_ >= 0) close(tell_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The test's side of the terminal (for its modes: tcgetattr).
  int master() const { return master_; }

  // What the child draws from now until want has come (or the child closed
  // the terminal, or the patience ran out).
  std::string ReadUntil(const std::string& want) {
    std::string got;
    got.swap(unread_);
    const int64_t end = pty_internal::NowMs() + kPatienceMs;
    while (got.find(want) == std::string::npos && pty_internal::NowMs() < end) {
      if (!ReadSome(&got, 50)) break;
    }
    return got;
  }

  // Reads what the child draws for ms milliseconds: for the tests that
  // watch what the program does while real time passes.
  std::string WatchFor(int ms) {
    std::string got;
    got.swap(unread_);
    const int64_t end = pty_internal::NowMs() + ms;
    for (int64_t now = pty_internal::NowMs(); now < end; now = pty_internal::NowMs())
      if (!ReadSome(&got, static_cast<int>(end - now))) break;
    return got;
  }

  // Types bytes at the terminal in one write.
  bool Type(const std::string& bytes) {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Gives the terminal a new size (the child gets SIGWINCH).
  void Resize(unsigned short rows, unsigned short cols) {
    struct winsize ws = {rows, cols, 0, 0};
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // The next n bytes the child sent with TellParent; fewer when it ended or
  // the patience ran out. What it draws meanwhile is kept for ReadUntil.
  std::string Hear(size_t n) {
    std::string heard;
    const int64_t end = pty_internal::NowMs() + kPatienceMs;
    while (heard.size() < n && pty_internal::NowMs() < end) {
      struct pollfd p[2] = {{tell_, POLLIN, 0}, {master_, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[1].revents & POLLIN) ReadSome(&unread_, 0);
      if (p[0].revents & (POLLIN | POLLHUP)) {
        char buf[256];
        ssize_t got = read(tell_, buf, n - heard.size() < sizeof buf ? n - heard.size() : sizeof buf);
        if (got <= 0) break;
        heard.append(buf, static_cast<size_t>(got));
      }
    }
    return heard;
  }

  // How many bytes the child has read so far, from any file (its rchar);
  // -1 when the system does not say.
  int64_t BytesRead() const {
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string name;
    int64_t value = 0;
    while (io >> name >> value)
      if (name == "rchar:") return value;
    return -1;
  }
  // Waits until the child has read more than `before` bytes; false when it
  // did not within the patience.
  bool WaitUntilRead(int64_t before) {
    const int64_t end = pty_internal::NowMs() + kPatienceMs;
    while (pty_internal::NowMs() < end) {
      int64_t now = BytesRead();
      if (now < 0) return false;
      if (now > before) return true;
      ReadSome(&unread_, 1);
    }
    return false;
  }

  // Reads the terminal until the child has ended (killed when it has not
  // within the patience) and returns its wait status; what it drew
  // meanwhile is added to *drawn, its use of the processor to *use.
  int Wait(std::string* drawn = nullptr, struct rusage* use = nullptr) {
    std::string got;
    got.swap(unread_);
    int status = 0;
    struct rusage u = {};
    const int64_t end = pty_internal::NowMs() + kPatienceMs;
    bool open = true;
    for (;;) {
      if (open) open = ReadSome(&got, 50);
      pid_t r = wait4(pid_, &status, WNOHANG, &u);
      if (r == pid_) break;
      if (!open) {
        // The terminal is closed, so the child is ending: its end of the
        // pipe goes with it.
        struct pollfd p = {tell_, POLLIN, 0};
        poll(&p, 1, 50);
      }
      if (pty_internal::NowMs() >= end) {
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &u);
        break;
      }
    }
    while (open && ReadSome(&got, 0)) {
    }
    pid_ = -1;
    if (drawn) *drawn += got;
    if (use) *use = u;
    return status;
  }

 private:
  // Reads what is there within waitMs into *to; false once the child's
  // side of the terminal is closed.
  bool ReadSome(std::string* to, int waitMs) {
    struct pollfd p = {master_, POLLIN, 0};
    int r = poll(&p, 1, waitMs);
    if (r == 0) return true;
    if (r < 0) return true;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    to->append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int tell_ = -1;
  std::string unread_;  // drawn while the test listened for something else
};

}  // namespace test_support
