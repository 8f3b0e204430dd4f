#include "tui/prompt.h"

#include "base/exit_codes.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "platform/platform.h"
#include "tui/screen.h"
#include "tui/tui_state.h"
#include "tui/window.h"

namespace tui {

std::string StatusText;
bool InsertMode = false;

namespace {

constexpr int64_t kTicksPerDay = 1573040;
constexpr uint32_t kCountdownStepMs = 55;  // about one tick of the counter

// The key as the keyboard delivers it byte by byte: a plain key is its
// character, an extended key 0 and then its scan code.
std::string KeyBytes(platform::Key k) {
  if (k.ch != 0) return std::string(1, static_cast<char>(k.ch));
  return std::string("\0", 1) + static_cast<char>(k.scan);
}

}  // namespace

void DrawStatusLine() {
  PutText(25, 1, 0x7F, std::string(80, ' '));
  PutColourText(25, 1, "@70" + StatusText);
}

void DrawBackdrop(uint8_t style) {
  if (style == 0) FillArea(1, 1, 80, 25, 0xB1, 0x07);
  if (style == 1) FillArea(1, 1, 80, 25, 0xB0, 0x01);
  PutText(1, 1, 0x70, std::string(80, ' '));
  PutText(25, 1, 0x70, std::string(80, ' '));
}

void ShowModeCursor() {
  if (InsertMode)
    BlockCursor();
  else
    NormalCursor();
}

namespace {

// The field EditLine works on: its text, at most m characters of which w
// are shown from column x0 + 1 of the row, and the cursor's place in the
// text (pos) and in the shown part (col), both from 1.
struct EditField {
  std::string buffer;
  int m = 1, w = 1, row = 1, x0 = 0;
  int pos = 1, col = 1;
};

void Redraw(const EditField& f) {
  HideCursor();
  std::string shown = f.buffer;
  if (static_cast<int>(shown.size()) < f.m)
    shown.append(static_cast<std::size_t>(f.m) - shown.size(), ' ');
  GotoXY(f.x0 + 1, f.row);
  if (f.w == f.m)
    WriteText(shown);
  else
    WriteText(shown.substr(static_cast<std::size_t>(f.pos - f.col), static_cast<std::size_t>(f.w)));
  GotoXY(f.x0 + f.col, f.row);
  ShowModeCursor();
}

// An extended key: Ins, a key that ends the editing (its code into
// LastCommand), a cursor move or Del.
void EditExtendedKey(EditField* f, uint8_t scan) {
  const int len = static_cast<int>(f->buffer.size());
  switch (scan) {
    case 0x52:  // Ins
      InsertMode = !InsertMode;
      if (InsertMode)
        util::InsertCursor();  // until the next redraw
      else
        ShowModeCursor();
      break;
    case 0x48: driver::LastCommand = util::kCmdUp; break;
    case 0x50: driver::LastCommand = util::kCmdDown; break;
    case 0x3B: driver::LastCommand = util::kCmdF1; break;
    case 0x3C: driver::LastCommand = util::kCmdF2; break;
    case 0x3D: driver::LastCommand = util::kCmdF3; break;
    case 0x44: driver::LastCommand = util::kCmdF10; break;
    case 0x51: driver::LastCommand = util::kCmdPgDn; break;
    case 0x49: driver::LastCommand = util::kCmdPgUp; break;
    case 0x4D:  // Right
      if (f->pos < len + 1 && f->pos < f->m) {
        ++f->pos;
        if (f->col == f->w)
          Redraw(*f);  // the window slides right
        else
          ++f->col;
      }
      break;
    case 0x4B:  // Left
      if (f->pos > 1) {
        --f->pos;
        if (f->col == 1)
          Redraw(*f);
        else
          --f->col;
      }
      break;
    case 0x47:  // Home
      f->pos = 1;
      f->col = 1;
      Redraw(*f);
      break;
    case 0x4F:  // End
      f->pos = len + 1 < f->m ? len + 1 : f->m;
      f->col = f->pos < f->w ? f->pos : f->w;
      Redraw(*f);
      break;
    case 0x53:  // Del
      if (f->pos <= len) f->buffer.erase(static_cast<std::size_t>(f->pos - 1), 1);
      Redraw(*f);
      break;
    default:
      break;
  }
  GotoXY(f->x0 + f->col, f->row);
}

// A plain key: Backspace, Ctrl-Y, a key that ends the editing (its code
// into LastCommand), or a character typed (inserted or written over).
void EditPlainKey(EditField* f, uint8_t ch) {
  const int len = static_cast<int>(f->buffer.size());
  switch (ch) {
    case 0x08:  // Backspace
      if (f->pos > 1) {
        --f->pos;
        if (f->pos <= static_cast<int>(f->buffer.size()))
          f->buffer.erase(static_cast<std::size_t>(f->pos - 1), 1);
        if (f->col > 1) --f->col;
        Redraw(*f);
      }
      break;
    case 0x19:  // Ctrl-Y
      f->buffer.clear();
      f->pos = 1;
      f->col = 1;
      Redraw(*f);
      break;
    case 0x09: driver::LastCommand = util::kCmdTab; break;
    case 0x0D: driver::LastCommand = util::kCmdDown; break;  // Enter moves on, like Down
    case 0x1B: driver::LastCommand = util::kCmdEsc; break;
    default: {
      char c = static_cast<char>(ch);
      if (InsertMode) {
        f->buffer.insert(static_cast<std::size_t>(f->pos - 1), 1, c);
        if (static_cast<int>(f->buffer.size()) > f->m)
          f->buffer.erase(static_cast<std::size_t>(f->m), 1);
      } else if (f->pos <= len) {
        f->buffer[static_cast<std::size_t>(f->pos - 1)] = c;
      } else {
        f->buffer.push_back(c);
      }
      if (f->pos < f->m) ++f->pos;
      if (f->col < f->w) ++f->col;
      Redraw(*f);
      break;
    }
  }
}

}  // namespace

void EditLine(std::string* result, std::string_view initial, int m, int w, uint8_t editAttr,
              uint8_t afterAttr) {
  TextAttr = editAttr ? editAttr : 0x70;
  driver::LastCommand = util::kCmdNone;
  EditField f;
  f.m = m < 1 ? 1 : m;
  f.w = w == 0 || w > f.m ? f.m : w;
  f.row = platform::Cursor().row;
  f.x0 = platform::Cursor().col - 1;
  f.buffer = std::string(initial.substr(0, static_cast<std::size_t>(f.m)));
  Redraw(f);
  while (driver::LastCommand == util::kCmdNone) {
    platform::Key k = platform::ReadKey();
    if (k.ch == 0)
      EditExtendedKey(&f, k.scan);
    else
      EditPlainKey(&f, k.ch);
  }
  ShowModeCursor();
  if (driver::LastCommand == util::kCmdEsc) {
    f.buffer = std::string(initial.substr(0, static_cast<std::size_t>(f.m)));
    Redraw(f);
  }
  *result = f.buffer;
  TextAttr = afterAttr ? afterAttr : 0x3F;
  Redraw(f);
}

bool WaitAnyKey(int col, int row, uint8_t background) {
  PutText(row, col, static_cast<uint8_t>(background * 16 + 0x8E), " Press ANY key to continue.. ");
  platform::Key k = platform::ReadKey();
  uint8_t code = k.ch != 0 ? k.ch : k.scan;
  driver::LastCommand = util::kCmdNone;
  if (code == 0x1B) {
    driver::LastCommand = util::kCmdEsc;
    return true;
  }
  if (code == 0x3B) {
    driver::LastCommand = util::kCmdF1;
    return true;
  }
  return false;
}

bool AskYesNo(std::string_view question) {
  driver::LastCommand = util::kCmdNone;
  const int n = static_cast<int>(question.size());
  if (n > 0) {
    OpenCenteredBox(n + 4, 3, 0x4E);
    PutText(13, (40 - (n + 4) / 2) + 2, 0x4B, question);
    PutText(14, 36, 0x4F, " Y or N ");
  }
  char answer = 0;
  while (answer == 0) {
    for (char b : KeyBytes(platform::ReadKey())) {
      char u = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 0x20) : b;
      if (u == 0x1B || u == 0x3B || u == 'N' || u == 'Y') {
        answer = u;
        break;
      }
    }
  }
  if (n > 0) RestoreScreen();
  if (answer == 0x1B) driver::LastCommand = util::kCmdEsc;
  if (answer == 0x3B) driver::LastCommand = util::kCmdF1;
  return answer == 'Y';
}

void ShowError(std::string_view message, bool stop) {
  const int n = static_cast<int>(message.size());
  OpenCenteredBox(n + 4, 3, 0x4E);
  PutText(13, 40 - n / 2, 0x4F, message);
  platform::Beep(2000, 20);
  Countdown c;
  CountdownStart(&c, 3);
  bool key = false;
  for (;;) {
    int32_t s = SecondsLeft(c);
    PutText(14, 39, 0x4F, util::FormatThousands(s, 2) + " ");
    platform::ScreenUpdate();  // the last count (0) is seen too
    if (s == 0) break;
    // Blocks until a key comes or about one tick has passed.
    if (platform::WaitForKey(kCountdownStepMs)) {
      key = true;
      break;
    }
  }
  if (key) platform::ReadKey();  // the key that closed the box is taken
  RestoreScreen();
  if (stop) platform::Exit(base::kExitOutOfMemory);
}

void CountdownStart(Countdown* c, int32_t seconds) {
  int64_t ticks = static_cast<int64_t>(static_cast<int32_t>(
                      static_cast<uint32_t>(seconds) * 1675u)) / 92;
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  if (ticks < 0) ticks = 0;
  c->start = platform::Ticks();
  c->end = static_cast<uint32_t>(c->start + ticks);
}

int32_t SecondsLeft(const Countdown& c) {
  int64_t now = platform::Ticks();
  int64_t left = now >= c.start ? static_cast<int64_t>(c.end) - now
                                : static_cast<int64_t>(c.end) - kTicksPerDay - now;
  if (left < 0) left = 0;
  return static_cast<int32_t>((left + 9) * 92 / 1675);
}

}  // namespace tui
