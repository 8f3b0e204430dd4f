// The corpus of the rebuild's fuzz harness (fuzz/rebuild.cc) and the seeds
// of the Fileblock harness, replayed through the rebuild: every fuzzed
// catalogue is refused or rebuilt into one that passes the full check,
// without a crash, a hang or a sanitizer report.
#include <gtest/gtest.h>

#include "fuzz/fileblock_input.h"
#include "fuzz/kor_template.h"
#include "support/kor_support.h"

namespace {

class RebuildCorpusTest : public kor_test::KorTest {};

TEST_F(RebuildCorpusTest, EveryFuzzedCatalogueIsRefusedOrRebuiltIntoOneThatChecksClean) {
  StartEngine();
  ASSERT_TRUE(fuzz_input::BuildKorTemplate("KOR")) << engine::EngineError;
  const std::string dat = fuzz_input::ReadAll("KOR.DAT"), ix = fuzz_input::ReadAll("KOR.IX");
  std::vector<std::string> corpus = test_support::FilesIn(LISTMILL_SOURCE_DIR "/fuzz/corpus_rebuild");
  ASSERT_GE(corpus.size(), 50u);
  for (const std::string& seed : test_support::FilesIn(LISTMILL_SOURCE_DIR "/fuzz/corpus_fileblock"))
    corpus.push_back(seed);
  int outcomes[5] = {};
  for (const std::string& file : corpus) {
    SCOPED_TRACE(file);
    const std::string input = fuzz_input::ReadAll(file);
    fuzz_input::Files files;
    if (!fuzz_input::Apply(reinterpret_cast<const uint8_t*>(input.data()), input.size(), dat, ix,
                           &files))
      continue;
    if ((files.flags & 16) && files.dat.size() > 20) files.dat[20] = 1;
    fuzz_input::Write("KOR", files);
    std::vector<std::string> problems;
    tools::RebuildOutcome outcome = tools::RebuildOutcome::kFailed;
    EXPECT_TRUE(fuzz_input::RebuildAndCheck("KOR", &problems, &outcome))
        << kor_test::Joined(problems);
    ++outcomes[static_cast<int>(outcome)];
  }
  std::printf("[   INFO   ] %zu fuzzed catalogues: %d rebuilt and checked clean, %d without "
              "KOR.DAT, %d in use, %d of another shape, %d failed (left marked modified)\n",
              corpus.size(), outcomes[0], outcomes[1], outcomes[2], outcomes[3], outcomes[4]);
  EXPECT_GT(outcomes[0], static_cast<int>(corpus.size() / 2));
}

}  // namespace
