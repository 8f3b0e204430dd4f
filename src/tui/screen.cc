#include "tui/screen.h"

#include "platform/platform.h"
#include "tui/tui_state.h"

namespace tui {

uint8_t CurrentColour = 0x07;
uint8_t TextAttr = 0x07;

namespace {

constexpr int kCells = platform::kScreenRows * platform::kScreenCols;

// Linear cell index (0-based) of (row, col); cells of a row are consecutive
// and the cell after column 80 is column 1 of the next row.
int CellIndex(int row, int col) {
  return (row - 1) * platform::kScreenCols + (col - 1);
}

void PutAt(int index, uint8_t ch, uint8_t attr) {
  if (index < 0 || index >= kCells) return;
  platform::ScreenPut(index / platform::kScreenCols + 1,
                      index % platform::kScreenCols + 1, ch, attr);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks a ColourText; emit(ch, attr) gets each plain character.
template <typename Emit>
void WalkColourText(std::string_view text, bool changeColour, Emit emit) {
  uint8_t colour = CurrentColour;
  std::size_t n = text.size();
  std::size_t p = 0;
  while (p < n) {
    char c = text[p];
    if (c == '@' && p + 2 >= n) {
      break;  // a code cut off by the end of the text
    }
    if (c == '@' && p + 2 < n && text[p + 1] >= '0' && text[p + 1] <= '7' &&
        HexDigitValue(text[p + 2]) >= 0) {
      colour = static_cast<uint8_t>((text[p + 1] - '0') * 16 +
                                    HexDigitValue(text[p + 2]));
      p += 3;
      continue;
    }
    if (c == '@') {
      // No code: the "@" and the character after it are shown as they are.
      emit(static_cast<uint8_t>(c), colour);
      emit(static_cast<uint8_t>(text[p + 1]), colour);
      p += 2;
      continue;
    }
    emit(static_cast<uint8_t>(c), colour);
    ++p;
  }
  if (changeColour) CurrentColour = colour;
}

}  // namespace

void ScreenStartup() {
  CurrentColour = 0x07;
  TextAttr = 0x07;
  while (SavedScreens) {
    SavedScreen* next = SavedScreens->next;
    delete SavedScreens;
    SavedScreens = next;
  }
  SavedScreenCount = 0;
}

std::string FitText(std::string_view text, int n) {
  std::string s(text.substr(0, static_cast<std::size_t>(n < 0 ? 0 : n)));
  if (static_cast<int>(s.size()) < n) s.append(static_cast<std::size_t>(n) - s.size(), ' ');
  return s;
}

void GotoXY(int col, int row) {
  platform::Cursor().col = col;
  platform::Cursor().row = row;
}

void WriteText(std::string_view text) {
  platform::CursorState& cur = platform::Cursor();
  int index = CellIndex(cur.row, cur.col);
  for (char c : text) PutAt(index++, static_cast<uint8_t>(c), TextAttr);
  cur.row = index / platform::kScreenCols + 1;
  cur.col = index % platform::kScreenCols + 1;
  if (cur.row > platform::kScreenRows) {
    cur.row = platform::kScreenRows;
    cur.col = platform::kScreenCols;
  }
}

void ClearScreen() {
  FillArea(1, 1, platform::kScreenCols, platform::kScreenRows, ' ', TextAttr);
  GotoXY(1, 1);
}

uint16_t VideoSegment() {
  return platform::ScreenIsMonochrome() ? 0xB000 : 0xB800;
}

void PutText(int row, int col, uint8_t attr, std::string_view text) {
  int index = CellIndex(row, col);
  for (char c : text) {
    if (index >= kCells) break;
    PutAt(index++, static_cast<uint8_t>(c), attr);
  }
}

void PutColourText(int row, int col, std::string_view text) {
  int index = CellIndex(row, col);
  WalkColourText(text, true, [&](uint8_t ch, uint8_t attr) {
    PutAt(index++, ch, attr);
  });
}

int ColourTextWidth(std::string_view text) {
  int n = 0;
  WalkColourText(text, false, [&](uint8_t, uint8_t) { ++n; });
  return n;
}

void PutCentered(int row, uint8_t attr, std::string_view text) {
  PutText(row, 40 - static_cast<int>(text.size() / 2), attr, text);
}

void FillArea(int left, int top, int right, int bottom, uint8_t ch, uint8_t attr) {
  if (left < 1) left = 1;
  if (top < 1) top = 1;
  if (right > platform::kScreenCols) right = platform::kScreenCols;
  if (bottom > platform::kScreenRows) bottom = platform::kScreenRows;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) platform::ScreenPut(r, c, ch, attr);
  }
}

void SetCursorShape(uint8_t startLine, uint8_t endLine) {
  platform::CursorState& cur = platform::Cursor();
  cur.startLine = startLine;
  cur.endLine = endLine;
}

void HideCursor() { SetCursorShape(0x20, 0); }

void NormalCursor() {
  if (platform::ScreenIsMonochrome()) {
    SetCursorShape(6, 7);
  } else {
    SetCursorShape(12, 13);
  }
}

void BlockCursor() {
  if (platform::ScreenIsMonochrome()) {
    SetCursorShape(0, 7);
  } else {
    SetCursorShape(0, 13);
  }
}

}  // namespace tui
