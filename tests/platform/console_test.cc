// CP437 shown as UTF-8, on the console and in general.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/console_internal.h"
#include "platform/platform.h"
#include "support/files.h"

namespace platform {
namespace {

TEST(Cp437, GlyphsAsUnicode) {
  struct Case { uint8_t c; char32_t u; } cases[] = {
      {0x00, U' '}, {0x01, U'\u263A'}, {0x0A, U'\u25D9'}, {0x10, U'\u25BA'},
      {0x1A, U'\u2192'}, {0x1F, U'\u25BC'}, {0x20, U' '},  {0x41, U'A'},
      {0x7E, U'~'},  {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x81, U'\u00FC'},
      {0x9E, U'\u20A7'}, {0xAE, U'\u00AB'}, {0xAF, U'\u00BB'}, {0xB0, U'\u2591'},
      {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xF9, U'\u2219'},
      {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(Cp437ToUnicode(c.c)), static_cast<uint32_t>(c.u))
        << std::hex << int(c.c);
}

TEST(Cp437, TextToUtf8) {
  EXPECT_EQ(Cp437ToUtf8("\xAE" "Entry" "\xAF"), "\u00ABEntry\u00BB");
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
  EXPECT_EQ(Cp437ToUtf8(std::string_view("a\0b", 3)), "a b");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

std::string CaptureConsole(void (*write)()) {
  test_support::TempDir dir;
  std::string path = dir / "out.txt";
  int saved = ::dup(1);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
  write();
  ::dup2(saved, 1);
  ::close(saved);
  return test_support::ReadFileBytes(path);
}

TEST(Console, LinesInUtf8WithDosControlCharacters) {
  std::string out = CaptureConsole([] {
    ConsoleWrite("C:\\KOR\\FILES.TXT \xAF ");
    ConsoleLine("\x10 Added");
    ConsoleWrite("tab\there\r\x07\x08\x1A\x01\n");
  });
  EXPECT_EQ(out,
            "C:\\KOR\\FILES.TXT \u00BB \u25BA Added\n"
            "tab\there\r\x07\x08\u2192\u263A\n");
}

// A status line goes out as it stands while it is printable ASCII, looked at
// eight bytes at a time: every byte at every place of such a line (in the
// first word, the second, the tail, at the edges of each) still comes out
// as the general conversion gives it.
TEST(Console, EveryByteAtEveryPlaceOfAShortLineIsShownAsInALongOne) {
  static std::string expected;
  expected.clear();
  std::string out = CaptureConsole([] {
    for (int b = 0; b < 256; ++b)
      for (size_t at = 0; at < 19; ++at) {
        std::string line(19, 'x');
        line[at] = static_cast<char>(b);
        if (at > 0) line[at - 1] = '~';  // the last printable byte beside it
        ConsoleLine(line);
        expected += ConsoleToUtf8(line) + "\n";
      }
  });
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace platform
