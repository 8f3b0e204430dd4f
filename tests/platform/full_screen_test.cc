// The full-screen output and key reading, on a pseudo-terminal that a child
// process has as its controlling terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

// Reads what the child draws until `want` appears or the child ends.
std::string ReadUntil(int fd, const std::string& want) {
  std::string got;
  for (int i = 0; i < 200 && got.find(want) == std::string::npos; ++i) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Reads the terminal until the child ends (killed if it has not after some
// 100 rounds of reading); returns its wait status. What it drew meanwhile is
// added to *drawn.
int WaitForChild(int master, pid_t pid, std::string* drawn) {
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    *drawn += ReadUntil(master, "\x01never");
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (i == 99) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  return status;
}

TEST(FullScreen, DrawsCellsAndReadsKeysOnATerminal) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    SetScreenOutput(kScreenFull);
    const char* text = "READY \xC9\xCD\xBB";
    for (int i = 0; text[i]; ++i)
      ScreenPut(10, 5 + i, static_cast<uint8_t>(text[i]), 0x1E);
    ScreenUpdate();
    Key a = ReadKey();
    Key b = ReadKey();
    Key c = ReadKey();
    Exit(a.ch == 0 && a.scan == 18 && b.ch == 0 && b.scan == 59 && c.ch == 0 &&
                 c.scan == 72
             ? 0
             : 10 + a.scan % 100);
  }
  std::string drawn = ReadUntil(master, "\u2557");
  EXPECT_NE(drawn.find("READY"), std::string::npos);
  EXPECT_NE(drawn.find("\u2554\u2550\u2557"), std::string::npos) << "box characters in UTF-8";
  // Alt-E (ESC and the letter), F1 and Up as xterm sends them.
  const char keys[] = "\x1b" "e\x1bOP\x1b[A";
  ASSERT_EQ(write(master, keys, sizeof keys - 1), static_cast<ssize_t>(sizeof keys - 1));
  std::string rest;
  int status = WaitForChild(master, pid, &rest);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FullScreen, CtrlCEndsTheProgramInsideAScreen) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    InstallSignalHandlers();
    SetScreenOutput(kScreenFull);
    ScreenPut(1, 1, 'W', 0x07);
    ScreenUpdate();
    for (;;) ReadKey();
  }
  ReadUntil(master, "W");
  ASSERT_EQ(write(master, "\x03", 1), 1);
  std::string tail;
  int status = WaitForChild(master, pid, &tail);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // The exit hook ended curses: xterm's alternate screen was left.
  EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos);
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST(InlineTerminal, AnUnknownTerminalTypeLeavesNoDescriptorOpen) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "no-such-terminal-type", 1);
    int before = OpenDescriptors();
    SetScreenOutput(kScreenInline);
    ScreenPut(12, 12, 'x', 0x3F);
    ScreenUpdate();  // the terminal type is unknown: nothing can be drawn
    ScreenPut(12, 13, 'y', 0x3F);
    ScreenUpdate();
    int after = OpenDescriptors();
    SetScreenOutput(kScreenNone);
    _exit(after == before ? 0 : 10 + (after - before));
  }
  std::string drawn;
  int status = WaitForChild(master, pid, &drawn);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptors left open: " << WEXITSTATUS(status) - 10;
}

}  // namespace
}  // namespace platform
