// The full-screen output and key reading, on a pseudo-terminal that a child
// process has as its controlling terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/screen_internal.h"
#include "support/pseudo_terminal.h"

namespace platform {
namespace {

using test_support::PtyChild;

// The child's terminal speaks UTF-8.
void UseUtf8() {
  setenv("LC_ALL", "C.UTF-8", 1);
  screen_internal::SetLocaleUtf8(-1);
}

// Bytes as they can be read in a message: control bytes as \xNN.
std::string Shown(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s;
}

TEST(FullScreen, DrawsCellsAndReadsKeysOnATerminal) {
  PtyChild child([] {
    setenv("TERM", "xterm", 1);
    UseUtf8();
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
  });
  ASSERT_TRUE(child.started());
  std::string drawn = child.ReadUntil("\u2557");
  EXPECT_NE(drawn.find("READY"), std::string::npos);
  EXPECT_NE(drawn.find("\u2554\u2550\u2557"), std::string::npos) << "box characters in UTF-8";
  // Alt-E (ESC and the letter), F1 and Up as xterm sends them.
  ASSERT_TRUE(child.Type("\x1b" "e\x1bOP\x1b[A"));
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FullScreen, CtrlCEndsTheProgramInsideAScreen) {
  PtyChild child([] {
    setenv("TERM", "xterm", 1);
    InstallSignalHandlers();
    SetScreenOutput(kScreenFull);
    ScreenPut(1, 1, 'W', 0x07);
    ScreenUpdate();
    for (;;) ReadKey();
  });
  ASSERT_TRUE(child.started());
  child.ReadUntil("W");
  ASSERT_TRUE(child.Type("\x03"));
  std::string tail;
  int status = child.Wait(&tail);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // The exit hook ended curses: xterm's alternate screen was left.
  EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos);
}

// The keys of each terminal as it sends them, read through the full
// screen's decoder on a real pseudo-terminal, and the keys expected. Each key
// is typed in a write of its own once the child has read the one before (so
// a lone Esc stands alone and is taken as Esc when no more comes).
struct KeyRun {
  const char* term;
  std::vector<std::string> bytes;
};

// Reads keys and tells the test each one (its character and scan code).
void ReadKeysInChild(size_t count) {
  SetScreenOutput(kScreenFull);
  ScreenPut(1, 1, 'K', 0x07);
  ScreenUpdate();
  for (size_t i = 0; i < count; ++i) {
    Key k = ReadKey();
    test_support::TellParent(std::string{static_cast<char>(k.ch), static_cast<char>(k.scan)});
  }
  Exit(0);
}

TEST(FullScreen, KeysOfXtermTmuxAndTheLinuxConsole) {
  const std::vector<Key> want = {
      {0, 59}, {0, 63}, {0, 68}, {0, 71}, {0, 79}, {0, 72}, {0, 80}, {0, 75}, {0, 77},
      {0, 73}, {0, 81}, {0, 82}, {0, 83}, {9, 15}, {13, 28}, {27, 1}, {8, 14}, {25, 21},
      {0, 18}, {19, 31}, {17, 16}, {22, 47}, {0x82, 0}, {0, 72}, {0, 77}};
  const KeyRun runs[] = {
      {"xterm-256color",
       {"\x1bOP", "\x1b[15~", "\x1b[21~", "\x1bOH", "\x1bOF", "\x1bOA", "\x1bOB", "\x1bOD",
        "\x1bOC", "\x1b[5~", "\x1b[6~", "\x1b[2~", "\x1b[3~", "\t", "\r", "\x1b", "\x7f",
        "\x19", "\x1b" "e", "\x13", "\x11", "\x16", "\xc3\xa9", "\x1b[1;5A", "\x1b[1;2C"}},
      {"tmux-256color",
       {"\x1bOP", "\x1b[15~", "\x1b[21~", "\x1b[1~", "\x1b[4~", "\x1b[A", "\x1b[B", "\x1b[D",
        "\x1b[C", "\x1b[5~", "\x1b[6~", "\x1b[2~", "\x1b[3~", "\t", "\r", "\x1b", "\x7f",
        "\x19", "\x1b" "e", "\x13", "\x11", "\x16", "\xc3\xa9", "\x1b[1;5A", "\x1b[1;2C"}},
      {"linux",
       {"\x1b[[A", "\x1b[[E", "\x1b[21~", "\x1b[1~", "\x1b[4~", "\x1b[A", "\x1b[B", "\x1b[D",
        "\x1b[C", "\x1b[5~", "\x1b[6~", "\x1b[2~", "\x1b[3~", "\t", "\r", "\x1b", "\x7f",
        "\x19", "\x1b" "e", "\x13", "\x11", "\x16", "\xc3\xa9", "\x1b\x1b[A", "\x1b[C"}},
  };
  for (const KeyRun& run : runs) {
    ASSERT_EQ(run.bytes.size(), want.size());
    PtyChild child([&] {
      setenv("TERM", run.term, 1);
      UseUtf8();
      ReadKeysInChild(want.size());
    });
    ASSERT_TRUE(child.started());
    child.ReadUntil("K");
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(child.Type(run.bytes[i]));
      std::string k = child.Hear(2);
      ASSERT_EQ(k.size(), 2u) << run.term << ": no key read for " << Shown(run.bytes[i]);
      EXPECT_EQ(static_cast<uint8_t>(k[0]), want[i].ch) << run.term << " " << Shown(run.bytes[i]);
      EXPECT_EQ(static_cast<uint8_t>(k[1]), want[i].scan) << run.term << " " << Shown(run.bytes[i]);
    }
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << run.term;
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.term;
  }
}

// Draws a box corner in yellow on blue, a black-on-black cell and a
// dark-grey shadow cell, shows the cursor shapes in turn, then waits for
// keys; the parent watches the bytes.
void DrawAndShowCursors() {
  SetScreenOutput(kScreenFull);
  ScreenPut(10, 5, 0xD5, 0x1E);
  ScreenPut(10, 6, 'B', 0x00);
  ScreenPut(10, 7, 'S', 0x08);
  CursorState& c = Cursor();
  c.row = 10;
  c.col = 6;
  c.startLine = 0;  // block
  c.endLine = 13;
  ScreenPut(1, 1, '1', 0x07);
  ReadKey();
  c.startLine = 12;  // underline
  ScreenPut(1, 1, '2', 0x07);
  ReadKey();
  c.startLine = 4;  // the insert cursor
  c.endLine = 7;
  ScreenPut(1, 1, '3', 0x07);
  ReadKey();
  c.startLine = 0x20;  // hidden
  ScreenPut(1, 1, '4', 0x07);
  ReadKey();
  Exit(0);
}

TEST(FullScreen, ColoursAndCursorShapesOnXterm) {
  PtyChild child([] {
    setenv("TERM", "xterm-256color", 1);
    UseUtf8();
    DrawAndShowCursors();
  });
  ASSERT_TRUE(child.started());
  std::string drawn = child.ReadUntil("\x1b[1 q");
  // Yellow is the bright colour 11 on blue (4); black on black and dark grey
  // (8) on black are sent as colours, not left to the terminal's default.
  EXPECT_NE(drawn.find("\u2552"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[93m"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[44m"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[30m\x1b[40mB"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[90m\x1b[40mS"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[1 q"), std::string::npos) << "block cursor";
  ASSERT_TRUE(child.Type("x"));
  drawn = child.ReadUntil("\x1b[3 q");
  EXPECT_NE(drawn.find("\x1b[3 q"), std::string::npos) << "underline cursor";
  ASSERT_TRUE(child.Type("x"));
  drawn = child.ReadUntil("\x1b[5 q");
  EXPECT_NE(drawn.find("\x1b[5 q"), std::string::npos) << "insert cursor";
  ASSERT_TRUE(child.Type("x"));
  drawn = child.ReadUntil("\x1b[?25l");
  EXPECT_NE(drawn.find("\x1b[?25l"), std::string::npos) << "hidden cursor";
  ASSERT_TRUE(child.Type("x"));
  std::string rest;
  int status = child.Wait(&rest);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(rest.find("\x1b[2 q"), std::string::npos) << "the cursor style reset at the end";
  EXPECT_NE(rest.find("\x1b[?1049l"), std::string::npos) << "the alternate screen left";
}

TEST(FullScreen, EightColourTerminalsAndLocalesWithoutUtf8) {
  PtyChild child([] {
    setenv("TERM", "linux", 1);
    setenv("LC_ALL", "C", 1);
    screen_internal::SetLocaleUtf8(-1);
    SetScreenOutput(kScreenFull);
    ScreenPut(10, 5, 0xD5, 0x1E);
    ScreenPut(10, 6, 0xCD, 0x1E);
    ScreenPut(10, 7, 'S', 0x08);
    ScreenPut(10, 8, 0x82, 0x1F);
    ScreenPut(1, 1, 'W', 0x07);
    ReadKey();
    Exit(0);
  });
  ASSERT_TRUE(child.started());
  std::string drawn = child.ReadUntil("W");
  ASSERT_TRUE(child.Type("x"));
  int status = child.Wait(&drawn);
  ASSERT_TRUE(WIFEXITED(status));
  for (unsigned char c : drawn) ASSERT_LT(c, 0x80) << "no UTF-8 in a C locale";
  // The Linux console's line-drawing set (switched in with ^N) and bold for
  // intensity: bold yellow (brown) on blue, bold black (dark grey) on black.
  EXPECT_NE(drawn.find('\x0e'), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(";1m"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[30m"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("e"), std::string::npos) << drawn;
}

TEST(FullScreen, AResizeRepaintsEveryCellAndTooSmallShowsANotice) {
  PtyChild child([] {
    setenv("TERM", "xterm-256color", 1);
    UseUtf8();
    SetScreenOutput(kScreenFull);
    for (int c = 1; c <= 10; ++c) ScreenPut(5, c, static_cast<uint8_t>('a' + c - 1), 0x1F);
    ScreenUpdate();
    Key k = ReadKey();  // keys while the terminal is too small are dropped
    Exit(k.ch == 'y' ? 0 : 3);
  });
  ASSERT_TRUE(child.started());
  std::string drawn = child.ReadUntil("abcdefghij");
  ASSERT_NE(drawn.find("abcdefghij"), std::string::npos);
  child.Resize(24, 79);
  drawn = child.ReadUntil("79 x 24");
  EXPECT_NE(drawn.find("needs a terminal of 80 x 25 or more; this one is now 79 x 24"),
            std::string::npos) << drawn;
  // A key typed while too small; the terminal grows only once the child has
  // read it.
  int64_t read = child.BytesRead();
  ASSERT_GE(read, 0) << "the system does not say how much a process has read";
  ASSERT_TRUE(child.Type("n"));
  ASSERT_TRUE(child.WaitUntilRead(read));
  child.Resize(30, 100);
  drawn = child.ReadUntil("abcdefghij");
  EXPECT_NE(drawn.find("abcdefghij"), std::string::npos) << "every cell drawn again: " << drawn;
  ASSERT_TRUE(child.Type("y"));
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the key typed while too small was dropped";
}

TEST(FullScreen, ARunTimeErrorIsReportedOnTheNormalScreen) {
  PtyChild child([] {
    setenv("TERM", "xterm-256color", 1);
    UseUtf8();
    SetScreenOutput(kScreenFull);
    ScreenPut(1, 1, 'W', 0x07);
    ScreenUpdate();
    RuntimeError(101, "WriteDirType");
  });
  ASSERT_TRUE(child.started());
  std::string out;
  int status = child.Wait(&out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  size_t left = out.find("\x1b[?1049l");
  size_t report = out.find("Runtime error 101 at WriteDirType.");
  ASSERT_NE(left, std::string::npos) << out;
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_LT(left, report) << "the alternate screen is left before the report is written";
}

// The terminal modes of the pseudo-terminal, as the child left them.
bool TerminalIsSane(int master) {
  struct termios t;
  if (tcgetattr(master, &t) != 0) return false;
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_iflag & ICRNL) && (t.c_iflag & IXON);
}

TEST(FullScreen, SignalsThatEndTheProgramGiveTheTerminalBack) {
  struct Case { int sig; bool killedBySignal; int code; } cases[] = {
      {SIGTERM, false, 143}, {SIGHUP, false, 129}, {SIGINT, false, 130},
      {SIGQUIT, true, SIGQUIT}, {SIGABRT, true, SIGABRT}, {SIGSEGV, true, SIGSEGV},
  };
  for (const Case& c : cases) {
    PtyChild child([] {
      setenv("TERM", "xterm-256color", 1);
      UseUtf8();
      InstallSignalHandlers();
      SetScreenOutput(kScreenFull);
      ScreenPut(1, 1, 'W', 0x07);
      for (;;) ReadKey();
    });
    ASSERT_TRUE(child.started());
    // The modes are set before anything is drawn.
    child.ReadUntil("W");
    EXPECT_FALSE(TerminalIsSane(child.master())) << "raw while the screen runs";
    kill(child.pid(), c.sig);
    std::string tail;
    int status = child.Wait(&tail);
    EXPECT_TRUE(TerminalIsSane(child.master())) << "signal " << c.sig;
    EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos) << "signal " << c.sig;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own SIGSEGV handler, met again after the terminal was
    // given back, ends the program with its report instead.
    if (c.sig == SIGSEGV) {
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      continue;
    }
#endif
    if (c.killedBySignal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << c.sig;
      EXPECT_EQ(WTERMSIG(status), c.code);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "signal " << c.sig;
      EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
  }
}

// Real time passes here on purpose: what is measured is that the waits on a
// real terminal block instead of spinning.
TEST(FullScreen, WaitingForKeysTakesNoProcessorTime) {
  PtyChild child([] {
    setenv("TERM", "xterm-256color", 1);
    UseUtf8();
    SetScreenOutput(kScreenFull);
    ScreenPut(1, 1, 'W', 0x07);
    // A wait with a timeout (the countdown of an error box), then a wait
    // without one.
    bool got = WaitForKey(600);
    test_support::TellParent(got ? "k" : "t");
    ReadKey();
    Exit(0);
  });
  ASSERT_TRUE(child.started());
  child.ReadUntil("W");
  EXPECT_EQ(child.Hear(1), "t") << "the timed wait ended without a key";
  child.WatchFor(600);  // the child in the wait without a timeout
  ASSERT_TRUE(child.Type("x"));
  struct rusage use = {};
  int status = child.Wait(nullptr, &use);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  double cpuMs = use.ru_utime.tv_sec * 1000.0 + use.ru_utime.tv_usec / 1000.0 +
                 use.ru_stime.tv_sec * 1000.0 + use.ru_stime.tv_usec / 1000.0;
  EXPECT_LT(cpuMs, 150.0) << "1.2 s of waiting must not spin";
}

TEST(FullScreen, ProblemsAreToldInOneLine) {
  struct Case { const char* term; unsigned short rows, cols; const char* line; } cases[] = {
      {"xterm-256color", 25, 80, ""},
      {"xterm-256color", 30, 132, ""},
      {"no-such-terminal-type", 25, 80,
       "LISTMILL CONFIG needs a terminal of 80 x 25 or more whose type terminfo knows; "
       "TERM is \"no-such-terminal-type\"."},
      {"", 25, 80, "LISTMILL CONFIG needs a terminal of 80 x 25 or more; TERM is not set."},
      {"dumb", 25, 80,
       "LISTMILL CONFIG needs a terminal of 80 x 25 or more that can place the cursor; "
       "TERM \"dumb\" cannot."},
      {"linux", 24, 80, "LISTMILL CONFIG needs a terminal of 80 x 25 or more; this one is 80 x 24."},
      {"linux", 25, 79, "LISTMILL CONFIG needs a terminal of 80 x 25 or more; this one is 79 x 25."},
  };
  for (const Case& c : cases) {
    PtyChild child(
        [&] {
          if (*c.term)
            setenv("TERM", c.term, 1);
          else
            unsetenv("TERM");
          _exit(FullScreenProblem() == c.line ? 0 : 1);
        },
        c.rows, c.cols);
    ASSERT_TRUE(child.started());
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.term << " " << c.cols << " x " << c.rows;
  }
  // Standard input that is no terminal (as in this test).
  if (!isatty(0)) {
    EXPECT_EQ(FullScreenProblem(),
              "LISTMILL CONFIG needs a terminal of 80 x 25 or more; its standard input is not a "
              "terminal.");
  }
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
  auto body = [] {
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
  };
  PtyChild child(body, 0, 0);  // a terminal of no size
  ASSERT_TRUE(child.started());
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptors left open: " << WEXITSTATUS(status) - 10;
}

}  // namespace
}  // namespace platform
