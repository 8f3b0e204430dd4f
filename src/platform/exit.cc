// Program end: exit hooks, the run-time error report and signals.
//
// SIGINT, SIGTERM and SIGHUP only note the signal; the program acts on it at
// its next safe point (SafePoint), where the exit hooks run and the program
// ends with 128 + the signal number. So no signal can stop it in the middle
// of a write of its files.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console_internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

std::vector<ExitHook>& Hooks() {
  static std::vector<ExitHook>* hooks = new std::vector<ExitHook>;
  return *hooks;
}

volatile sig_atomic_t g_pending = 0;
bool g_exiting = false;  // the exit hooks are running
int g_exitCode = -1;     // the code the program is ending with
int g_wake[2] = {-1, -1};

extern "C" void NoteSignal(int sig) {
  int savedErrno = errno;
  if (g_pending == 0) g_pending = sig;
  WakeFromSignal();
  errno = savedErrno;
}

// Each hook runs once, the last registered first, also when a hook itself
// ends the program.
void RunExitHooks() {
  std::vector<ExitHook>& hooks = Hooks();
  while (!hooks.empty()) {
    ExitHook h = hooks.back();
    hooks.pop_back();
    h();
  }
}

}  // namespace

int WakeFd() {
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  return g_wake[0];
}

void WakeFromSignal() {
  if (g_wake[1] >= 0) {
    char b = 1;
    ssize_t n = ::write(g_wake[1], &b, 1);  // a full pipe wakes the reader anyway
    (void)n;
  }
}

void DrainWake() {
  if (g_wake[0] < 0) return;
  char buf[64];
  while (::read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

void AddExitHook(ExitHook hook) {
  if (hook) Hooks().push_back(hook);
}

int ExitingCode() { return g_exitCode; }

void Exit(int code) {
  g_exiting = true;
  g_exitCode = code;
  RunExitHooks();
  // What the hooks did not close reaches its file, then the lines waiting
  // for it are shown.
  DiskCacheWriteBackAll();
  ReleaseConsole();
  std::fflush(nullptr);
  std::exit(code);
}

void RuntimeError(int code, const char* where) {
  ConsoleLine("Runtime error " + std::to_string(code) + " at " +
              std::string(where ? where : "") + ".");
  Exit(code);
}

void InstallSignalHandlers() {
  WakeFd();
  struct sigaction sa = {};
  sa.sa_handler = NoteSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocking wait returns and reaches a safe point
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
}

int PendingSignal() { return g_pending; }

// While the exit hooks run, a signal waits: a hook that closes files must
// not be cut off half-way by its own waits.
void SafePoint() {
  int sig = g_pending;
  if (sig != 0 && !g_exiting) Exit(128 + sig);
}

}  // namespace platform
