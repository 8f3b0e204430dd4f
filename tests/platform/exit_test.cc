// Exit hooks, the run-time error report, signals and safe points.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "support/files.h"
#include "support/manual_clock.h"

namespace platform {
namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;

void HookA() { std::fputs("hook A\n", stderr); }
void HookB() { std::fputs("hook B\n", stderr); }

void RedirectStdout(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
}

TEST(ExitDeathTest, HooksRunInReverseOrderOnce) {
  EXPECT_EXIT(
      {
        AddExitHook(HookA);
        AddExitHook(HookB);
        Exit(3);
      },
      ::testing::ExitedWithCode(3), "^hook B\nhook A\n$");
}

void ExitFromHook() { Exit(9); }

TEST(ExitDeathTest, AHookThatEndsTheProgramDoesNotRunHooksTwice) {
  EXPECT_EXIT(
      {
        AddExitHook(HookA);
        AddExitHook(ExitFromHook);
        Exit(4);
      },
      ::testing::ExitedWithCode(9), "^hook A\n$");
}

TEST(RuntimeErrorDeathTest, ReportsOnTheConsoleRunsHooksAndExitsWithTheCode) {
  TempDir dir;
  std::string out = dir / "stdout.txt";
  struct Case { int code; const char* where; const char* line; } cases[] = {
      {100, "LoadDirType", "Runtime error 100 at LoadDirType.\n"},
      {2, "ReadDoorConfig", "Runtime error 2 at ReadDoorConfig.\n"},
      {101, "WriteDirTypes", "Runtime error 101 at WriteDirTypes.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          RedirectStdout(out);
          AddExitHook(HookA);
          RuntimeError(c.code, c.where);
        },
        ::testing::ExitedWithCode(c.code), "^hook A\n$");
    EXPECT_EQ(ReadFileBytes(out), c.line);
  }
}

TEST(SignalDeathTest, SignalEndsAtTheNextSafePointAfterTheHooks) {
  struct Case { int sig; int code; } cases[] = {
      {SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          InstallSignalHandlers();
          AddExitHook(HookA);
          raise(c.sig);
          if (PendingSignal() != c.sig) std::_Exit(50);
          std::fputs("still running\n", stderr);
          SafePoint();
          std::_Exit(51);
        },
        ::testing::ExitedWithCode(c.code), "^still running\nhook A\n$");
  }
}

void HookThatWaits() {
  raise(SIGTERM);
  DelayMs(100);  // on the manual clock
  std::fputs("hook finished\n", stderr);
}

TEST(SignalDeathTest, ASignalDoesNotCutOffARunningHook) {
  EXPECT_EXIT(
      {
        ManualClock clock;
        SetClock(&clock);
        InstallSignalHandlers();
        AddExitHook(HookA);
        AddExitHook(HookThatWaits);
        Exit(7);
      },
      ::testing::ExitedWithCode(7), "^hook finished\nhook A\n$");
}

TEST(SignalDeathTest, AWaitIsASafePoint) {
  EXPECT_EXIT(
      {
        ManualClock clock;
        SetClock(&clock);
        InstallSignalHandlers();
        AddExitHook(HookA);
        raise(SIGINT);
        DelayMs(1000000);
        std::_Exit(51);
      },
      ::testing::ExitedWithCode(130), "^hook A\n$");
}

TEST(SignalDeathTest, ConsoleWritesToAClosedPipeFailQuietly) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        int p[2];
        if (pipe(p) != 0) std::_Exit(50);
        ::close(p[0]);
        ::dup2(p[1], 1);
        ConsoleLine("first");
        ConsoleLine("second");
        std::fputs("done\n", stderr);
        Exit(0);
      },
      ::testing::ExitedWithCode(0), "^done\n$");
}

}  // namespace
}  // namespace platform
