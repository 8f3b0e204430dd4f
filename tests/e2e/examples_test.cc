// The bundled example: examples/LISTMILL.DAT holds one directory type, the
// PCBoard layout of examples/pcboard.dir, encoded by the program's own
// encoder. Run with LISTMILL_WRITE_EXAMPLES=1 to write the file again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "e2e/e2e_support.h"
#include "tools/korhelp/helpfile.h"

namespace {

std::string ExampleTypes() {
  doorfiles::DirType t = e2e::PcBoard();
  std::istringstream listing(test_support::ReadFileBytes(LISTMILL_SOURCE_DIR "/examples/pcboard.dir"));
  std::string line;
  for (int i = 0; i < doorfiles::kSampleLineCount && std::getline(listing, line); ++i) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    t.sampleLines[i] = base::CutTo(line, 80);
  }
  uint8_t rec[doorfiles::kDirTypeSize];
  doorfiles::EncodeDirType(t, rec);
  return std::string(reinterpret_cast<char*>(rec), sizeof rec);
}

TEST(Examples, ListmillDatHoldsThePcboardTypeOfTheExampleListing) {
  const std::string path = LISTMILL_SOURCE_DIR "/examples/LISTMILL.DAT";
  const char* write = std::getenv("LISTMILL_WRITE_EXAMPLES");
  if (write && std::string(write) == "1") test_support::WriteFileBytes(path, ExampleTypes());
  EXPECT_EQ(test_support::ReadFileBytes(path), ExampleTypes());
}

TEST(Examples, TheExampleListingImportsAndChecksClean) {
  listmill_test::ScratchDir dir;
  test_support::WriteFileBytes(dir.path() + "/LISTMILL.DAT",
                           test_support::ReadFileBytes(LISTMILL_SOURCE_DIR "/examples/LISTMILL.DAT"));
  auto r = e2e::Run(dir.path(), e2e::Listmill(),
                    {LISTMILL_SOURCE_DIR "/examples/pcboard.dir", "1", "1"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(e2e::CountOf(r.out, ": Added\n"), 12) << r.out;
  auto c = e2e::Run(dir.path(), e2e::Korlist(), {"--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find("(12 entries)"), std::string::npos) << c.out;
}

// examples/KORVANE.HLP is the help file that the help tool builds from
// examples/listmill_help.txt (this program's topics, number 2). Run with
// LISTMILL_WRITE_EXAMPLES=1 to build it again.
TEST(Examples, TheExampleHelpFileHoldsTheShippedHelpSource) {
  std::vector<korhelp::Topic> topics;
  std::string error;
  ASSERT_TRUE(korhelp::ReadSource(
      test_support::ReadFileBytes(LISTMILL_SOURCE_DIR "/examples/listmill_help.txt"), 2, &topics,
      &error))
      << error;
  ASSERT_TRUE(korhelp::CheckContinuations(topics, &error)) << error;
  EXPECT_EQ(topics[0].name, "LISTMILL HELP") << "the topic CONFIG asks for";
  const std::string path = LISTMILL_SOURCE_DIR "/examples/KORVANE.HLP";
  const char* write = std::getenv("LISTMILL_WRITE_EXAMPLES");
  if (write && std::string(write) == "1") test_support::WriteFileBytes(path, korhelp::Encode(topics));
  EXPECT_EQ(test_support::ReadFileBytes(path), korhelp::Encode(topics));
}

}  // namespace
