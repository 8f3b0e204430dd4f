#include "editor/config_screen.h"

#include <string>

#include "doorfiles/dirtype.h"
#include "doorfiles/dirtype_file.h"
#include "doorfiles/door_state.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "editor/column_editor.h"
#include "platform/platform.h"
#include "tui/help.h"
#include "tui/prompt.h"
#include "tui/screen.h"
#include "tui/tui_state.h"
#include "tui/window.h"

namespace editor {
namespace {

constexpr const char* kStatus =
    "@70  @74F1@70 Help  "
    "@74ENTER@70 Edit Rec  @74INS@70 Add Rec  @74DEL@70 Del Rec  @74ESC@70 Exit";
constexpr int kMaxTypes = doorfiles::kMaxDirTypes;  // the count is one byte
constexpr int kFirstRow = 4, kLastRow = 11;

// The screen's state: the number of types, the highlighted one (0 when the
// list is empty) and its row.
struct ListState {
  int count = 0;
  int current = 0;
  int barRow = kFirstRow;
};

// Every failure of LISTMILL.DAT ends the program with the run-time error
// report (the full screen is ended first).
void Check(int err, const char* where) {
  if (err != 0) platform::RuntimeError(err, where);
}

int CountTypes() {
  // A missing LISTMILL.DAT is created empty.
  int count = 0;
  Check(doorfiles::CountDirTypes(true, &count), "ConfigScreen");
  return count;
}

// Writes CurrentDirType as record n (counted from 1).
void WriteType(int n) {
  Check(doorfiles::WriteDirType(n, doorfiles::CurrentDirType), "WriteDirType");
}

void DrawEntry(const ListState& s, int n, int row, bool highlighted) {
  if (s.count == 0) {
    tui::PutText(7, 37, 0x1C, "Empty!");
    return;
  }
  tui::PutText(row, 33, 0x1E, util::PadLeft(util::IntToText(n), ' ', 2) + ")");
  doorfiles::LoadDirType(n);
  tui::PutText(row, 37, highlighted ? 0x70 : 0x1F,
               util::PadRight(doorfiles::CurrentDirType.name.view(), ' ', 10));
}

void DrawCurrent(const ListState& s, bool highlighted) {
  DrawEntry(s, s.current, s.barRow, highlighted);
}

void DrawList(const ListState& s) {
  int first = s.current - (s.barRow - kFirstRow);
  if (first < 1) first = 1;
  int last = first + 7;
  if (last > s.count) last = s.count;
  int row = kFirstRow;
  for (int n = first; n <= last; ++n) DrawEntry(s, n, row++, false);
  for (; row <= kLastRow; ++row) tui::PutText(row, 33, 0x1F, std::string(14, ' '));
}

void SetStatus() {
  tui::StatusText = kStatus;
  tui::DrawStatusLine();
}

void EditType(ListState* s) {
  if (s->count == 0) return;  // nothing to edit
  if (ColumnEditor(false, "")) {
    WriteType(s->current);
    DrawList(*s);
  }
  driver::LastCommand = util::kCmdNone;
}

void AddType(ListState* s) {
  if (s->count >= kMaxTypes) {
    tui::ShowError("LISTMILL.DAT holds 255 types: no more can be added");
    return;
  }
  const int remembered = s->current;
  s->count += 1;
  s->current = s->count;
  doorfiles::CurrentDirType = doorfiles::NewDirType();
  tui::OpenCenteredBox(60, 3, 0x3E);
  tui::PutText(13, 12, 0x30, "Enter Text File Name: ");
  std::string fileName;
  bool esc = false;
  for (;;) {
    tui::GotoXY(34, 13);
    tui::EditLine(&fileName, "", 67, 30, 0x70, 0x3F);
    if (driver::LastCommand == util::kCmdEsc) {
      esc = true;
      break;
    }
    if (util::FileExists(fileName)) break;
    tui::ShowError("File not found!");
  }
  if (!esc) {
    tui::PutText(13, 12, 0x30, "Enter Name To Identify With: ");
    for (;;) {
      tui::GotoXY(41, 13);
      std::string name;
      tui::EditLine(&name, "", 10, 10, 0x70, 0x3F);
      doorfiles::CurrentDirType.name = util::UpperCase(name);
      if (driver::LastCommand == util::kCmdEsc) {
        esc = true;
        break;
      }
      if (!doorfiles::CurrentDirType.name.empty()) break;
    }
  }
  tui::RestoreScreen();
  bool saved = !esc && ColumnEditor(true, fileName);
  if (saved) {
    WriteType(s->count);
    s->current = remembered;
    DrawList(*s);
    if (s->current == 0) s->current = 1;
  } else {
    s->count -= 1;
    s->current = remembered;
  }
  driver::LastCommand = util::kCmdNone;
}

void DeleteType(ListState* s) {
  if (s->count == 0) return;  // nothing to delete
  if (RestoreCutOffDelete()) {
    // The list on the screen is no longer the file's: show the file again
    // and let the user choose anew.
    s->count = CountTypes();
    if (s->current > s->count) s->current = s->count;
    if (s->current == 0 && s->count > 0) s->current = 1;
    s->barRow = kFirstRow;
    return;
  }
  const std::string question =
      "Delete \"" + doorfiles::CurrentDirType.name.str() + "\" ?";
  if (!tui::AskYesNo(question)) return;
  doorfiles::LoadDirType(s->current);
  Check(doorfiles::DeleteDirType(s->current, s->count), "DeleteDirType");
  s->count -= 1;
  if (s->current > s->count) {
    s->current = s->count;
    if (s->count < 8) s->barRow = s->count == 0 ? kFirstRow : s->current + 3;
  }
}

}  // namespace

bool RestoreCutOffDelete() {
  if (!doorfiles::CutOffDeleteLeft()) return false;
  tui::ShowError("A delete was cut off: LISTMILL.OLD is put back as LISTMILL.DAT");
  Check(doorfiles::PutBackCutOffDelete(), "RestoreCutOffDelete");
  return true;
}

void ConfigScreen() {
  tui::HideCursor();
  tui::DrawBackdrop(0);
  SetStatus();
  tui::PutCentered(1, 0x70, "Listmill Configuration");
  RestoreCutOffDelete();
  ListState s;
  s.count = CountTypes();
  s.current = s.count > 0 ? 1 : 0;
  s.barRow = kFirstRow;
  tui::OpenBox(18, 10, 31, 3, 0x1A);
  DrawList(s);
  DrawCurrent(s, true);
  driver::LastCommand = util::kCmdNone;
  while (driver::LastCommand != util::kCmdF10 && driver::LastCommand != util::kCmdEsc) {
    util::ReadCommandKey();
    DrawCurrent(s, false);
    switch (driver::LastCommand) {
      case util::kCmdUp:
        if (s.current > 1) {
          --s.current;
          if (s.barRow == kFirstRow)
            DrawList(s);
          else
            --s.barRow;
        }
        break;
      case util::kCmdDown:
        if (s.current < s.count) {
          ++s.current;
          if (s.barRow == kLastRow)
            DrawList(s);
          else
            ++s.barRow;
        }
        break;
      case util::kCmdEnter:
        EditType(&s);
        SetStatus();
        break;
      case util::kCmdIns:
        AddType(&s);
        SetStatus();
        tui::HideCursor();
        break;
      case util::kCmdDel:
        DeleteType(&s);
        DrawList(s);
        driver::LastCommand = util::kCmdNone;
        break;
      case util::kCmdF1:
        tui::ShowHelp(2, "LISTMILL HELP", false);
        break;
      default:
        break;
    }
    DrawCurrent(s, true);
  }
  tui::TextAttr = 0x07;
  tui::ClearScreen();
  tui::NormalCursor();
}

}  // namespace editor
