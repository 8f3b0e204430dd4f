#include "tui/window.h"

#include <cstring>
#include <new>

#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "platform/platform.h"
#include "tui/prompt.h"
#include "tui/screen.h"
#include "tui/tui_state.h"

namespace tui {

SavedScreen* SavedScreens = nullptr;
uint8_t SavedScreenCount = 0;
ScrollGeometry Scroll;
base::CountedString<70> ScrollLines[kScrollRows + 1];

namespace {

constexpr int kCells = platform::kScreenRows * platform::kScreenCols;

int g_failAfter = 0;  // tests: the nth allocation fails

template <typename T>
T* Allocate() {
  if (g_failAfter > 0 && --g_failAfter == 0) return nullptr;
  return new (std::nothrow) T;
}

}  // namespace

void FailAllocationAfter(int n) { g_failAfter = n; }

void DrawFrame(int left, int top, int right, int bottom, uint8_t attr) {
  std::string edge(static_cast<std::size_t>(right - left - 1 > 0 ? right - left - 1 : 0), '\xCD');
  PutText(top, left, attr, "\xD5" + edge + "\xB8");
  for (int r = top + 1; r <= bottom - 1; ++r) {
    platform::ScreenPut(r, left, 0xB3, attr);
    platform::ScreenPut(r, right, 0xB3, attr);
  }
  PutText(bottom, left, attr, "\xD4" + edge + "\xBE");
}

void DrawShadow(int left, int top, int right, int bottom) {
  auto shade = [](int r, int c) {
    if (r < 1 || r > platform::kScreenRows || c < 1 || c > platform::kScreenCols) return;
    platform::ScreenCell(r, c).attr = 0x08;
  };
  for (int r = top + 1; r <= bottom + 1; ++r) {
    shade(r, right + 1);
    shade(r, right + 2);
  }
  for (int c = left + 2; c <= right + 1; ++c) shade(bottom + 1, c);
}

void SaveScreen() {
  SavedScreen* node = Allocate<SavedScreen>();
  if (!node) return;  // no memory: nothing saved, nothing said
  for (int i = 0; i < kCells; ++i)
    node->cells[i] = platform::ScreenCell(i / platform::kScreenCols + 1,
                                          i % platform::kScreenCols + 1);
  node->next = nullptr;
  if (!SavedScreens) {
    SavedScreens = node;
  } else {
    SavedScreen* last = SavedScreens;
    while (last->next) last = last->next;
    last->next = node;
  }
  ++SavedScreenCount;
}

void RestoreScreen() {
  if (!SavedScreens) return;
  SavedScreen* before = nullptr;
  SavedScreen* newest = SavedScreens;
  while (newest->next) {
    before = newest;
    newest = newest->next;
  }
  for (int i = 0; i < kCells; ++i)
    platform::ScreenPut(i / platform::kScreenCols + 1, i % platform::kScreenCols + 1,
                        newest->cells[i].ch, newest->cells[i].attr);
  delete newest;
  if (before)
    before->next = nullptr;
  else
    SavedScreens = nullptr;
  --SavedScreenCount;
}

void OpenBox(int width, int height, int left, int top, uint8_t attr) {
  SaveScreen();
  int right = left + width - 1, bottom = top + height - 1;
  FillArea(left, top, right, bottom, ' ', attr);
  DrawFrame(left, top, right, bottom, attr);
  DrawShadow(left, top, right, bottom);
}

void OpenCenteredBox(int width, int height, uint8_t attr) {
  OpenBox(width, height, 40 - width / 2, 13 - height / 2, attr);
}

void SetScrollGeometry(int width, int height) {
  Scroll.left = static_cast<uint16_t>(40 - width / 2);
  Scroll.top = static_cast<uint16_t>(13 - height / 2);
  Scroll.width = static_cast<uint8_t>(width);
  Scroll.height = static_cast<uint8_t>(height);
  Scroll.barAttr = 0x70;
}

uint8_t ScrollList(uint8_t v, uint16_t t, uint16_t* current, uint16_t* bar) {
  const int L = Scroll.left, T = Scroll.top, W = Scroll.width;
  const int first = *current - *bar + 1;
  for (int r = 1; r <= v && r <= kScrollRows; ++r) {
    bool beyond = first + r - 1 > t;
    PutText(T + r, L + 2, Scroll.lineAttr, FitText(beyond ? "" : ScrollLines[r].view(), W - 4));
  }
  for (;;) {
    int row = *bar < 1 ? 1 : (*bar > kScrollRows ? kScrollRows : *bar);
    std::string text = FitText(ScrollLines[row].view(), W - 4);
    PutText(T + row, L + 2, Scroll.barAttr, text);
    platform::Cursor().row = T + row;
    platform::Cursor().col = L + 2;
    platform::Key key = platform::ReadKey();
    PutText(T + row, L + 2, Scroll.lineAttr, text);
    if (key.ch != 0) return key.ch;
    switch (key.scan) {
      case 0x48:  // Up
        if (*current > 1) {
          --*current;
          if (*bar == 1) return key.scan;  // the window has to move
          --*bar;
        } else if (v == t) {
          *current = t;  // the bar wraps to the last line
          *bar = t;
        }
        break;
      case 0x50:  // Down
        if (*current < t) {
          ++*current;
          if (*bar == v) return key.scan;
          ++*bar;
        } else if (v == t) {
          *current = 1;
          *bar = 1;
        }
        break;
      case 0x47:  // Home
        if (*current > 1) {
          *current = 1;
          *bar = 1;
          return key.scan;
        }
        break;
      case 0x4F:  // End
        if (*current < t) {
          *current = t;
          *bar = v > t ? t : v;
          return key.scan;
        }
        break;
      case 0x49:  // PgUp
        if (*current > 1) {
          int c = *current - v;
          *current = static_cast<uint16_t>(c > 0 ? c : 1);
          if (v > *current) *bar = *current;
          return key.scan;
        }
        break;
      case 0x51:  // PgDn
        if (*current < t) {
          int c = *current + v;
          *current = static_cast<uint16_t>(c > t ? t : c);
          if (v > t)
            *bar = t;
          else if (v + *current > t)
            *bar = static_cast<uint16_t>(v - (t - *current));
          return key.scan;
        }
        break;
      default:
        return key.scan;
    }
  }
}

void PickListFree(PickList* list) {
  PickItem* item = list->first;
  while (item) {
    PickItem* next = item->next;
    delete item;
    item = next;
  }
  list->first = nullptr;
  list->count = 0;
  list->widest = 0;
}

void PickListInit(PickList* list, std::string_view title, int32_t selection, uint8_t boxAttr,
                  uint8_t lineAttr, uint8_t barAttr) {
  PickListFree(list);
  list->selection = selection;
  list->boxAttr = boxAttr;
  list->lineAttr = lineAttr;
  list->barAttr = barAttr;
  list->title = title;
}

void PickListAdd(PickList* list, std::string_view text) {
  PickItem* item = Allocate<PickItem>();
  if (!item) {
    ShowError("Insufficent Memory", true);
    return;
  }
  item->text = text;
  item->next = nullptr;
  if (item->text.size() > list->widest) list->widest = static_cast<uint8_t>(item->text.size());
  if (!list->first) {
    list->first = item;
  } else {
    PickItem* last = list->first;
    while (last->next) last = last->next;
    last->next = item;
  }
  ++list->count;
}

namespace {

const PickItem* ItemAt(const PickList& list, int n) {
  const PickItem* item = list.first;
  for (int i = 1; item && i < n; ++i) item = item->next;
  return n >= 1 ? item : nullptr;
}

bool EndsPickList(uint8_t k) {
  switch (k) {
    case 0x0D: case 0x16: case 0x1B: case 0x1E: case 0x20: case 0x31: case 0x3B: case 0x44:
    case 0x52:
      return true;
    default:
      return false;
  }
}

uint8_t PickCommand(uint8_t k) {
  switch (k) {
    case 0x1B: return 21;  // Esc
    case 0x44: return 10;  // F10 (and "D")
    case 0x0D: return 12;  // Enter
    case 0x20: return 22;  // Space
    case 0x16: return 45;  // Alt-U
    case 0x3B: return 1;   // F1 (and ";")
    case 0x31: return 38;  // Alt-N (and "1")
    case 0x52: return 24;  // Ins (and "R")
    case 0x1E: return 25;  // Alt-A
    default: return 0;
  }
}

}  // namespace

void PickListRun(PickList* list) {
  driver::LastCommand = util::kCmdNone;
  HideCursor();
  const int savedRow = platform::Cursor().row, savedCol = platform::Cursor().col;
  if (list->count == 0) {  // nothing to choose from: as if Esc
    driver::LastCommand = util::kCmdEsc;
    return;
  }
  uint8_t boxAttr = list->boxAttr ? list->boxAttr : 0x7F;
  uint8_t lineAttr = list->lineAttr ? list->lineAttr : 0x7E;
  uint8_t barAttr = list->barAttr ? list->barAttr : 0x3F;
  const int v = list->count < 10 ? list->count : 10;
  OpenCenteredBox(list->widest + 5, v + 4, boxAttr);
  if (!list->title.empty())
    PutText(11 - v / 2, 39 - static_cast<int>(list->title.size() / 2), 0x2F,
            " " + list->title.str() + " ");
  SetScrollGeometry(list->widest + 5, v + 2);
  Scroll.lineAttr = lineAttr;
  Scroll.barAttr = barAttr;
  int32_t sel = list->selection;
  if (sel < 1) sel = 1;
  if (sel > list->count) sel = list->count;
  uint16_t current = static_cast<uint16_t>(sel);
  uint16_t bar = static_cast<uint16_t>(sel < v ? sel : v);
  uint8_t k;
  do {
    for (int r = 1; r <= v; ++r) {
      const PickItem* item = ItemAt(*list, current - bar + r);
      ScrollLines[r] = item ? item->text.view() : std::string_view();
    }
    k = ScrollList(static_cast<uint8_t>(v), list->count, &current, &bar);
  } while (!EndsPickList(k));
  if (k != 0x1B) list->selection = current;
  driver::LastCommand = PickCommand(k);
  RestoreScreen();
  platform::Cursor().row = savedRow;
  platform::Cursor().col = savedCol;
  ShowModeCursor();
}

}  // namespace tui
