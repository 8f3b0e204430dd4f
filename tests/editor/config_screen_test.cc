// The directory type list of LISTMILL CONFIG in the test process: the list,
// its scrolling, adding, editing and deleting types with every write to
// LISTMILL.DAT, and failures and crashes at each of those writes.
#include "editor/config_screen.h"

#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "driver/test_support.h"
#include "support/fault_env.h"
#include "support/files.h"
#include "support/manual_clock.h"
#include "tui/prompt.h"
#include "tui/tui_support.h"

namespace {

using namespace tui_test;
using doorfiles::DirType;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

DirType Named(const std::string& name, int fileStart = 1) {
  DirType t = doorfiles::NewDirType();
  t.name = name;
  t.file().start = static_cast<uint8_t>(fileStart);
  t.size() = {14, 8};
  t.sampleLines[0] = "line of " + name;
  return t;
}

std::string Encoded(const DirType& t) {
  uint8_t rec[doorfiles::kDirTypeSize];
  doorfiles::EncodeDirType(t, rec);
  return std::string(reinterpret_cast<char*>(rec), sizeof rec);
}

void WriteTypes(const std::vector<DirType>& types) {
  std::string data;
  for (const DirType& t : types) data += Encoded(t);
  WriteFileBytes("LISTMILL.DAT", data);
}

// The records of LISTMILL.DAT, whole ones only.
std::vector<std::string> Records() {
  std::string data = ReadFileBytes("LISTMILL.DAT");
  std::vector<std::string> records;
  for (size_t at = 0; at + doorfiles::kDirTypeSize <= data.size(); at += doorfiles::kDirTypeSize)
    records.push_back(data.substr(at, doorfiles::kDirTypeSize));
  return records;
}

std::string NameOf(const std::string& record) {
  DirType t;
  doorfiles::DecodeDirType(reinterpret_cast<const uint8_t*>(record.data()), &t);
  return t.name.str();
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const std::string& r : Records()) names.push_back(NameOf(r));
  return names;
}

std::vector<DirType> Five() {
  return {Named("ALPHA"), Named("BRAVO"), Named("CHARLIE"), Named("DELTA"), Named("ECHO")};
}

// The rows 13 (where message boxes show their text) seen while the program
// waited on the clock.
std::vector<std::string> g_messages;
class MessageClock : public platform::ManualClock {
 public:
  void SleepMs(uint32_t ms) override {
    std::string row = TakePicture().Row(13);
    if (g_messages.empty() || g_messages.back() != row) g_messages.push_back(row);
    ManualClock::SleepMs(ms);
  }
};
// A message box with the text was shown.
bool Shown(const std::string& message) {
  for (const std::string& row : g_messages)
    if (row.find("\xB3 " + message + " \xB3") != std::string::npos) return true;
  return false;
}

class ConfigScreenTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    platform::SetClock(&messageClock_);
    g_messages.clear();
    std::string sample;
    for (int i = 1; i <= 8; ++i) sample += "SAMPLE" + std::to_string(i) + ".ZIP   1234  01-02-94  text\r\n";
    WriteFileBytes("SAMPLE.DIR", sample);
  }
  void TearDown() override { TuiTest::TearDown(); }
  // The list's rows 4 to 11, columns 33 to 46.
  static std::vector<std::string> ListRows(const Picture& p) {
    std::vector<std::string> rows;
    for (int r = 4; r <= 11; ++r) rows.push_back(p.Row(r, 33, 46));
    return rows;
  }
  static std::string Entry(int n, const std::string& name) {
    std::string number = std::to_string(n);
    if (number.size() < 2) number = " " + number;
    std::string s = number + ") " + name;
    s.resize(14, ' ');
    return s;
  }
  static int HighlightedRow(const Picture& p) {
    for (int r = 4; r <= 11; ++r)
      if (p.Attr(r, 37) == 0x70) return r;
    return 0;
  }
  listmill_test::ScratchDir dir_;
  MessageClock messageClock_;
};

TEST_F(ConfigScreenTest, WithoutListmillDatTheListIsEmptyAndTheFileIsCreated) {
  Keys({kUp, kDown, kEnter, kDel, kF10});
  editor::ConfigScreen();
  EXPECT_TRUE(PathExists("LISTMILL.DAT"));
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), "");
  const Picture& p = Waits()[0];
  EXPECT_EQ(p.Row(7, 37, 42), "Empty!");
  EXPECT_EQ(p.Attr(7, 37), 0x1C);
  // The screen: the backdrop, the title, the box of 18 x 10 at column 31,
  // row 3, the key help.
  EXPECT_EQ(p.Row(1, 29, 50), "Listmill Configuration");
  EXPECT_EQ(p.Attr(1, 29), 0x70);
  EXPECT_EQ(uint8_t(p.cells[1][0].ch), 0xB1);
  EXPECT_EQ(p.Attr(2, 1), 0x07);
  EXPECT_EQ(uint8_t(p.cells[2][30].ch), 0xD5);
  EXPECT_EQ(uint8_t(p.cells[11][47].ch), 0xBE);
  EXPECT_EQ(p.Attr(3, 31), 0x1A);
  EXPECT_EQ(p.Attr(13, 33), 0x08) << "the shadow";
  EXPECT_EQ(p.Row(25, 1, 61), "  F1 Help  ENTER Edit Rec  INS Add Rec  DEL Del Rec  ESC Exit");
  EXPECT_EQ(p.Attr(25, 3), 0x74);
  EXPECT_EQ(p.Attr(25, 5), 0x70);
  for (const Picture& w : Waits()) EXPECT_EQ(w.Row(7, 37, 42), "Empty!") << "nothing moves";
  EXPECT_EQ(tui::SavedScreenCount, 1) << "Enter and Del on the empty list do nothing";
  // On leaving: the screen cleared in light grey, the normal cursor.
  EXPECT_EQ(Row(12), std::string(80, ' '));
  EXPECT_EQ(Attr(12, 1), 0x07);
  EXPECT_EQ(platform::Cursor().startLine, 12);
}

TEST_F(ConfigScreenTest, TwelveTypesScrollEightAtATime) {
  std::vector<DirType> types;
  for (int i = 1; i <= 12; ++i) types.push_back(Named("TYPE" + std::to_string(i)));
  WriteTypes(types);
  std::string before = ReadFileBytes("LISTMILL.DAT");
  for (int i = 0; i < 8; ++i) Script().push_back(kDown);
  for (int i = 0; i < 8; ++i) Script().push_back(kUp);
  Keys({kEsc});
  editor::ConfigScreen();
  const Picture& first = Waits()[0];
  EXPECT_EQ(ListRows(first)[0], Entry(1, "TYPE1"));
  EXPECT_EQ(ListRows(first)[7], Entry(8, "TYPE8"));
  EXPECT_EQ(first.Attr(4, 33), 0x1E);
  EXPECT_EQ(first.Attr(4, 37), 0x70) << "entry 1 highlighted";
  EXPECT_EQ(first.Attr(5, 37), 0x1F);
  // Down from entry 8 (row 11) shows entries 2 to 9, the bar on 9 at row 11.
  const Picture& nine = Waits()[8];
  EXPECT_EQ(ListRows(nine)[0], Entry(2, "TYPE2"));
  EXPECT_EQ(ListRows(nine)[7], Entry(9, "TYPE9"));
  EXPECT_EQ(HighlightedRow(nine), 11);
  // Up from entry 2 at row 4 shows entries 1 to 8.
  const Picture& back = Waits()[15];
  EXPECT_EQ(ListRows(back)[0], Entry(2, "TYPE2"));
  EXPECT_EQ(HighlightedRow(back), 4);
  const Picture& one = Waits()[16];
  EXPECT_EQ(ListRows(one)[0], Entry(1, "TYPE1"));
  EXPECT_EQ(ListRows(one)[7], Entry(8, "TYPE8"));
  EXPECT_EQ(HighlightedRow(one), 4);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), before) << "leaving writes nothing";
}

TEST_F(ConfigScreenTest, AddingATypeToTheEmptyList) {
  Keys({kIns});
  Type("NOSUCH.DIR");
  Keys({kEnter});
  Type("SAMPLE.DIR");
  Keys({kEnter, kEnter});  // an empty name is asked for again
  Type("pcb");
  Keys({kEnter, kF10, kEsc});
  editor::ConfigScreen();
  ASSERT_EQ(Records().size(), 1u);
  DirType t;
  doorfiles::DecodeDirType(reinterpret_cast<const uint8_t*>(Records()[0].data()), &t);
  EXPECT_EQ(t.name.str(), "PCB") << "the name in capitals";
  EXPECT_EQ(t.file().start, 1);
  EXPECT_EQ(t.file().width, 12);
  EXPECT_EQ(t.size().width, 0);
  EXPECT_EQ(t.sampleLines[0].str(), "SAMPLE1.ZIP   1234  01-02-94  text");
  EXPECT_EQ(t.sampleLines[5].str(), "SAMPLE6.ZIP   1234  01-02-94  text");
  EXPECT_TRUE(Shown("File not found!"));
  // The prompts: a box of 60 x 3 from column 10, row 12.
  const Picture& prompt = Waits()[1];
  EXPECT_EQ(uint8_t(prompt.cells[11][9].ch), 0xD5);
  EXPECT_EQ(prompt.Attr(12, 10), 0x3E);
  EXPECT_EQ(prompt.Row(13, 12, 33), "Enter Text File Name: ");
  EXPECT_EQ(prompt.Attr(13, 12), 0x30);
  EXPECT_EQ(prompt.cursor.col, 34);
  bool sawNamePrompt = false;
  for (const Picture& w : Waits())
    if (w.Row(13, 12, 40) == "Enter Name To Identify With: ") {
      sawNamePrompt = true;
      EXPECT_EQ(w.cursor.col >= 41 && w.cursor.col <= 50, true);
    }
  EXPECT_TRUE(sawNamePrompt);
  const Picture& last = Waits().back();
  EXPECT_EQ(ListRows(last)[0], Entry(1, "PCB"));
  EXPECT_EQ(HighlightedRow(last), 4) << "entry 1 highlighted on row 4";
}

TEST_F(ConfigScreenTest, AddingToAListOfThreeKeepsTheHighlight) {
  WriteTypes({Named("ONE"), Named("TWO"), Named("THREE")});
  Keys({kDown, kIns});
  Type("SAMPLE.DIR");
  Keys({kEnter});
  Type("FOUR");
  Keys({kEnter, kF10, kEsc});
  editor::ConfigScreen();
  EXPECT_EQ(Names(), (std::vector<std::string>{"ONE", "TWO", "THREE", "FOUR"}));
  const Picture& last = Waits().back();
  EXPECT_EQ(ListRows(last)[3], Entry(4, "FOUR"));
  EXPECT_EQ(HighlightedRow(last), 5) << "entry 2 stays highlighted";
}

TEST_F(ConfigScreenTest, EscInEachPromptAndInTheEditorLeavesTheFileAsItWas) {
  WriteTypes(Five());
  const std::string before = ReadFileBytes("LISTMILL.DAT");
  const std::vector<std::vector<Key>> runs = {
      {kIns, kEsc, kEsc},
      {kIns, Char('S'), Char('A'), Char('M'), Char('P'), Char('L'), Char('E'), Char('.'), Char('D'),
       Char('I'), Char('R'), kEnter, Char('x'), kEsc, kEsc},
      {kIns, Char('S'), Char('A'), Char('M'), Char('P'), Char('L'), Char('E'), Char('.'), Char('D'),
       Char('I'), Char('R'), kEnter, Char('x'), kEnter, kRight, kEsc, kEsc},
      {kDown, kEnter, kRight, kRight, kEsc, kEsc},
      {kDown, kDel, Char('N'), kDel, kEsc, kF10},
  };
  for (const auto& keys : runs) {
    Script().clear();
    Waits().clear();
    for (Key k : keys) Script().push_back(k);
    editor::ConfigScreen();
    EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), before);
    EXPECT_TRUE(Script().empty()) << "every key was read";
    const Picture& last = Waits().back();
    EXPECT_EQ(ListRows(last)[4], Entry(5, "ECHO")) << "the count is as it was";
    EXPECT_EQ(ListRows(last)[5], std::string(14, ' '));
  }
}

TEST_F(ConfigScreenTest, EditingATypeRewritesItsRecordInPlace) {
  WriteTypes(Five());
  const std::vector<std::string> before = Records();
  Keys({kDown, kDown, kEnter, kRight, kF10, kEsc});
  editor::ConfigScreen();
  const std::vector<std::string> after = Records();
  ASSERT_EQ(after.size(), 5u);
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(after[i], before[i]) << i;
  DirType t;
  doorfiles::DecodeDirType(reinterpret_cast<const uint8_t*>(after[2].data()), &t);
  EXPECT_EQ(t.name.str(), "CHARLIE");
  EXPECT_EQ(t.file().start, 2) << "the File arrow moved one column";
  EXPECT_EQ(t.sampleLines[0].str(), "line of CHARLIE") << "the stored lines stay";
  EXPECT_EQ(HighlightedRow(Waits().back()), 6);
}

TEST_F(ConfigScreenTest, DeletingRenumbersTheTypesBehind) {
  struct Case { int downs; std::vector<std::string> names; int highlighted; } cases[] = {
      {2, {"ALPHA", "BRAVO", "DELTA", "ECHO"}, 6},   // entry 3 of 5
      {4, {"ALPHA", "BRAVO", "CHARLIE", "DELTA"}, 7},  // entry 5 of 5: entry 4 on row 7
      {0, {"BRAVO", "CHARLIE", "DELTA", "ECHO"}, 4},
  };
  for (const Case& c : cases) {
    WriteTypes(Five());
    Script().clear();
    Waits().clear();
    for (int i = 0; i < c.downs; ++i) Script().push_back(kDown);
    Keys({kDel, Char('y'), kEsc});
    editor::ConfigScreen();
    EXPECT_EQ(Names(), c.names);
    EXPECT_FALSE(PathExists("LISTMILL.OLD"));
    const Picture& question = Waits()[c.downs + 1];
    EXPECT_NE(question.Row(13).find("Delete \"" + NameOf(Encoded(Five()[c.downs])) + "\" ?"),
              std::string::npos);
    const Picture& last = Waits().back();
    EXPECT_EQ(HighlightedRow(last), c.highlighted);
    EXPECT_EQ(ListRows(last)[2], Entry(3, c.names[2])) << "renumbered";
    EXPECT_EQ(ListRows(last)[4], std::string(14, ' '));
  }
}

TEST_F(ConfigScreenTest, DeletingTheOnlyTypeLeavesAnEmptyFileAndTheNextIsAddedOnRow4) {
  WriteTypes({Named("ONLY")});
  Keys({kDel, Char('Y'), kIns});
  Type("SAMPLE.DIR");
  Keys({kEnter});
  Type("NEXT");
  Keys({kEnter, kF10, kEsc});
  editor::ConfigScreen();
  EXPECT_EQ(Names(), std::vector<std::string>{"NEXT"});
  EXPECT_EQ(Waits()[2].Row(7, 37, 42), "Empty!");
  EXPECT_EQ(ListRows(Waits().back())[0], Entry(1, "NEXT"));
  EXPECT_EQ(HighlightedRow(Waits().back()), 4);
}

TEST_F(ConfigScreenTest, F10LeavesLikeEscAndF1ShowsTheHelp) {
  WriteTypes(Five());
  driver::HelpFileName = "KORVANE.HLP";
  WriteFileBytes("KORVANE.HLP", HelpFile({{2, "LISTMILL HELP", "help\r"}}));
  Keys({kF1, kEsc, kF10, kDown});
  editor::ConfigScreen();
  EXPECT_EQ(Script().size(), 1u) << "F10 ended the screen";
  EXPECT_EQ(Waits()[1].Row(3, 33, 47), " LISTMILL HELP ");
  EXPECT_EQ(Waits()[2].Row(25, 1, 20), "  F1 Help  ENTER Edi");
  EXPECT_EQ(HighlightedRow(Waits()[2]), 4);
}

TEST_F(ConfigScreenTest, AFileOf255TypesTakesNoMore) {
  std::vector<DirType> types(255, Named("FULL"));
  WriteTypes(types);
  const std::string before = ReadFileBytes("LISTMILL.DAT");
  Keys({kIns, kEsc});
  editor::ConfigScreen();
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), before);
  EXPECT_TRUE(Shown("LISTMILL.DAT holds 255 types: no more can be added"));
}

TEST_F(ConfigScreenTest, ALeftOverListmillOldIsPutBack) {
  // A delete cut off after two records of the new file: LISTMILL.DAT is
  // short, LISTMILL.OLD holds every type.
  WriteTypes(Five());
  std::rename("LISTMILL.DAT", "LISTMILL.OLD");
  WriteTypes({Named("ALPHA"), Named("BRAVO")});
  Keys({kEsc});
  editor::ConfigScreen();
  EXPECT_EQ(Names(), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));
  EXPECT_FALSE(PathExists("LISTMILL.OLD"));
  EXPECT_TRUE(Shown("A delete was cut off: LISTMILL.OLD is put back as LISTMILL.DAT"));
  EXPECT_EQ(ListRows(Waits()[0])[4], Entry(5, "ECHO"));
}

// Keys that cut off a delete of another CONFIG behind the screen's back
// just before Del is pressed.
int g_step = 0;
Key CutOffThenDel() {
  Waits().push_back(TakePicture());
  switch (g_step++) {
    case 0:
      std::rename("LISTMILL.DAT", "LISTMILL.OLD");
      WriteTypes({Named("ALPHA")});
      return kDel;
    case 1: return Char('Y');
    default: return kEsc;
  }
}

TEST_F(ConfigScreenTest, AListmillOldFoundWhenADelStartsIsPutBackAndNothingIsDeleted) {
  WriteTypes(Five());
  g_step = 0;
  platform::SetKeySource(CutOffThenDel);
  editor::ConfigScreen();
  EXPECT_EQ(Names(), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));
  EXPECT_FALSE(PathExists("LISTMILL.OLD"));
  EXPECT_TRUE(Shown("A delete was cut off: LISTMILL.OLD is put back as LISTMILL.DAT"));
  for (const Picture& w : Waits()) EXPECT_EQ(w.Row(13).find("Delete \""), std::string::npos);
}

// Failures and crashes at every write of add, edit and delete: LISTMILL.DAT
// (after a cut-off delete is put back at the next start) holds every type
// that was not being changed.
TEST_F(ConfigScreenTest, AFailureOrCrashAtAnyWriteLosesNoOtherType) {
  enum Op { kAdd, kEdit, kDelete };
  enum Mode { kFail, kShort, kCrash };
  for (Op op : {kAdd, kEdit, kDelete}) {
    for (Mode mode : {kFail, kShort, kCrash}) {
      for (int n = 1; n <= 5; ++n) {
        WriteTypes(Five());
        const std::vector<std::string> before = Records();
        listmill_test::ChildResult r = listmill_test::RunInChild([&]() {
          platform::ScopedFaultEnv fault;
          if (mode == kFail) fault->FailNth(platform::FaultOp::kWrite, n, 29);
          if (mode == kShort) fault->ShortWriteNth(n, 100);
          if (mode == kCrash) fault->CrashAfterWrites(n - 1);
          Script().clear();
          if (op == kAdd) {
            Keys({kIns});
            Type("SAMPLE.DIR");
            Keys({kEnter});
            Type("NEW");
            Keys({kEnter, kF10, kEsc});
          } else if (op == kEdit) {
            Keys({kDown, kDown, kEnter, kRight, kF10, kEsc});
          } else {
            Keys({kDown, kDown, kDel, Char('Y'), kEsc});
          }
          editor::ConfigScreen();
          return 0;
        });
        const std::string what = std::string(op == kAdd ? "add" : op == kEdit ? "edit" : "delete") +
                                 (mode == kFail ? " failing" : mode == kShort ? " short" : " crashing") +
                                 " at write " + std::to_string(n);
        ASSERT_TRUE(r.exited) << what;
        const int writes = op == kDelete ? 4 : 1;
        if (mode == kFail && n <= writes) {
          EXPECT_NE(r.code, 0) << what << ": the run-time error";
        }
        // The next start puts back what a cut-off delete left.
        editor::RestoreCutOffDelete();
        std::vector<std::string> after = Records();
        for (int i = 0; i < 5; ++i) {
          if (i == 2 && op != kAdd) continue;  // CHARLIE was being changed
          bool found = false;
          for (const std::string& a : after) found = found || a == before[static_cast<size_t>(i)];
          EXPECT_TRUE(found) << what << ": " << NameOf(before[static_cast<size_t>(i)]) << " lost";
        }
        if (op == kDelete) {
          std::vector<std::string> names;
          for (const std::string& a : after) names.push_back(NameOf(a));
          EXPECT_TRUE(names == (std::vector<std::string>{"ALPHA", "BRAVO", "DELTA", "ECHO"}) ||
                      names == (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}))
              << what;
        }
        EXPECT_FALSE(PathExists("LISTMILL.OLD")) << what;
      }
    }
  }
}

}  // namespace
