#include "driver/driver.h"

namespace driver {

int Main(int, char**) { return 1; }

}  // namespace driver
