#include "tui/help.h"

#include <vector>

#include "base/byte_order.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "platform/platform.h"
#include "tui/prompt.h"
#include "tui/screen.h"
#include "tui/tui_state.h"
#include "tui/window.h"

namespace tui {
namespace {

constexpr const char* kTopicStatus = "@70  @74F1@70 Help Index  @74ESC@70 Exit Help";
constexpr const char* kIndexStatus =
    "@70  @74ENTER@70 Select Topic  @74UP@70 and @74DOWN@70 Move Bar  @74ESC@70 Close Help";

// The help file, open for one lookup; every failure of it stops the program
// with the run-time error report.
struct HelpFile {
  platform::Handle handle = platform::kNoHandle;
  int64_t size = 0;
};

void Check(int err) {
  if (err != 0) platform::RuntimeError(err, "ShowHelp");
}

HelpFile OpenHelp() {
  HelpFile f;
  util::SetReadOnlyMode();
  platform::Env* env = platform::CurrentEnv();
  Check(env->Open(driver::HelpFileName, util::FileOpenMode, &f.handle));
  Check(env->FileSize(f.handle, &f.size));
  return f;
}

void CloseHelp(HelpFile* f) {
  Check(platform::CurrentEnv()->Close(f->handle));
  f->handle = platform::kNoHandle;
}

// Reads up to n bytes at the offset (fewer at the end of the file).
std::string ReadAt(const HelpFile& f, int64_t offset, uint32_t n) {
  platform::Env* env = platform::CurrentEnv();
  std::string bytes(n, '\0');
  int64_t pos = 0;
  Check(env->Seek(f.handle, offset, platform::kSeekStart, &pos));
  uint32_t done = 0;
  Check(env->Read(f.handle, &bytes[0], n, &done));
  bytes.resize(done);
  return bytes;
}

struct Header {
  uint8_t program = 0;
  std::string name;
  uint16_t length = 0;
};

Header DecodeHeader(const std::string& b) {
  Header h;
  if (b.empty()) return h;
  h.program = static_cast<uint8_t>(b[0]);
  if (b.size() > 1) {
    std::size_t len = static_cast<uint8_t>(b[1]);
    if (len > kHelpNameMax) len = kHelpNameMax;
    h.name = b.substr(2, len);
  }
  if (b.size() >= kHelpHeaderSize)
    h.length = base::Get16(reinterpret_cast<const uint8_t*>(b.data()) + 23);
  return h;
}

// Pages through a topic's text. Returns with LastCommand 21 (Esc), 1 (F1)
// or 0 (the text was read to its end).
void ShowText(const std::string& name, const std::string& text, bool restoreCursor) {
  driver::LastCommand = util::kCmdNone;
  HideCursor();
  OpenCenteredBox(76, 20, 0x4E);
  StatusText = kTopicStatus;
  DrawStatusLine();
  PutCentered(3, 0x4B, " " + name + " ");
  std::string line;
  int k = 0;
  bool pageShown = false;
  for (char c : text) {
    if (c != '\r') {
      if (line.size() < 80) line.push_back(c);
      continue;
    }
    ++k;
    PutText(3 + k, 4, 0x4F, FitText(line, 73));
    line.clear();
    if (k == kHelpPageLines) {
      if (WaitAnyKey(27, 22, 4)) {
        RestoreScreen();
        if (restoreCursor) ShowModeCursor();
        return;
      }
      k = 0;  // the next page starts on row 4
      pageShown = true;
    }
  }
  // A text that ended with a full page has been shown whole.
  if (k > 0 || !pageShown) {
    for (int r = k + 1; r <= kHelpPageLines; ++r) PutText(3 + r, 4, 0x4F, std::string(73, ' '));
    WaitAnyKey(27, 22, 4);
  }
  RestoreScreen();
  if (restoreCursor) ShowModeCursor();
}

// Names in ascending byte order: a new name goes in front of the first one
// when it is smaller, else behind the first and behind every following name
// that is smaller than it.
void InsertSorted(std::vector<std::string>* names, const std::string& name) {
  if (names->empty() || name < names->front()) {
    names->insert(names->begin(), name);
    return;
  }
  std::size_t i = 1;
  while (i < names->size() && (*names)[i] < name) ++i;
  names->insert(names->begin() + static_cast<std::ptrdiff_t>(i), name);
}

void ShowIndex(uint8_t program) {
  std::vector<std::string> names;
  {
    HelpFile f = OpenHelp();
    for (int n = 0; n < kHelpBlocksExamined && int64_t{n} * kHelpBlockSize < f.size; ++n) {
      Header h = DecodeHeader(ReadAt(f, int64_t{n} * kHelpBlockSize, kHelpHeaderSize));
      if (h.program == program) InsertSorted(&names, h.name);
    }
    CloseHelp(&f);
  }
  if (names.empty()) {
    ShowError("No topics found for specified program!");
    return;
  }
  const int count = static_cast<int>(names.size());
  const int v = count < 10 ? count : 10;
  HideCursor();
  OpenCenteredBox(26, v + 4, 0x3F);
  SetScrollGeometry(26, v + 2);
  PutText(11 - v / 2, 34, 0x2F, " Help Index ");
  StatusText = kIndexStatus;
  DrawStatusLine();
  uint16_t current = 1, bar = 1;
  Scroll.lineAttr = 0x30;
  Scroll.barAttr = 0x1E;
  for (;;) {
    for (int r = 1; r <= v; ++r) {
      int i = current - bar + r;
      ScrollLines[r] = i >= 1 && i <= count ? names[static_cast<std::size_t>(i - 1)] : std::string();
    }
    uint8_t k = ScrollList(static_cast<uint8_t>(v), static_cast<uint16_t>(count), &current, &bar);
    if (k == 0x0D) {
      std::string topic = names[static_cast<std::size_t>(current - 1)];
      ShowHelpTopic(program, &topic, false);
      StatusText = kIndexStatus;
      DrawStatusLine();
      if (topic == "EXIT") break;
    }
    if (k == 0x1B || k == 0x44) break;
  }
  RestoreScreen();
}

}  // namespace

void ShowHelpTopic(uint8_t program, std::string* topic, bool restoreCursor) {
  HelpFile f = OpenHelp();
  const std::string wanted = util::UpperCase(*topic);
  bool found = false;
  Header h;
  int64_t at = 0;
  for (int n = 0; n < kHelpBlocksExamined; ++n) {
    at = int64_t{n} * kHelpBlockSize;
    std::string bytes = ReadAt(f, at, kHelpHeaderSize);
    if (at + static_cast<int64_t>(bytes.size()) >= f.size) break;  // the end of the file
    h = DecodeHeader(bytes);
    if (h.program == program && util::UpperCase(h.name) == wanted) {
      found = true;
      break;
    }
  }
  if (!found) {
    topic->clear();
  } else {
    uint32_t length = h.length > kHelpTextMax ? kHelpTextMax : h.length;
    std::string text = ReadAt(f, at + kHelpHeaderSize, length);
    ShowText(h.name, text, restoreCursor);
    if (driver::LastCommand == util::kCmdF1) topic->clear();
    if (driver::LastCommand == util::kCmdEsc) *topic = "EXIT";
  }
  CloseHelp(&f);
}

void ShowHelp(uint8_t program, std::string topic, bool restoreCursor) {
  if (!util::FileExists(driver::HelpFileName)) {
    ShowError(driver::HelpFileName + " doesn't exist.");
    return;
  }
  const std::string saved = StatusText;
  if (!topic.empty()) ShowHelpTopic(program, &topic, restoreCursor);
  if (topic.empty()) ShowIndex(program);
  if (restoreCursor) ShowModeCursor();
  StatusText = saved;
  DrawStatusLine();
  driver::LastCommand = util::kCmdNone;
}

}  // namespace tui
