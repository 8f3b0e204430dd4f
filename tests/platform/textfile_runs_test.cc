// Text files of random lines, line ends and Ctrl-Z bytes, with lines that
// reach across the reader's buffer, read line by line and compared with the
// lines the reading rules give byte by byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/files.h"

namespace platform {
namespace {

using Lines = std::vector<std::string>;

// The rules one byte at a time: CR LF, a lone LF or a lone CR ends a line;
// Ctrl-Z ends the file; a line keeps its first 255 characters; a last line
// without an end is still a line.
Lines ExpectedLines(const std::string& data) {
  Lines out;
  std::string cur;
  bool started = false;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '\x1A') break;
    if (c == '\r' || c == '\n') {
      out.push_back(cur);
      cur.clear();
      started = false;
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      continue;
    }
    if (cur.size() < 255) cur.push_back(c);
    started = true;
  }
  if (started) out.push_back(cur);
  return out;
}

Lines ReadLines(const std::string& path) {
  TextFile f;
  EXPECT_EQ(TextOpen(&f, path), kDosOk);
  Lines lines;
  std::string line;
  bool got = true;
  while (got) {
    EXPECT_EQ(TextReadLine(&f, &line, &got), kDosOk);
    if (got) lines.push_back(line);
  }
  EXPECT_TRUE(TextEof(&f));
  EXPECT_EQ(TextClose(&f), kDosOk);
  return lines;
}

std::string RandomText(std::mt19937& rng) {
  std::string s;
  const size_t size = rng() % 20000;
  const bool ctrlZ = rng() % 4 == 0;  // a quarter of the files hold Ctrl-Z bytes
  while (s.size() < size) {
    switch (rng() % 8) {
      case 0: s += "\r\n"; break;
      case 1: s += rng() % 2 ? '\r' : '\n'; break;
      case 2: s += std::string(200 + rng() % 5000, static_cast<char>('a' + rng() % 26)); break;
      case 3:
        if (ctrlZ && rng() % 8 == 0) s += '\x1A';
        break;
      default: {
        size_t n = rng() % 80;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>(' ' + rng() % 95);
      }
    }
  }
  return s;
}

TEST(TextFile, RandomFilesGiveTheLinesOfTheRules) {
  test_support::TempDir dir;
  std::mt19937 rng(20260);
  for (int n = 0; n < 300; ++n) {
    std::string data = RandomText(rng);
    test_support::WriteFileBytes(dir / "R.TXT", data);
    ASSERT_EQ(ReadLines(dir / "R.TXT"), ExpectedLines(data)) << "file " << n;
  }
}

}  // namespace
}  // namespace platform
