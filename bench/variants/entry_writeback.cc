// listmill with the disk cache written back at the end of every stored
// entry as well, for the import benchmark's measurement of what that costs.
#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::SetDiskCacheWriteBackAtEntry(true);
  return driver::Main(argc, argv);
}
