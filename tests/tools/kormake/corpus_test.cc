// The corpus of kormake's fuzz harness (fuzz/kormake.cc) replayed: every
// input gives a clean description or none.
#include <gtest/gtest.h>

#include "fuzz/kormake_input.h"
#include "support/files.h"

namespace {

TEST(KormakeCorpus, EveryInputGivesACleanDescriptionOrNone) {
  const std::string dir = LISTMILL_SOURCE_DIR "/fuzz/corpus_kormake";
  const std::vector<std::string> files = test_support::FilesIn(dir);
  ASSERT_GE(files.size(), 8u);
  for (const std::string& f : files) {
    const std::string input = test_support::ReadFileBytes(f);
    EXPECT_TRUE(fuzz_input::KormakeOne(reinterpret_cast<const uint8_t*>(input.data()), input.size()))
        << f;
  }
}

}  // namespace
