#include "doorfiles/keys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "doorfiles/entry.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(KeyPacking, NameKeyFoldsCase) {
  std::string expect = Bytes({0x84, 0xED, 0x38, 0xD0, 0, 0, 0, 0, 0});
  EXPECT_EQ(doorfiles::NameKey("A.TXT").str(), expect);
  EXPECT_EQ(doorfiles::NameKey("a.txt").str(), expect);
  EXPECT_EQ(doorfiles::NameKey("A.TXT").size(), 9u);
}

TEST(KeyPacking, PackedNamesSortLikeNames) {
  std::string ab = doorfiles::NameKey("AB").str();
  std::string abx = doorfiles::NameKey("AB!").str();
  std::string abc = doorfiles::NameKey("ABC").str();
  EXPECT_EQ(ab.substr(0, 3), Bytes({0x86, 0x20, 0x00}));
  EXPECT_EQ(abx.substr(0, 3), Bytes({0x86, 0x20, 0x40}));
  EXPECT_EQ(abc.substr(0, 3), Bytes({0x86, 0x28, 0xC0}));
  EXPECT_LT(ab, abx);
  EXPECT_LT(abx, abc);
  // Every pair of 12-character names of the alphabet compares like the
  // upper-cased names (codes of characters outside it are 0, the lowest).
  const std::string names[] = {"2ALL.ZIP", "2all.arj", "ZZZ", "A_B", "A@B", "A.B",
                               "~X", "X~", "X", "XA", "[]", "09.Z"};
  for (const auto& a : names) {
    for (const auto& b : names) {
      std::string ua, ub;
      for (char c : a) ua.push_back(static_cast<char>(doorfiles::Code6(static_cast<uint8_t>(c))));
      for (char c : b) ub.push_back(static_cast<char>(doorfiles::Code6(static_cast<uint8_t>(c))));
      ua.resize(12, '\0');
      ub.resize(12, '\0');
      EXPECT_EQ(ua < ub, doorfiles::NameKey(a).str() < doorfiles::NameKey(b).str()) << a << " " << b;
    }
  }
}

TEST(KeyPacking, CharactersOutsideTheAlphabetPackAsZero) {
  EXPECT_EQ(doorfiles::NameKey("A~B").str(), doorfiles::NameKey(std::string("A\0B", 3)).str());
  for (int c : {0x00, 0x1F, 0x20, 0x60, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0xFF})
    EXPECT_EQ(doorfiles::Code6(static_cast<uint8_t>(c)), 0) << c;
  EXPECT_EQ(doorfiles::Code6('!'), 1);
  EXPECT_EQ(doorfiles::Code6('_'), 63);
  EXPECT_EQ(doorfiles::Code6('a'), 33);
  EXPECT_EQ(doorfiles::Code6('z'), 58);
}

TEST(KeyPacking, PackPrintable6Lengths) {
  EXPECT_EQ(doorfiles::PackPrintable6("ABCDEFGHIJKLM", 9),
            doorfiles::PackPrintable6("ABCDEFGHIJKL", 9));
  EXPECT_EQ(doorfiles::PackPrintable6("", 4), std::string(4, '\0'));
  EXPECT_EQ(doorfiles::PackPrintable6("ABC", 0), "");
  // A partial last byte keeps its bits at the top: "A" is 100001.
  EXPECT_EQ(doorfiles::PackPrintable6("A", 2), Bytes({0x84, 0x00}));
  // Bits that do not fit are dropped: one byte holds 8 of "AB"'s 12 bits.
  EXPECT_EQ(doorfiles::PackPrintable6("AB", 1), Bytes({0x86}));
}

TEST(Keys, AreaAndAreaNameKeys) {
  EXPECT_EQ(doorfiles::AreaKey(258).str(), Bytes({0x01, 0x02}));
  doorfiles::Key k = doorfiles::AreaNameKey(5, "A.TXT");
  ASSERT_EQ(k.size(), 11u);
  EXPECT_EQ(k.str().substr(0, 2), Bytes({0x00, 0x05}));
  EXPECT_EQ(k.str().substr(2), doorfiles::NameKey("A.TXT").str());
  // The name is cut to 12 characters first.
  EXPECT_EQ(doorfiles::AreaNameKey(1, "ABCDEFGH.ZIPX").str(),
            doorfiles::AreaNameKey(1, "ABCDEFGH.ZIP").str());
  // Entries sort by area, then by name.
  EXPECT_LT(doorfiles::AreaNameKey(1, "ZZZ.ZIP").str(), doorfiles::AreaNameKey(2, "AAA.ZIP").str());
  EXPECT_LT(doorfiles::AreaNameKey(256, "A").str(), doorfiles::AreaNameKey(257, "A").str());
}

TEST(FileEntry, FieldsAreLittleEndianAtTheirOffsets) {
  doorfiles::FileEntry e;
  doorfiles::SetEntryName(&e, "README.TXT");
  doorfiles::SetEntrySize(&e, 0x01020304);
  doorfiles::SetEntryDate(&e, -2);
  doorfiles::SetEntryArea(&e, 0xABCD);
  doorfiles::SetEntryLines(&e, 2);
  doorfiles::SetDescriptionLine(&e, 1, "first");
  doorfiles::SetDescriptionLine(&e, 2, std::string(50, 'd'));
  const uint8_t* b = e.bytes;
  EXPECT_EQ(b[4], 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 5), 10), "README.TXT");
  EXPECT_EQ(b[17], 0x04);
  EXPECT_EQ(b[20], 0x01);
  EXPECT_EQ(b[21], 0xFE);
  EXPECT_EQ(b[24], 0xFF);
  EXPECT_EQ(b[25], 0xCD);
  EXPECT_EQ(b[26], 0xAB);
  EXPECT_EQ(b[29], 2);
  EXPECT_EQ(b[30], 5);
  EXPECT_EQ(b[71], 40);  // cut to 40
  EXPECT_EQ(doorfiles::EntrySize(e), 0x01020304);
  EXPECT_EQ(doorfiles::EntryDate(e), -2);
  EXPECT_EQ(doorfiles::EntryArea(e), 0xABCD);
  EXPECT_EQ(doorfiles::DescriptionLine(e, 2), std::string(40, 'd'));
  EXPECT_EQ(doorfiles::DescriptionLine(e, 11), "");
  for (int i : {0, 1, 2, 3, 27, 28}) EXPECT_EQ(b[i], 0) << i;
}

TEST(FileEntry, RecordLength) {
  doorfiles::FileEntry e;
  struct Case {
    uint8_t lines;
    uint16_t length;
  } cases[] = {{2, 112}, {3, 153}, {10, 440}, {0, 30}, {1, 71}, {11, 440}, {255, 440}};
  for (const Case& c : cases) {
    doorfiles::SetEntryLines(&e, c.lines);
    EXPECT_EQ(doorfiles::RecordLength(e), c.length) << int(c.lines);
  }
}

TEST(FileEntry, OverlongLengthBytesReadInsideTheirFields) {
  doorfiles::FileEntry e;
  std::memset(e.bytes, 0xFF, sizeof e.bytes);
  EXPECT_EQ(doorfiles::EntryName(e).size(), 12u);
  EXPECT_EQ(doorfiles::DescriptionLine(e, 10).size(), 40u);
}

}  // namespace
