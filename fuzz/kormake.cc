// Fuzz harness of kormake's description cleaner, its DESCRIPT.ION and
// FILES.BBS readers and its archive reading (fuzz/kormake_input.h): every
// input ends with a clean description or none, never a crash, a hang or a
// sanitizer report.
#include <cstdlib>

#include "fuzz/kormake_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_input::KormakeOne(data, size)) std::abort();
  return 0;
}
