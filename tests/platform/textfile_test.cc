// Text files read line by line on real files.
#include <gtest/gtest.h>

#include <vector>

#include "support/fault_env.h"
#include "platform/platform.h"
#include "support/files.h"

namespace platform {
namespace {

using test_support::TempDir;
using test_support::WriteFileBytes;

std::vector<std::string> ReadAll(const std::string& path, bool checkEof = false) {
  TextFile f;
  EXPECT_EQ(TextOpen(&f, path), kDosOk);
  std::vector<std::string> lines;
  std::string line;
  bool got = true;
  for (int guard = 0; guard < 100000; ++guard) {
    bool eofBefore = checkEof ? TextEof(&f) : false;
    EXPECT_EQ(TextReadLine(&f, &line, &got), kDosOk);
    if (checkEof) {
      EXPECT_EQ(eofBefore, !got) << "TextEof before line " << lines.size();
    }
    if (!got) break;
    lines.push_back(line);
  }
  EXPECT_TRUE(TextEof(&f));
  EXPECT_EQ(TextClose(&f), kDosOk);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextFile, LineEndsCtrlZAndLongLines) {
  const std::string long300 = std::string(255, 'a') + std::string(45, 'b');
  struct Case { const char* what; std::string data; Lines lines; } cases[] = {
      {"empty file", "", {}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone LF", "one\ntwo\n", {"one", "two"}},
      {"lone CR", "one\rtwo\r", {"one", "two"}},
      {"mixed ends", "a\r\nb\nc\rd\n\re", {"a", "b", "c", "d", "", "e"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"last line without end", "one\r\ntwo", {"one", "two"}},
      {"only a line end", "\n", {""}},
      {"Ctrl-Z ends the file", "one\r\n\x1Atwo\r\n", {"one"}},
      {"Ctrl-Z ends a line", "one\r\ntw\x1Ao\r\n", {"one", "tw"}},
      {"Ctrl-Z first", "\x1A", {}},
      {"over 255 cut, rest skipped", long300 + "\r\nnext\r\n", {std::string(255, 'a'), "next"}},
      {"exactly 255", std::string(255, 'x') + "\n", {std::string(255, 'x')}},
      {"long last line", long300, {std::string(255, 'a')}},
      {"CP437 bytes kept", std::string("\xAE\xC4\x00\xFF\n", 5), {std::string("\xAE\xC4\x00\xFF", 4)}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "L.TXT", c.data);
    EXPECT_EQ(ReadAll(dir / "L.TXT"), c.lines) << c.what;
    EXPECT_EQ(ReadAll(dir / "L.TXT", true), c.lines) << c.what << " (with TextEof)";
  }
}

TEST(TextFile, CRLFSplitAcrossTheBuffer) {
  TempDir dir;
  std::string a(4095, 'x');  // the CR is the last byte of the first buffer
  WriteFileBytes(dir / "B.TXT", a.substr(0, 200) + "\r\n" + a.substr(0, 3893) + "\r\nz");
  Lines lines = ReadAll(dir / "B.TXT");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "z");
}

TEST(TextFile, OpenErrorsAreDosErrors) {
  TempDir dir;
  TextFile f;
  EXPECT_EQ(TextOpen(&f, dir / "MISSING.TXT"), kDosFileNotFound);
  EXPECT_TRUE(TextEof(&f));
  std::string line;
  bool got = true;
  EXPECT_EQ(TextReadLine(&f, &line, &got), kDosOk);
  EXPECT_FALSE(got);
  EXPECT_EQ(TextOpen(&f, dir / "NODIR\\X.TXT"), kDosPathNotFound);
  EXPECT_EQ(TextOpen(&f, dir.path()), kDosAccessDenied);
  EXPECT_EQ(TextClose(&f), kDosOk);
}

TEST(TextFile, NamesAreFoundWithoutRegardToCase) {
  TempDir dir;
  WriteFileBytes(dir / "Files.Txt", "x\n");
  EXPECT_EQ(ReadAll(dir / "FILES.TXT"), Lines{"x"});
}

TEST(TextFile, AFailingReadGivesItsError) {
  TempDir dir;
  WriteFileBytes(dir / "F.TXT", "one\ntwo\n");
  ScopedFaultEnv fault;
  TextFile f;
  ASSERT_EQ(TextOpen(&f, dir / "F.TXT"), kDosOk);
  fault->FailNth(FaultOp::kRead, 1, kDosNotReady);
  std::string line;
  bool got = true;
  EXPECT_EQ(TextReadLine(&f, &line, &got), kDosNotReady);
  EXPECT_FALSE(got);
  EXPECT_EQ(TextReadLine(&f, &line, &got), kDosOk);
  EXPECT_TRUE(got);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(TextClose(&f), kDosOk);
}

}  // namespace
}  // namespace platform
