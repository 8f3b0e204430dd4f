// Helpers for tests on real KOR catalogues in a scratch directory: the
// engine started on a manual clock, catalogues built entry by entry, listings
// and directory types written by the test, and imports run in a child
// process the way the program runs them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbaccess/dbaccess.h"
#include "doorfiles/database.h"
#include "doorfiles/dirtype.h"
#include "doorfiles/door_state.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/test_support.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "engine/core/internal.h"
#include "engine/storage/engine.h"
#include "import/import_run.h"
#include "import/parser.h"
#include "platform/platform.h"
#include "support/fault_env.h"
#include "support/manual_clock.h"
#include "tools/catalogue.h"

namespace kor_test {

using listmill_test::ChildResult;
using listmill_test::RunInChild;

// Every file of a catalogue and of its creation under temporary names.
inline const char* const kCatalogueFileNames[] = {"KOR.DAT", "KOR.IX", "KOR.DIA", "KO$.DAT",
                                                  "KO$.IX",  "KO$.DIA", "KO$.LCK"};

// A scratch working directory, a manual clock and a clean program state.
class KorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    prevClock_ = platform::SetClock(&clock_);
    engine::EngineStartup();
    dbaccess::InitDbAccess();
    driver::ResetRunState();
    import::ResetParser();
    doorfiles::Kor = nullptr;
  }
  void TearDown() override {
    engine::EngineExit();
    engine::StatusReset();
    platform::SetClock(prevClock_);
  }
  void StartEngine() {
    engine::StationNumber = 50;
    engine::EngineInit(0, 0x40000000);
    engine::VarBufferAlloc(512);
  }

  listmill_test::ScratchDir dir_;
  platform::ManualClock clock_;
  platform::Clock* prevClock_ = nullptr;
};

inline doorfiles::FileEntry MakeEntry(uint16_t area, const std::string& name, int32_t size,
                                      int32_t date, const std::vector<std::string>& lines) {
  doorfiles::FileEntry e;
  doorfiles::SetEntryName(&e, name);
  doorfiles::SetEntrySize(&e, size);
  doorfiles::SetEntryDate(&e, date);
  doorfiles::SetEntryArea(&e, area);
  uint8_t n = static_cast<uint8_t>(lines.size() < 2 ? 2 : lines.size());
  doorfiles::SetEntryLines(&e, n);
  for (size_t i = 0; i < lines.size(); ++i)
    doorfiles::SetDescriptionLine(&e, static_cast<int>(i) + 1, lines[i]);
  return e;
}

// Adds an entry with both keys to an open catalogue; returns its record.
inline engine::RecRef AddEntry(engine::Fileblock f, const doorfiles::FileEntry& e) {
  engine::RecRef ref = 0;
  engine::VarRecordAdd(f, ref, e.bytes, doorfiles::RecordLength(e));
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  std::string name = doorfiles::EntryName(e);
  engine::KeyAdd(f, 1, ref, doorfiles::AreaNameKey(doorfiles::EntryArea(e), name));
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::KeyAdd(f, 2, ref, doorfiles::NameKey(name));
  EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  return ref;
}

inline void OpenKor(engine::Fileblock& f) {
  engine::FileblockOpen(f, engine::FileblockName("KOR"), false, false, false, false);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  ASSERT_TRUE(engine::VarBufferAlloc(f));
}

// Makes the root page of key k of KOR hold an impossible item count, as one
// flipped byte of KOR.IX does. The engine is started and ended around it.
inline void DamageRootOfKey(uint16_t k) {
  engine::EngineInit(0, 0x40000000);
  engine::Fileblock f = nullptr;
  OpenKor(f);
  const int32_t at = f->keys[k].rootPage * f->rowSize + f->keys[k].base + 1;
  engine::FileblockClose(f);
  engine::EngineExit();
  test_support::PatchFile("KOR.IX", at, "\x40");
}

// Opens KOR read-only and runs the full check; the problems are returned.
inline std::vector<std::string> CheckKor(std::vector<tools::CatalogueEntry>* entries = nullptr) {
  engine::Fileblock f = nullptr;
  int16_t code = 0;
  auto outcome = tools::OpenCatalogueForReading("KOR", f, &code);
  if (outcome != tools::OpenOutcome::kOpen)
    return {"cannot open: outcome " + std::to_string(static_cast<int>(outcome)) + " code " +
            std::to_string(code)};
  std::vector<std::string> problems;
  tools::CheckCatalogue(f, &problems);
  if (entries) tools::ReadCatalogue(f, -1, entries);
  engine::FileblockClose(f);
  return problems;
}

// The same as station 250 of network mode 2, for a catalogue that a child
// process imported into a networked door (the engine is started in that mode
// unless it already runs).
inline std::vector<std::string> CheckKorShared(
    std::vector<tools::CatalogueEntry>* entries = nullptr) {
  if (!engine::EngineInitialised) {
    engine::StationNumber = 250;
    engine::EngineInit(2, 0x40000000);
  }
  engine::Fileblock f = nullptr;
  engine::FileblockOpen(f, engine::FileblockName("KOR"), false, false, false, true);
  if (!engine::EngineOk || !engine::VarBufferAlloc(f))
    return {"cannot open: " + std::to_string(engine::EngineError)};
  std::vector<std::string> problems;
  tools::CheckCatalogue(f, &problems);
  if (entries) tools::ReadCatalogue(f, -1, entries);
  engine::FileblockClose(f);
  return problems;
}

inline std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// A directory type: File 1/12, Size 14/9, Date 24/8, Description 33/45
// (the PCBoard-style columns of the tests' listings).
inline doorfiles::DirType ListingType(bool withArea = false) {
  doorfiles::DirType t = doorfiles::NewDirType();
  t.name = "PCB";
  t.size() = {14, 9};
  t.date() = {24, 8};
  t.description() = {33, 45};
  if (withArea) t.area() = {79, 3};
  return t;
}

// One listing line in those columns.
inline std::string ListingLine(const std::string& name, int32_t size, const std::string& date,
                               const std::string& description) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%-12s %9d %-8s %s", name.c_str(), static_cast<int>(size),
                date.c_str(), description.c_str());
  return buf;
}
inline std::string Continuation(const std::string& text) {
  return std::string(30, ' ') + "| " + text;
}

// Imports a listing file into the catalogue of the current directory, in a
// child process, as the program's import mode does after its checks.
inline ChildResult ImportInChild(const std::string& listing, const doorfiles::DirType& type,
                                 uint16_t area, bool multiArea = false,
                                 platform::Env* faults = nullptr,
                                 const std::function<void()>& arm = {}) {
  return RunInChild([&] {
    platform::Env* prev = nullptr;
    if (faults) prev = platform::SetEnv(faults);
    (void)prev;
    driver::ResetRunState();
    import::ResetParser();
    doorfiles::OpenDatabase();
    doorfiles::CurrentDirType = type;
    driver::MultiArea = multiArea;
    driver::BaseArea = driver::CurrentArea = area;
    driver::TodayNumber = static_cast<uint16_t>(util::DateTextToDayNumber(util::TodayText()));
    platform::TextFile file;
    if (platform::TextOpen(&file, listing) != 0) return 99;
    if (arm) arm();
    import::ImportListing(&file);
    platform::TextClose(&file);
    doorfiles::CloseDatabase();
    engine::EngineExit();
    return 0;
  });
}

inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace kor_test
