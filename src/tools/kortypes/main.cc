// kortypes: the directory types without the full-screen editor (see
// tools/kortypes/kortypes.h).
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/kortypes/kortypes.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::Exit(kortypes::RunKortypes(args));
}
