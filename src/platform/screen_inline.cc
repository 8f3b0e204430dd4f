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

// PC colour number (0-7) to the terminal's (ANSI) colour number.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

Sink g_sink = nullptr;
std::string g_sinkTerm;
int g_ttyFd = -1;
bool g_ready = false;   // terminfo is set up for the output in use
bool g_failed = false;  // no terminal: inline output goes nowhere
TERMINAL* g_term = nullptr;
std::string g_out;

int PutByte(int c) {
  g_out.push_back(static_cast<char>(c));
  return c;
}

const char* Cap(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
  return s;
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
  g_ready = Cap("cup") != nullptr;
  if (!g_ready) {
    Forget();
    g_failed = true;
  }
  return g_ready;
}

void EmitAttribute(uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;
  Emit(Cap("sgr0"));
  const char* setaf = Cap("setaf");
  const char* setab = Cap("setab");
  int colours = tigetnum("colors");
  if (!ScreenIsMonochrome() && setaf && setab && colours >= 8) {
    if (fg >= 8 && colours >= 16) {
      Emit(tiparm(setaf, kPcToAnsi[fg & 7] + 8));
    } else {
      if (fg >= 8) Emit(Cap("bold"));
      Emit(tiparm(setaf, kPcToAnsi[fg & 7]));
    }
    Emit(tiparm(setab, kPcToAnsi[bg]));
  } else {
    // Monochrome: intensity as bold, a light background as reverse video,
    // blue on black (the underline attribute of a monochrome adapter) as
    // underline.
    if (fg >= 8) Emit(Cap("bold"));
    if (bg >= 4 && (fg & 7) < 4) Emit(Cap("rev"));
    if (fg == 1 && bg == 0) Emit(Cap("smul"));
  }
  if (blink) Emit(Cap("blink"));
}

}  // namespace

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
    AppendUtf8(Cp437ToUnicode(cells[i].ch), &g_out);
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
