// The 80x25 cell screen: the buffer, the recorded video mode, the cursor,
// and the update that carries changed cells to the terminal.
//
// A cell counts as changed when it differs from what was last sent, or when
// it was reached through ScreenCell/ScreenPut and has never been sent. Cells
// the program never touched are never sent, so inline output leaves the rest
// of the terminal (the console lines) alone.
#include <fcntl.h>
#include <unistd.h>

#include "platform/console_internal.h"
#include "platform/screen_internal.h"

namespace platform {
namespace {

constexpr int kCells = kScreenRows * kScreenCols;

Cell g_cells[kCells];
Cell g_shown[kCells];      // what the terminal was last sent
bool g_touched[kCells];    // reached through ScreenCell or ScreenPut
bool g_known[kCells];      // sent at least once to the current output
Cell g_scratch;            // the target of writes outside the screen
bool g_mono = false;
CursorState g_cursor;
ScreenOutput g_output = kScreenNone;

bool SameCell(const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }

void ForgetShown() {
  for (int i = 0; i < kCells; ++i) g_known[i] = false;
}

}  // namespace

Cell& ScreenCell(int row, int col) {
  int i = (row - 1) * kScreenCols + (col - 1);
  if (i < 0 || i >= kCells) {
    g_scratch = Cell();
    return g_scratch;
  }
  g_touched[i] = true;
  return g_cells[i];
}

void ScreenPut(int row, int col, uint8_t ch, uint8_t attr) {
  Cell& c = ScreenCell(row, col);
  c.ch = ch;
  c.attr = attr;
}

bool ScreenIsMonochrome() { return g_mono; }
void SetScreenMonochrome(bool mono) { g_mono = mono; }

CursorState& Cursor() { return g_cursor; }

void SetScreenOutput(ScreenOutput mode) {
  if (mode == g_output) return;
  if (g_output == kScreenFull) {
    screen_internal::FullStop();
    // The full-screen picture is gone with curses; none of it belongs on the
    // console afterwards.
    for (int i = 0; i < kCells; ++i) g_touched[i] = false;
  }
  if (g_output == kScreenInline) screen_internal::InlineClose();
  g_output = mode;
  ForgetShown();  // a new output shows none of the cells yet
  if (mode == kScreenFull) {
    // Curses clears the terminal: every cell has to be drawn.
    for (int i = 0; i < kCells; ++i) g_touched[i] = true;
  }
}

ScreenOutput GetScreenOutput() { return g_output; }

void ScreenUpdate() {
  if (g_output == kScreenNone) return;
  if (g_output == kScreenFull && !screen_internal::FullActive() &&
      !screen_internal::FullStart()) {
    g_output = kScreenNone;  // no terminal to draw on
    return;
  }
  std::vector<int> changed;
  for (int i = 0; i < kCells; ++i) {
    bool differs = g_known[i] ? !SameCell(g_cells[i], g_shown[i]) : g_touched[i];
    if (differs) changed.push_back(i);
  }
  if (g_output == kScreenFull)
    screen_internal::FullDraw(g_cells, changed, g_cursor);
  else if (!changed.empty())
    screen_internal::InlineDraw(g_cells, changed);
  for (int i : changed) {
    g_shown[i] = g_cells[i];
    g_known[i] = true;
  }
}

namespace screen_internal {
void ResetScreen() {
  for (int i = 0; i < kCells; ++i) {
    g_cells[i] = g_shown[i] = Cell();
    g_touched[i] = g_known[i] = false;
  }
  g_cursor = CursorState();
}

void RepaintAll() {
  for (int i = 0; i < kCells; ++i) {
    g_known[i] = false;
    g_touched[i] = true;
  }
}
}  // namespace screen_internal

int ConsoleCursorRow() { return g_cursor.row; }

void Beep(uint32_t frequencyHz, uint32_t ms) {
  (void)frequencyHz;  // a terminal bell has no pitch
  if (screen_internal::FullActive()) {
    screen_internal::FullBeep();
  } else {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      WriteAll(fd, "\a", 1);
      ::close(fd);
    }
  }
  DelayMs(ms);  // the tone lasts as long as asked, as the speaker's did
}

}  // namespace platform
