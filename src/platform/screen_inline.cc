// Inline screen output: the changed cells go to the controlling terminal as
// positioned writes through terminfo, in the cells' colours, with the
// terminal's cursor saved before and restored after, so the console lines
// around them are not disturbed. Nothing is cleared or scrolled.
#include <curses.h>
#include <fcntl.h>
#include <term.h>
#include <unistd.h>

#include <string>

#include "platform/console_internal.h"
#include "platform/screen_internal.h"

namespace platform {
namespace screen_internal {
namespace {

Sink g_sink = nullptr;
std::string g_sinkTerm;
int g_ttyFd = -1;
bool g_ready = false;   // terminfo is set up for the output in use
bool g_failed = false;  // no terminal: inline output goes nowhere
TERMINAL* g_term = nullptr;
std::string g_out;
bool g_utf8 = true;

int PutByte(int c) {
  g_out.push_back(static_cast<char>(c));
  return c;
}

void Emit(const char* s) {
  if (s) tputs(s, 1, PutByte);
}

// Lets go of the terminal: its terminfo entry and the descriptor of /dev/tty.
void Forget() {
  if (g_term) {
    if (cur_term == g_term) set_curterm(nullptr);
    del_curterm(g_term);
    g_term = nullptr;
  }
  if (g_ttyFd >= 0) ::close(g_ttyFd);
  g_ttyFd = -1;
  g_ready = false;
}

bool Setup() {
  if (g_ready) {
    set_curterm(g_term);
    return true;
  }
  if (g_failed) return false;
  int fd;
  const char* type = nullptr;
  if (g_sink) {
    fd = -1;
    type = g_sinkTerm.c_str();
  } else {
    g_ttyFd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (g_ttyFd < 0) {
      g_failed = true;
      return false;
    }
    fd = g_ttyFd;
  }
  int err = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(type, fd < 0 ? 1 : fd, &err) != OK) {
    set_curterm(saved);
    Forget();
    g_failed = true;
    return false;
  }
  g_term = cur_term;
  g_utf8 = LocaleIsUtf8();
  g_ready = Cap("cup") != nullptr;
  if (!g_ready) {
    Forget();
    g_failed = true;
  }
  return g_ready;
}

void EmitAttribute(uint8_t attr) {
  const char* setaf = Cap("setaf");
  const char* setab = Cap("setab");
  int colours = setaf && setab ? tigetnum("colors") : 0;
  TermAttr t = MapAttribute(attr, colours, ScreenIsMonochrome());
  Emit(Cap("sgr0"));
  if (t.bold) Emit(Cap("bold"));
  if (t.reverse) Emit(Cap("rev"));
  if (t.underline) Emit(Cap("smul"));
  if (t.fg >= 0) Emit(tiparm(setaf, t.fg));
  if (t.bg >= 0) Emit(tiparm(setab, t.bg));
  if (t.blink) Emit(Cap("blink"));
}

// The glyph of a CP437 byte: UTF-8 in a UTF-8 locale; otherwise the
// terminal's line-drawing character where it has one, else ASCII.
void EmitGlyph(uint8_t c) {
  if (g_utf8) {
    AppendUtf8(Cp437ToUnicode(c), &g_out);
    return;
  }
  char letter = AcsLetter(c);
  const char* acsc = Cap("acsc");
  const char* smacs = Cap("smacs");
  const char* rmacs = Cap("rmacs");
  if (letter && acsc && smacs && rmacs) {
    for (const char* p = acsc; p[0] && p[1]; p += 2)
      if (p[0] == letter) {
        Emit(smacs);
        g_out.push_back(p[1]);
        Emit(rmacs);
        return;
      }
  }
  g_out.push_back(AsciiStandIn(c));
}

}  // namespace

const char* Cap(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
  return s;
}

bool SetInlineSink(Sink sink, const char* termType) {
  InlineClose();
  g_sink = sink;
  g_sinkTerm = termType ? termType : "";
  g_failed = false;
  if (!sink) return true;
  return Setup();
}

void InlineClose() {
  Forget();
  g_failed = false;
}

void InlineDraw(const Cell* cells, const std::vector<int>& changed) {
  if (changed.empty() || !Setup()) return;
  g_out.clear();
  Emit(Cap("sc"));
  int next = -1;     // the cell the terminal's cursor stands on
  int attr = -1;     // the attribute in effect
  for (int i : changed) {
    if (i != next || i % kScreenCols == 0)
      Emit(tiparm(Cap("cup"), i / kScreenCols, i % kScreenCols));
    if (cells[i].attr != attr) {
      attr = cells[i].attr;
      EmitAttribute(cells[i].attr);
    }
    EmitGlyph(cells[i].ch);
    next = i + 1;
  }
  Emit(Cap("sgr0"));
  Emit(Cap("rc"));
  if (g_sink)
    g_sink(g_out);
  else if (g_ttyFd >= 0)
    WriteAll(g_ttyFd, g_out.data(), g_out.size());
  g_out.clear();
}

}  // namespace screen_internal
}  // namespace platform
