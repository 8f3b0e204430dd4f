// The stand-in for the NetWare shell's services (network mode 1), and the
// processor yield of retry loops.
#include <sched.h>

#include "platform/platform.h"

namespace platform {
namespace {

int g_declared = 0;

class StandInShell : public NetShell {
 public:
  int ConnectionNumber() override { return g_declared; }
  bool MaxConnections(int*) override { return false; }
};

NetShell* g_shell = nullptr;

NetShell* StandIn() {
  static StandInShell* shell = new StandInShell;  // lives to the end of the program
  return shell;
}

}  // namespace

NetShell* CurrentNetShell() { return g_shell != nullptr ? g_shell : StandIn(); }

NetShell* SetNetShell(NetShell* shell) {
  NetShell* prev = CurrentNetShell();
  g_shell = shell;
  return prev;
}

void DeclareStation(int number) { g_declared = number; }
int DeclaredStation() { return g_declared; }

void YieldProcessor() { sched_yield(); }

}  // namespace platform
