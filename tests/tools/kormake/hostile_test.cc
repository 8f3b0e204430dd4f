// Archives and images from outside: each damaged or hostile one ends with
// its one line on standard error and no description, within its bounds;
// ARJ and ARC through the installed extractors; a broken image ends the run.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/host.h"
#include "tools/kormake/archives.h"
#include "tools/kormake/kormake_support.h"

namespace {

using kormake_test::Member;
using kormake_test::WriteArchive;
using kormake_test::WriteFile;
using test_support::ReadFileBytes;

const char kDiz[] = "A good description\r\n";

TEST(KormakeHostile, EachHostileArchiveGivesItsLineAndNoDescription) {
  test_support::TempDir dir("kormake");
  const std::string cd = dir / "cd";
  mkdir(cd.c_str(), 0755);
  ASSERT_TRUE(WriteArchive(cd + "/DOTDOT.ZIP", ARCHIVE_FORMAT_ZIP,
                           {{"FILE_ID.DIZ", kDiz}, {"../../etc/evil", "x"}}));
  ASSERT_TRUE(WriteArchive(cd + "/ABSOLUTE.ZIP", ARCHIVE_FORMAT_ZIP,
                           {{"/etc/evil", "x"}, {"FILE_ID.DIZ", kDiz}}));
  // 8 MB of zeros: a few kilobytes packed.
  ASSERT_TRUE(WriteArchive(cd + "/HUGEDIZ.ZIP", ARCHIVE_FORMAT_ZIP,
                           {{"FILE_ID.DIZ", std::string(8 << 20, '\0')}}));
  ASSERT_TRUE(WriteArchive(cd + "/HUGEDIZ.7Z", ARCHIVE_FORMAT_7ZIP,
                           {{"FILE_ID.DIZ", std::string(8 << 20, ' ')}}));
  std::vector<Member> many(10001, Member{"", "m"});
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "F" + std::to_string(i);
  many.push_back({"FILE_ID.DIZ", kDiz});
  ASSERT_TRUE(WriteArchive(cd + "/MANY.ZIP", ARCHIVE_FORMAT_ZIP, many));
  ASSERT_TRUE(WriteArchive(cd + "/GOOD.ZIP", ARCHIVE_FORMAT_ZIP, {{"file_id.diz", kDiz}}));
  std::string good = ReadFileBytes(cd + "/GOOD.ZIP");
  WriteFile(cd + "/CUT.ZIP", good.substr(0, good.size() / 2));
  std::string flipped = good;
  for (std::size_t i = 30; i < 60 && i < flipped.size(); ++i) flipped[i] = static_cast<char>(~flipped[i]);
  WriteFile(cd + "/FLIPPED.ZIP", flipped);
  WriteFile(cd + "/EMPTY.ZIP", "");
  WriteFile(cd + "/OLD.ZOO", "ZOO 2.10 Archive.\x1a");

  const auto start = std::chrono::steady_clock::now();
  e2e::Result r = e2e::Run(dir.path(), kormake_test::Kormake(), {cd, "--out", "CD.LST"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_LT(seconds, 60.0);
  struct Case { const char* name; const char* line; } cases[] = {
      {"DOTDOT.ZIP", "no description, holds the path \"../../etc/evil\", which leads outside it"},
      {"ABSOLUTE.ZIP", "no description, holds the path \"/etc/evil\", which leads outside it"},
      {"HUGEDIZ.ZIP", "no description, FILE_ID.DIZ of 8388608 bytes (more than 16384)"},
      {"HUGEDIZ.7Z", "no description, FILE_ID.DIZ of 8388608 bytes (more than 16384)"},
      {"MANY.ZIP", "no description, holds more than 10000 entries"},
      {"CUT.ZIP", "no description, FILE_ID.DIZ cannot be read (Truncated"},
      {"FLIPPED.ZIP", "no description, "},
      {"EMPTY.ZIP", "no description, "},
      {"OLD.ZOO", "no description, a ZOO archive, which nothing here reads"},
  };
  const std::string listing = ReadFileBytes(dir / "CD.LST");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(r.out.find(cd + "/" + c.name + ": " + c.line), std::string::npos) << r.out;
    const std::size_t at = listing.find(c.name);
    ASSERT_NE(at, std::string::npos) << listing;
    EXPECT_EQ(listing.substr(at + 32, 2), "\r\n") << "no description: " << listing.substr(at, 80);
  }
  EXPECT_NE(listing.find("GOOD.ZIP            " + std::to_string(good.size()) +
                         " 03-14-94 A good description\r\n"), std::string::npos) << listing;
  EXPECT_NE(r.out.find("archives nothing here could read:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  " + cd + "/OLD.ZOO: a ZOO archive, which nothing here reads"), std::string::npos) << r.out;
}

TEST(KormakeHostile, AReadStopsAtItsTimeAndAtItsBytes) {
  test_support::TempDir dir("kormake");
  std::string noise(300000, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(WriteArchive(dir / "A.ZIP", ARCHIVE_FORMAT_ZIP, {{"NOISE.BIN", noise}, {"FILE_ID.DIZ", kDiz}}));
  const std::string zip = ReadFileBytes(dir / "A.ZIP");
  kormake::ArchiveBounds bounds;
  kormake::DizResult r = kormake::ReadLibarchiveDizFromMemory(zip.data(), zip.size(), bounds);
  EXPECT_EQ(r.outcome, kormake::DizOutcome::kFound);
  EXPECT_EQ(r.text, kDiz);
  bounds.maxInputBytes = 100000;
  r = kormake::ReadArchiveDiz(dir / "A.ZIP", "A.ZIP", bounds);
  EXPECT_EQ(r.outcome, kormake::DizOutcome::kRefused);
  EXPECT_EQ(r.problem, "needs more than 100000 bytes read");
  bounds = kormake::ArchiveBounds();
  bounds.maxMs = 0;
  r = kormake::ReadLibarchiveDizFromMemory(zip.data(), zip.size(), bounds);
  EXPECT_EQ(r.outcome, kormake::DizOutcome::kRefused);
  EXPECT_EQ(r.problem, "took longer than 0 s");
}

uint32_t Crc32(const std::string& d) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : d) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

void PutLe32(std::string* s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(KormakeHostile, AnArchiveAskingForGigabytesOfMemoryIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds of kormake run without their memory cap";
#endif
  test_support::TempDir dir("kormake");
  const std::string cd = dir / "cd";
  mkdir(cd.c_str(), 0755);
  // A 7z whose header is packed with LZMA2; its coder is made to ask for a
  // dictionary of 4 GB (property 40), the checksums made to match again.
  struct archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  ASSERT_EQ(archive_write_set_options(a, "compression=lzma2"), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, (dir / "h.7z").c_str()), ARCHIVE_OK);
  for (const char* n : {"A.BIN", "FILE_ID.DIZ"}) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, n);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 5);
    archive_write_header(a, e);
    archive_write_data(a, "aaaaa", 5);
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  std::string z = ReadFileBytes(dir / "h.7z");
  ASSERT_GT(z.size(), 32u);
  uint64_t off = 0, size = 0;
  for (int i = 7; i >= 0; --i) off = off << 8 | static_cast<unsigned char>(z[12 + i]);
  for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(z[20 + i]);
  ASSERT_EQ(32 + off + size, z.size());
  const std::string coder("\x21\x21\x01", 3);
  const std::size_t at = z.find(coder, 32 + off);
  ASSERT_NE(at, std::string::npos) << "an LZMA2 coder in the packed header";
  z[at + 3] = 40;
  PutLe32(&z, 28, Crc32(z.substr(32 + off, size)));
  PutLe32(&z, 8, Crc32(z.substr(12, 20)));
  WriteFile(cd + "/HUNGRY.7Z", z);
  e2e::Result r = e2e::Run(dir.path(), kormake_test::Kormake(), {cd, "--out", "CD.LST"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(cd + "/HUNGRY.7Z: no description, damaged (Lzma library error: Cannot "
                            "allocate memory)"), std::string::npos) << r.out;
}

TEST(KormakeHostile, ArjAndArcGoThroughTheInstalledExtractors) {
  platform::HostFileInfo info;
  if (!platform::HostStat("/usr/bin/arj", &info, nullptr) ||
      !platform::HostStat("/usr/bin/nomarch", &info, nullptr))
    GTEST_SKIP() << "arj and nomarch are not installed (scripts/setup.sh installs them)";
  test_support::TempDir dir("kormake");
  const std::string cd = dir / "cd", work = dir / "work";
  mkdir(cd.c_str(), 0755);
  mkdir(work.c_str(), 0755);
  WriteFile(work + "/FILE_ID.DIZ", "An ARJ archive\r\n\x1b[5mblinking\x1b[0m\r\n");
  WriteFile(work + "/PROG.EXE", "MZ");
  platform::ChildBounds b;
  int code = 0;
  ASSERT_EQ(platform::HostRunBounded("/usr/bin/arj", {"a", "-y", cd + "/OLD.ARJ", "FILE_ID.DIZ", "PROG.EXE"},
                                     work, b, &code), platform::ChildEnd::kExited);
  ASSERT_EQ(code, 0);
  kormake_test::Touch(cd + "/OLD.ARJ");
  WriteFile(cd + "/OLD.ARC", kormake_test::ArcArchive({{"PROG.EXE", "MZ"}, {"FILE_ID.DIZ", "An ARC archive\r\n"}}));
  WriteFile(cd + "/NODIZ.ARC", kormake_test::ArcArchive({{"PROG.EXE", "MZ"}}));
  WriteFile(cd + "/BAD.ARC", "not an arc at all");
  WriteFile(cd + "/BAD.ARJ", "not an arj either");
  e2e::Result r = e2e::Run(dir.path(), kormake_test::Kormake(), {cd, "--out", "CD.LST"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string listing = ReadFileBytes(dir / "CD.LST");
  EXPECT_NE(listing.find(" 03-14-94 An ARJ archive\r\n" + std::string(33, ' ') + "blinking\r\n"),
            std::string::npos) << listing;
  EXPECT_NE(listing.find(" 03-14-94 An ARC archive\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("NODIZ.ARC            " + std::to_string(ReadFileBytes(cd + "/NODIZ.ARC").size()) +
                         " 03-14-94\r\n"), std::string::npos) << listing;
  EXPECT_EQ(r.out.find("NODIZ.ARC"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(cd + "/BAD.ARC: no description, damaged (nomarch ended with"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(cd + "/BAD.ARJ: no description, damaged (arj ended with"), std::string::npos) << r.out;
}

TEST(KormakeHostile, ABrokenImageEndsTheRunWithOneLineAndNoListing) {
  test_support::TempDir dir("kormake");
  const std::string cd = dir / "cd";
  mkdir(cd.c_str(), 0755);
  for (int i = 0; i < 20; ++i) WriteFile(cd + "/F" + std::to_string(i) + ".TXT", std::string(5000, 'f'));
  ASSERT_TRUE(kormake_test::WriteImage(dir / "cd.iso", cd, "iso-level=1"));
  const std::string image = ReadFileBytes(dir / "cd.iso");
  struct Case { const char* what; std::string bytes; } cases[] = {
      {"cut after its descriptors", image.substr(0, 19 * 2048)},
      {"cut in its files", image.substr(0, 30 * 2048)},
      {"not an image", std::string(40000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::WriteFileBytes(dir / "bad.iso", c.bytes);
    e2e::Result r = e2e::Run(dir.path(), kormake_test::Kormake(), {dir / "bad.iso", "--out", "BAD.LST"});
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_EQ(e2e::CountOf(r.out, "\n"), 1) << r.out;
    EXPECT_EQ(r.out.compare(0, (dir / "bad.iso: ").size(), dir / "bad.iso: "), 0) << r.out;
    EXPECT_LT(e2e::SizeOf(dir / "BAD.LST"), 0) << "no listing";
  }
}

TEST(KormakeHostile, AChildProgramIsBoundInTimeAndInTheFilesItWrites) {
  test_support::TempDir dir("kormake");
  platform::ChildBounds b;
  b.wallMs = 300;
  int code = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::HostRunBounded("/bin/sleep", {"20"}, dir.path(), b, &code),
            platform::ChildEnd::kTimedOut);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  b.wallMs = 10000;
  b.fileBytes = 1000;
  platform::HostRunBounded("/bin/sh", {"-c", "head -c 100000 /dev/zero > big"}, dir.path(), b, &code);
  EXPECT_LE(e2e::SizeOf(dir / "big"), 1000);
  EXPECT_EQ(platform::HostRunBounded("/no/such/program", {}, dir.path(), b, &code),
            platform::ChildEnd::kExited);
  EXPECT_EQ(code, 127);
}

}  // namespace
