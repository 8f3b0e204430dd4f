// The glyphs of a code page's upper half, asked of the C library's iconv.
#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace platform {

bool CodePageHighGlyphs(const std::string& name, char32_t out[128]) {
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int i = 0; i < 128; ++i) {
    char in = static_cast<char>(0x80 + i);
    unsigned char u[16] = {};
    char* inp = &in;
    size_t inLeft = 1;
    char* outp = reinterpret_cast<char*>(u);
    size_t outLeft = sizeof u;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state for every byte
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    char32_t c = static_cast<char32_t>(u[0]) | static_cast<char32_t>(u[1]) << 8 |
                 static_cast<char32_t>(u[2]) << 16 | static_cast<char32_t>(u[3]) << 24;
    // A byte the code page leaves undefined, one that gives more than one
    // character or none, or a character outside the console's range (below
    // A0h, which takes in the C1 controls a terminal would act on, or past
    // FFFFh, or a surrogate) is shown as the replacement mark.
    if (r == static_cast<size_t>(-1) || inLeft != 0 || sizeof u - outLeft != 4 || c < 0xA0 ||
        c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
      c = 0xFFFD;
    out[i] = c;
  }
  iconv_close(cd);
  return true;
}

}  // namespace platform
