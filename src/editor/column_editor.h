// The column marker editor: six lines of a sample listing, and under them
// one arrow per field of CurrentDirType spanning the field's columns, moved
// and stretched with the cursor keys, added from a pick list and removed.
#pragma once

#include <string>

namespace editor {

// The width limits of the five fields (File, Size, Date, Description, Area).
extern const int kMinWidth[5];
extern const int kMaxWidth[5];

// Edits CurrentDirType. For a new type the sample lines are read from
// sampleFile; for an existing one (sampleFile empty) the stored lines are
// shown. True when ended with F10 (saved), false with Esc; LastCommand is 0
// afterwards. The caller writes the record.
bool ColumnEditor(bool isNew, const std::string& sampleFile);

// The editor's state and one key's action, apart from the screen loop (the
// moves of the arrows are a table of cases of their own).
struct ColumnState {
  int topLine = 1;
  int field = 0;           // 0 to 4: the current field
  bool rightHead = false;  // the selected arrow head
  int offset = 0;          // line columns scrolled out of view on the left
};
// Right (true) or Left (false) on the selected head of the current field.
void MoveHead(ColumnState* s, bool right);
// Selects the next arrow head (Tab).
void NextHead(ColumnState* s);

}  // namespace editor
