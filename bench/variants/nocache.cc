// listmill without the disk cache, for the import benchmark's comparison:
// the same program, every file call straight to the system.
#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::SetDiskCache(false);
  return driver::Main(argc, argv);
}
