// Screens in the test process: the cell buffer with no terminal behind it,
// the manual clock, and keys given by a script that also takes a picture of
// the screen at every key wait, so a test can look at what a modal screen
// showed while it waited.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "driver/util/run_state.h"
#include "platform/platform.h"
#include "support/manual_clock.h"
#include "tui/screen.h"
#include "tui/tui_state.h"

namespace tui_test {

using platform::Key;

constexpr Key kEnter{13, 28}, kEsc{27, 1}, kTab{9, 15}, kBackspace{8, 14}, kCtrlY{25, 21};
constexpr Key kUp{0, 72}, kDown{0, 80}, kLeft{0, 75}, kRight{0, 77}, kHome{0, 71}, kEnd{0, 79},
    kPgUp{0, 73}, kPgDn{0, 81}, kIns{0, 82}, kDel{0, 83}, kF1{0, 59}, kF10{0, 68};

inline Key Char(char c) { return Key{static_cast<uint8_t>(c), 0}; }

struct Picture {
  platform::Cell cells[25][80];
  platform::CursorState cursor;
  std::string Row(int row, int from = 1, int to = 80) const {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(cells[row - 1][c - 1].ch));
    return s;
  }
  uint8_t Attr(int row, int col) const { return cells[row - 1][col - 1].attr; }
};

inline Picture TakePicture() {
  Picture p;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) p.cells[r - 1][c - 1] = platform::ScreenCell(r, c);
  p.cursor = platform::Cursor();
  return p;
}

inline std::deque<Key>& Script() {
  static std::deque<Key> keys;
  return keys;
}
inline std::vector<Picture>& Waits() {
  static std::vector<Picture> pictures;
  return pictures;
}
// The key source of the tests: the next key of the script (Esc when it has
// run out), with a picture of the screen as it stands at the wait.
inline Key NextKey() {
  Waits().push_back(TakePicture());
  if (Script().empty()) return kEsc;
  Key k = Script().front();
  Script().pop_front();
  return k;
}

inline void Keys(std::initializer_list<Key> keys) {
  for (Key k : keys) Script().push_back(k);
}
inline void Type(const std::string& text) {
  for (char c : text) Script().push_back(Char(c));
}

struct Topic {
  uint8_t program;
  std::string name;
  std::string text;
};

// A help file: each topic from the start of a block, its header (program,
// counted name of 21, length low byte first), its text, and zeros to the end
// of its last block.
inline std::string HelpFile(const std::vector<Topic>& topics) {
  std::string file;
  for (const Topic& t : topics) {
    std::string block(25, '\0');
    block[0] = static_cast<char>(t.program);
    block[1] = static_cast<char>(t.name.size());
    block.replace(2, t.name.size(), t.name);
    block[23] = static_cast<char>(t.text.size() & 0xFF);
    block[24] = static_cast<char>(t.text.size() >> 8);
    block += t.text;
    block.resize((block.size() + 255) / 256 * 256, '\0');
    file += block;
  }
  return file;
}

class TuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetScreenOutput(platform::kScreenNone);
    platform::SetScreenMonochrome(false);
    tui::ScreenStartup();
    prev_ = platform::SetClock(&clock_);
    tui::FillArea(1, 1, 80, 25, '.', 0x07);
    platform::Cursor() = platform::CursorState();
    driver::LastCommand = 0;
    tui::InsertMode = false;
    tui::StatusText.clear();
    Script().clear();
    Waits().clear();
    platform::SetKeySource(NextKey);
  }
  void TearDown() override {
    platform::SetKeySource(nullptr);
    while (platform::KeyPressed()) platform::ReadKey();
    platform::SetClock(prev_);
    tui::ScreenStartup();
  }
  static std::string Row(int row, int from = 1, int to = 80) {
    return TakePicture().Row(row, from, to);
  }
  static uint8_t Attr(int row, int col) { return platform::ScreenCell(row, col).attr; }
  static char Ch(int row, int col) { return static_cast<char>(platform::ScreenCell(row, col).ch); }

  platform::ManualClock clock_;
  platform::Clock* prev_ = nullptr;
};

}  // namespace tui_test
