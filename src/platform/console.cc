// Console lines on standard output, CP437 shown as UTF-8.
//
// The console behaves like the DOS console: BEL (07h), BS (08h), TAB (09h),
// LF (0Ah) and CR (0Dh) act as control characters; every other byte, the
// remaining control codes included, is shown as its CP437 glyph.
//
// Writes go straight to file descriptor 1, so console lines and the
// positioned writes of the screen keep their order. A closed pipe (EPIPE;
// SIGPIPE is ignored) makes every later console write a quiet no-op.
//
// When standard output is not a terminal, lines wait in memory while the
// disk cache holds changes, and go out (in one write) as soon as everything
// has been written back: so a line that reports a stored entry never shows
// before the entry has reached its file, and a long import makes one write
// for hundreds of lines instead of one each. Before a wait, at the end of the
// program and before a fork, everything is written back and the lines go
// out; 64 KB of waiting lines also make the cache write back.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console_internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr char32_t kCp437[256] = {
#include "platform/cp437_table.inc"
};

// The glyphs console writes show for each byte: CP437's, or with another
// code page's upper half (SetConsoleHighGlyphs).
char32_t g_glyphs[256] = {
#include "platform/cp437_table.inc"
};

bool g_consoleBroken = false;
int g_stdoutTerminal = -1;  // isatty(1), asked once; -1 not yet
std::string* g_held = nullptr;
constexpr size_t kMostHeld = 64 * 1024;

bool MayHold() {
  if (g_stdoutTerminal < 0) g_stdoutTerminal = isatty(1) == 1 ? 1 : 0;
  return g_stdoutTerminal == 0;
}

std::string& Held() {
  if (g_held == nullptr) g_held = new std::string;  // lives to the end
  return *g_held;
}

bool IsConsoleControl(uint8_t c) {
  return c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D;
}

// The UTF-8 form of a code point below 10000h (every CP437 glyph is one);
// returns its length, 1 to 3.
size_t EncodeUtf8(char32_t u, char* out) {
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (u >> 12));
  out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (u & 0x3F));
  return 3;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t c) { return kCp437[c]; }

void AppendUtf8(char32_t u, std::string* out) {
  char bytes[3];
  out->append(bytes, EncodeUtf8(u, bytes));
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) AppendUtf8(kCp437[static_cast<uint8_t>(c)], &out);
  return out;
}

std::string ConsoleToUtf8(std::string_view cp437) {
  // Room for three bytes a character, written in place, then cut to size.
  std::string out(3 * cp437.size(), '\0');
  char* p = &out[0];
  size_t n = 0;
  for (char c : cp437) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F)
      p[n++] = c;  // ASCII shows as itself
    else if (IsConsoleControl(b))
      p[n++] = c;
    else
      n += EncodeUtf8(g_glyphs[b], p + n);
  }
  out.resize(n);
  return out;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

namespace {

// Writes the bytes now, or keeps them while the disk cache holds changes.
void Put(const char* p, size_t n) {
  if (n == 0) return;
  if (MayHold() && DiskCacheHoldsChanges()) {
    std::string& held = Held();
    held.append(p, n);
    if (held.size() >= kMostHeld) {
      DiskCacheWriteBackAll();
      // Also when a write-back failed (its blocks are dropped): the engine
      // reports it. Not while a change the lines report is still under way.
      if (!DiskCacheHoldsChanges()) ReleaseConsole();
    }
    return;
  }
  ReleaseConsole();
  if (!g_consoleBroken && !WriteAll(1, p, n)) g_consoleBroken = true;
}

// How many bytes at the start of the text are printable ASCII (20h-7Eh),
// eight at a time: a word holds none below 20h when subtracting 20h from
// every byte borrows into no top bit that was clear, and none above 7Eh
// when adding 1 to every byte carries into no top bit (the tests of a whole
// word are exact; the byte that ends the run is found one at a time).
size_t PrintableAsciiPrefix(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t n = 0;
  for (; n + 8 <= s.size(); n += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + n, 8);
    const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
    const uint64_t above = ((w + kOnes * (127 - 0x7E)) | w) & kHigh;
    if ((below | above) != 0) break;
  }
  while (n < s.size() && static_cast<uint8_t>(s[n]) - 0x20u < 0x5Fu) ++n;
  return n;
}

// Writes the text, shown as UTF-8, and then the line end if asked, in one
// write. Short texts (every status line) are converted on the stack.
void WriteConverted(std::string_view cp437, bool lineEnd) {
  // A report on the console ends the full screen first, so it is written on
  // the normal screen and stays readable there.
  if (GetScreenOutput() == kScreenFull) SetScreenOutput(kScreenNone);
  if (g_consoleBroken) return;
  constexpr size_t kShort = 170;  // up to 3 bytes a character, and the LF
  char small[3 * kShort + 1];
  if (cp437.size() <= kShort) {
    // Printable ASCII (every status line of a plain listing) is its own
    // UTF-8: copied as it stands, converted only from the first other byte.
    const size_t n0 = PrintableAsciiPrefix(cp437);
    size_t n = n0;
    std::memcpy(small, cp437.data(), n);
    for (size_t i = n0; i < cp437.size(); ++i) {
      uint8_t b = static_cast<uint8_t>(cp437[i]);
      n += EncodeUtf8(IsConsoleControl(b) ? b : g_glyphs[b], small + n);
    }
    if (lineEnd) small[n++] = '\n';
    Put(small, n);
    return;
  }
  std::string s = ConsoleToUtf8(cp437);
  if (lineEnd) s.push_back('\n');
  Put(s.data(), s.size());
}

}  // namespace

void ConsoleWrite(std::string_view cp437) {
  if (cp437.empty()) return;
  WriteConverted(cp437, false);
}

void ConsoleLine(std::string_view cp437) { WriteConverted(cp437, true); }

void SetConsoleHighGlyphs(const char32_t* glyphs) {
  for (int i = 0; i < 128; ++i) g_glyphs[0x80 + i] = glyphs ? glyphs[i] : kCp437[0x80 + i];
}

bool ConsoleIsTerminal() { return isatty(1) == 1; }

void ReleaseConsole() {
  if (g_held == nullptr || g_held->empty()) return;
  if (!g_consoleBroken && !WriteAll(1, g_held->data(), g_held->size())) g_consoleBroken = true;
  g_held->clear();
}

void ReleaseConsole(size_t n) {
  if (g_held == nullptr || g_held->empty() || n == 0) return;
  if (n >= g_held->size()) return ReleaseConsole();
  if (!g_consoleBroken && !WriteAll(1, g_held->data(), n)) g_consoleBroken = true;
  g_held->erase(0, n);
}

size_t ConsoleHeldBytes() { return g_held == nullptr ? 0 : g_held->size(); }

bool ConsoleHolds() { return g_held != nullptr && !g_held->empty(); }

void ConsoleAfterFork() { g_stdoutTerminal = -1; }

void ShowHeldConsole() {
  if (!ConsoleHolds()) return;
  DiskCacheWriteBackAll();
  ReleaseConsole();
}

}  // namespace platform
