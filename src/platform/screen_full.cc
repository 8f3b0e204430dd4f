// Full-screen output and key reading through ncursesw, for the screens of
// the program. Curses is started on the controlling terminal when the
// screen is first updated in full-screen mode, and ended by an exit hook
// (or when the program leaves full-screen mode).
#include <curses.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/screen_internal.h"

namespace platform {
namespace screen_internal {
namespace {

constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

SCREEN* g_screen = nullptr;
FILE* g_tty = nullptr;
bool g_colour = false;
bool g_hookAdded = false;
bool g_haveKey = false;
Key g_key;

void StopHook() { FullStop(); }

attr_t AttrFor(uint8_t attr, short* pair) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  attr_t a = A_NORMAL;
  *pair = 0;
  if (g_colour && !ScreenIsMonochrome()) {
    int p = bg * 8 + (fg & 7);
    if (p > 0 && p < COLOR_PAIRS) *pair = static_cast<short>(p);
    if (fg >= 8) a |= A_BOLD;
  } else {
    if (fg >= 8) a |= A_BOLD;
    if (bg >= 4 && (fg & 7) < 4) a |= A_REVERSE;
    if (fg == 1 && bg == 0) a |= A_UNDERLINE;
  }
  if (attr & 0x80) a |= A_BLINK;
  return a;
}

// Reads one character or key code with the given wait (ms, -1 = for ever).
int Get(int waitMs, wint_t* ch) {
  wtimeout(stdscr, waitMs);
  return wget_wch(stdscr, ch);
}

bool Translate(int r, wint_t ch, Key* key) {
  if (r == KEY_CODE_YES) return KeyFromCursesCode(static_cast<int>(ch), key);
  if (ch != 27) return KeyFromChar(static_cast<char32_t>(ch), false, key);
  // ESC: alone it is the Esc key; followed at once by a letter it is Alt
  // with that letter; followed by "[" or "O" it starts a sequence that
  // curses did not know.
  wint_t c2;
  int r2 = Get(50, &c2);
  if (r2 == ERR) {
    *key = Key{27, 1};
    return true;
  }
  if (r2 == KEY_CODE_YES) return KeyFromCursesCode(static_cast<int>(c2), key);
  if (c2 == '[' || c2 == 'O') {
    std::string seq(1, static_cast<char>(c2));
    for (int i = 0; i < 6; ++i) {
      wint_t c3;
      if (Get(50, &c3) != OK) break;
      seq.push_back(static_cast<char>(c3));
      if (c3 >= 0x40 && c3 <= 0x7E && !(seq == "[[")) break;
    }
    return KeyFromSequence(seq, key);
  }
  return KeyFromChar(static_cast<char32_t>(c2), true, key);
}

}  // namespace

bool FullActive() { return g_screen != nullptr; }

bool FullStart() {
  if (g_screen) return true;
  g_tty = std::fopen("/dev/tty", "r+");
  if (!g_tty) return false;
  const char* loc = setlocale(LC_CTYPE, "");
  if (!loc || (!std::strstr(loc, "UTF-8") && !std::strstr(loc, "utf8")))
    setlocale(LC_CTYPE, "C.UTF-8");
  g_screen = newterm(nullptr, g_tty, g_tty);
  if (!g_screen) {
    std::fclose(g_tty);
    g_tty = nullptr;
    return false;
  }
  set_term(g_screen);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  set_escdelay(50);
  g_colour = has_colors();
  if (g_colour) {
    start_color();
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg) {
        int p = bg * 8 + fg;
        if (p > 0 && p < COLOR_PAIRS)
          init_pair(static_cast<short>(p), kPcToCurses[fg], kPcToCurses[bg]);
      }
  }
  if (!g_hookAdded) {
    AddExitHook(StopHook);
    g_hookAdded = true;
  }
  return true;
}

void FullDraw(const Cell* cells, const std::vector<int>& changed,
              const CursorState& cursor) {
  if (!g_screen) return;
  for (int i : changed) {
    short pair;
    attr_t a = AttrFor(cells[i].attr, &pair);
    wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cells[i].ch)), 0};
    cchar_t cc;
    setcchar(&cc, wc, a, pair, nullptr);
    mvadd_wch(i / kScreenCols, i % kScreenCols, &cc);
  }
  if (cursor.startLine & 0x20) {
    curs_set(0);
  } else {
    curs_set(cursor.startLine == 0 ? 2 : 1);
    move(cursor.row - 1, cursor.col - 1);
  }
  refresh();
}

void FullStop() {
  if (!g_screen) return;
  endwin();
  delscreen(g_screen);
  g_screen = nullptr;
  if (g_tty) std::fclose(g_tty);
  g_tty = nullptr;
  g_haveKey = false;
}

bool FullReadKey(Key* key) {
  if (!g_screen) return false;
  if (g_haveKey) {
    g_haveKey = false;
    *key = g_key;
    return true;
  }
  for (;;) {
    SafePoint();  // a signal ends the program at once inside a screen
    wint_t ch;
    int r = Get(100, &ch);
    if (r == ERR) continue;
    if (Translate(r, ch, key)) return true;
  }
}

bool FullKeyWaiting() {
  if (!g_screen) return false;
  if (g_haveKey) return true;
  wint_t ch;
  int r = Get(0, &ch);
  if (r == ERR) return false;
  if (Translate(r, ch, &g_key)) g_haveKey = true;
  return g_haveKey;
}

void FullBeep() {
  if (g_screen) beep();
}

}  // namespace screen_internal
}  // namespace platform
