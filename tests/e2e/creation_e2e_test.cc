// Two built listmill processes started at the same moment on a directory
// without a catalogue, in every network mode: one creation wins, the other
// run uses that catalogue or is refused, and there is one sound catalogue
// with every entry either run reported.
#include <gtest/gtest.h>

#include "base/exit_codes.h"
#include "e2e/e2e_support.h"

namespace {

using e2e::CountOf;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

std::string Listing(const std::string& prefix, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += e2e::PcbLine(prefix + std::to_string(i) + ".ZIP", 100 + i, "07-05-94", "entry") + "\r\n";
  return s;
}

class CreationE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    e2e::WriteDirTypes(Path("LISTMILL.DAT"), {e2e::PcBoard()});
    WriteFileBytes(Path("a.dir"), Listing("A", 30));
    WriteFileBytes(Path("b.dir"), Listing("B", 30));
  }
  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }
  listmill_test::ScratchDir dir_;
};

TEST_F(CreationE2eTest, TwoRunsStartedAtOnceLeaveOneCatalogue) {
  for (uint8_t mode : {0, 1, 2}) {
    WriteFileBytes(Path("KORBILD.DAT"), e2e::DoorConfig(mode));
    int both = 0;
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", round " + std::to_string(round));
      for (const char* f : {"KOR.DAT", "KOR.IX", "KOR.DIA", "KO$.LCK"})
        std::remove(Path(f).c_str());
      e2e::Process a = e2e::Start(dir_.path(), e2e::Listmill(), {"a.dir", "1", "1"});
      e2e::Process b = e2e::Start(dir_.path(), e2e::Listmill(), {"b.dir", "1", "2"});
      e2e::Result ra = e2e::Wait(a), rb = e2e::Wait(b);
      // Each one stores its listing or is refused as busy.
      for (const e2e::Result* r : {&ra, &rb})
        EXPECT_TRUE(r->code == 0 || r->code == base::kExitCatalogueBusy) << r->code << r->out;
      int stored = 0;
      for (const e2e::Result* r : {&ra, &rb}) {
        const int added = CountOf(r->out, ": Added");
        EXPECT_TRUE(added == 30 || added == 0) << r->out;
        if (added == 0) {
          const bool refused =
              r->out.find("Unable to open file block.") != std::string::npos ||
              r->out.find("File Block Still Locked After 20 trys.") != std::string::npos ||
              r->out.find("Another LISTMILL is working on") != std::string::npos;
          EXPECT_TRUE(refused) << r->out;
        }
        stored += added;
      }
      EXPECT_GE(stored, 30) << ra.out << rb.out;
      if (stored == 60) ++both;
      for (const char* f : {"KO$.DAT", "KO$.IX", "KO$.DIA"}) EXPECT_FALSE(PathExists(Path(f)));
      std::vector<std::string> args = {"--check"};
      if (mode != 0) args = {"--station", "7", "--check"};
      auto c = e2e::Run(dir_.path(), e2e::Korlist(), args);
      EXPECT_EQ(c.code, 0) << c.out;
      EXPECT_NE(c.out.find("no problems found (" + std::to_string(stored) + " entries)"),
                std::string::npos)
          << c.out;
    }
    std::printf("two listmill processes at once, mode %d: both stored in %d of 5 rounds\n",
                mode, both);
  }
}

}  // namespace
