#include "editor/column_editor.h"

#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "platform/platform.h"
#include "tui/help.h"
#include "tui/prompt.h"
#include "tui/screen.h"
#include "tui/tui_state.h"
#include "tui/window.h"

namespace editor {

const int kMinWidth[5] = {12, 8, 8, 17, 3};
const int kMaxWidth[5] = {12, 10, 8, 50, 5};

namespace {

constexpr const char* kStatus =
    "@70  @74F1@70 Help  "
    "@74INS@70 Add Arrow  @74DEL@70 Delete Cur Arrow  @74TAB@70 Next Arrow Head";
constexpr int kViewColumns = 70;  // view columns 1 to 70: screen columns 4 to 73
constexpr int kArrowRow = 10, kNumberRow = 11;

doorfiles::FieldPos& Field(int i) { return doorfiles::CurrentDirType.fields[i]; }

// Screen column of a line column.
int ScreenColumn(int lineColumn, int offset) { return lineColumn - offset + 3; }

// Puts text from a line column on, cut to the view: nothing at line columns
// up to the offset or beyond view column 70.
void PutInView(int row, int lineColumn, uint8_t attr, const std::string& text, int offset) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    int lc = lineColumn + static_cast<int>(i);
    if (lc <= offset || lc > offset + kViewColumns) continue;
    platform::ScreenPut(row, ScreenColumn(lc, offset), static_cast<uint8_t>(text[i]), attr);
  }
}

void DrawArrows(const ColumnState& s) {
  tui::PutText(kArrowRow, 4, 0x1E, std::string(72, ' '));
  tui::PutText(kNumberRow, 4, 0x1E, std::string(72, ' '));
  for (int i = 0; i < doorfiles::kFieldCount; ++i) {
    const doorfiles::FieldPos& f = Field(i);
    if (!f.present()) continue;
    int st = f.start, w = f.width;
    std::string arrow = "\x11" + std::string(static_cast<std::size_t>(w > 2 ? w - 2 : 0), '\xCD') + "\x10";
    if (w < 2) arrow = arrow.substr(0, static_cast<std::size_t>(w));
    PutInView(kArrowRow, st, 0x1A, arrow, s.offset);
    std::string name = doorfiles::kFieldNames[i];
    int labelAt = st + w / 2 - static_cast<int>(name.size() + 2) / 2;
    PutInView(kArrowRow, labelAt, 0x1F, " " + name + " ", s.offset);
    PutInView(kNumberRow, st, 0x1F, util::IntToText(st), s.offset);
    PutInView(kNumberRow, st + w - 2, 0x1F, util::PadLeft(util::IntToText(st + w - 1), ' ', 2),
              s.offset);
  }
}

void DrawSamples(const ColumnState& s) {
  for (int i = 0; i < doorfiles::kSampleLineCount; ++i) {
    std::string line = doorfiles::CurrentDirType.sampleLines[i].str();
    std::string shown = static_cast<int>(line.size()) > s.offset ? line.substr(static_cast<std::size_t>(s.offset)) : "";
    shown.resize(kViewColumns, ' ');
    tui::PutText(4 + i, 4, 0x1F, shown);
  }
}

// Marks (4Eh) or unmarks (1Ah) the selected head on the arrow row. The mark
// stays inside the box.
void Mark(const ColumnState& s, bool on) {
  const doorfiles::FieldPos& f = Field(s.field);
  int column = s.rightHead ? f.start + f.width - 1 : f.start;
  int x = ScreenColumn(column, s.offset);
  if (x < 3 || x > 75) return;
  platform::ScreenPut(kArrowRow, x, s.rightHead ? 0x10 : 0x11, on ? 0x4E : 0x1A);
}

void LoadSampleLines(ColumnState* s, const std::string& sampleFile) {
  if (sampleFile.empty()) return;
  if (s->topLine < 1) s->topLine = 1;
  platform::TextFile f;
  if (platform::TextOpen(&f, sampleFile, platform::kOpenSharedRead) != 0) {
    tui::ShowError("Error Opening " + sampleFile);
    return;
  }
  std::string line;
  bool got = true;
  for (int i = 1; i < s->topLine && got; ++i) {
    int err = platform::TextReadLine(&f, &line, &got);
    if (err != 0) platform::RuntimeError(err, "LoadSampleLines");
  }
  for (int i = 0; i < doorfiles::kSampleLineCount; ++i) {
    line.clear();
    if (got) {
      int err = platform::TextReadLine(&f, &line, &got);
      if (err != 0) platform::RuntimeError(err, "LoadSampleLines");
      if (!got) line.clear();
    }
    doorfiles::CurrentDirType.sampleLines[i] = line;  // cut at 80
  }
  platform::TextClose(&f);
}

void AddArrow() {
  tui::PickList list;
  tui::PickListInit(&list, "", 1, 0, 0, 0);
  int absent[4];
  int n = 0;
  for (int i = 1; i < doorfiles::kFieldCount; ++i)
    if (!Field(i).present()) {
      absent[n++] = i;
      tui::PickListAdd(&list, doorfiles::kFieldNames[i]);
    }
  if (n == 0) return;
  tui::PickListRun(&list);
  int chosen = list.selection >= 1 && list.selection <= n ? absent[list.selection - 1] : absent[0];
  tui::PickListFree(&list);
  if (driver::LastCommand == util::kCmdEsc) return;
  int j = chosen - 1;
  while (j > 0 && !Field(j).present()) --j;
  Field(chosen).start = static_cast<uint8_t>(Field(j).start + Field(j).width);
  Field(chosen).width = static_cast<uint8_t>(kMinWidth[chosen]);
  tui::HideCursor();
}

void DeleteArrow(ColumnState* s) {
  if (s->field == 0) {
    tui::ShowError("Cannot remove filename field");
    return;
  }
  Field(s->field).width = 0;  // the start stays stored
  while (!Field(s->field).present()) NextHead(s);
}

}  // namespace

void NextHead(ColumnState* s) {
  Mark(*s, false);
  if (!s->rightHead) {
    s->rightHead = true;
    const doorfiles::FieldPos& f = Field(s->field);
    if (f.start + f.width > s->offset + 72) s->offset = f.start + f.width - 71;
  } else {
    s->rightHead = false;
    int next = s->field;
    for (int k = 0; k < doorfiles::kFieldCount; ++k) {
      next = (next + 1) % doorfiles::kFieldCount;
      if (Field(next).present()) break;
    }
    s->field = next;
    if (Field(next).start < s->offset) s->offset = Field(next).start - 1;
  }
  Mark(*s, true);
}

void MoveHead(ColumnState* s, bool right) {
  doorfiles::FieldPos& f = Field(s->field);
  int st = f.start, w = f.width, o = s->offset;
  const int m = kMinWidth[s->field], M = kMaxWidth[s->field];
  if (!s->rightHead && right) {
    if (st + w > 80) return;
    ++st;
    if (w - 1 > m) --w;  // the right end stays
    if (st + w >= o + 72) ++o;
  } else if (!s->rightHead && !right) {
    if (st > 1) {
      --st;
      if (w + 1 <= M) ++w;  // the right end stays
    }
    if (st <= o) --o;
  } else if (s->rightHead && right) {
    if (st + w > 80) return;
    if (w + 1 < M)
      ++w;
    else
      ++st;  // the whole field moves
    if (st + w > o + 72) ++o;
  } else {
    if (w - 1 > m)
      --w;
    else if (st > 1)
      --st;
    if (st <= o) --o;
  }
  f.start = static_cast<uint8_t>(st);
  f.width = static_cast<uint8_t>(w);
  s->offset = o < 0 ? 0 : o;
}

bool ColumnEditor(bool isNew, const std::string& sampleFile) {
  (void)isNew;  // a new type is told by its sample file
  tui::HideCursor();
  tui::StatusText = kStatus;
  tui::DrawStatusLine();
  tui::OpenBox(75, 10, 2, 3, 0x1A);
  ColumnState s;
  LoadSampleLines(&s, sampleFile);
  uint8_t last = 0;
  do {
    DrawArrows(s);
    DrawSamples(s);
    Mark(s, true);
    platform::Key k = platform::ReadKey();
    last = k.ch != 0 ? k.ch : k.scan;
    if (k.ch == 0x09) {
      NextHead(&s);
    } else if (k.ch == 0) {
      switch (k.scan) {
        case 0x52: AddArrow(); break;
        case 0x53: DeleteArrow(&s); break;
        case 0x4D: MoveHead(&s, true); break;
        case 0x4B: MoveHead(&s, false); break;
        case 0x50: ++s.topLine; LoadSampleLines(&s, sampleFile); break;
        case 0x48: --s.topLine; LoadSampleLines(&s, sampleFile); break;
        case 0x51: s.topLine += 6; LoadSampleLines(&s, sampleFile); break;
        case 0x49: s.topLine -= 6; LoadSampleLines(&s, sampleFile); break;
        case 0x47: s.topLine = 1; LoadSampleLines(&s, sampleFile); break;
        case 0x3B:  // F1: the same help as the list screen
          tui::ShowHelp(2, "LISTMILL HELP", false);
          tui::HideCursor();
          break;
        default: break;
      }
    }
  } while (last != 0x1B && last != 0x44);
  tui::RestoreScreen();
  driver::LastCommand = util::kCmdNone;
  return last != 0x1B;
}

}  // namespace editor
