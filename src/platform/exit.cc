// Program end: exit hooks, the run-time error report and signals.
//
// SIGINT, SIGTERM and SIGHUP only note the signal; the program acts on it at
// its next safe point (SafePoint), where the exit hooks run and the program
// ends with 128 + the signal number. So no signal can stop it in the middle
// of a write of its files.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

std::vector<ExitHook>& Hooks() {
  static std::vector<ExitHook>* hooks = new std::vector<ExitHook>;
  return *hooks;
}

volatile sig_atomic_t g_pending = 0;
bool g_exiting = false;  // the exit hooks are running

extern "C" void NoteSignal(int sig) {
  if (g_pending == 0) g_pending = sig;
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

void AddExitHook(ExitHook hook) {
  if (hook) Hooks().push_back(hook);
}

void Exit(int code) {
  g_exiting = true;
  RunExitHooks();
  std::fflush(nullptr);
  std::exit(code);
}

void RuntimeError(int code, const char* where) {
  ConsoleLine("Runtime error " + std::to_string(code) + " at " +
              std::string(where ? where : "") + ".");
  Exit(code);
}

void InstallSignalHandlers() {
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
