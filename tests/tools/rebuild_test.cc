// The rebuild of a catalogue from KOR.DAT alone: damaged chains and entries
// are freed and reported, duplicates settled, a stale free list and highest
// record number ignored, a pending dialog log emptied, a catalogue in use
// refused untouched, and a crash at any moment of the rebuild leaves either
// the old files or a catalogue still marked modified that a second rebuild
// mends to the same result.
#include "tools/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/byte_order.h"
#include "platform/env_wrapper.h"
#include "support/kor_support.h"

namespace {

using kor_test::AddEntry;
using kor_test::CheckKor;
using kor_test::Joined;
using kor_test::MakeEntry;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

constexpr int32_t kR = 128;

class RebuildTest : public kor_test::KorTest {
 public:
  void SetUp() override {
    KorTest::SetUp();
    StartEngine();
    // A catalogue of its own each time (SetUp runs again in one directory);
    // CreateDatabase leaves a KOR that is there as it is.
    for (const char* file : {"KOR.DAT", "KOR.IX", "KOR.DIA", "KOR.IXO"}) ::remove(file);
    doorfiles::CreateDatabase("KOR", "12/22/26");
    engine::Fileblock f = nullptr;
    kor_test::OpenKor(f);
    // Two areas; 2 to 10 description lines (one to four sections).
    for (int i = 0; i < 24; ++i) {
      std::vector<std::string> lines;
      for (int l = 0; l < 2 + i % 9; ++l) lines.push_back("entry " + std::to_string(i) + " line " + std::to_string(l));
      refs_.push_back(AddEntry(f, MakeEntry(static_cast<uint16_t>(3 + i % 2),
                                            "FILE" + std::to_string(i) + ".ZIP", i * 10,
                                            34518 + i, lines)));
    }
    engine::FileblockClose(f);
    ASSERT_TRUE(engine::EngineOk);
    ASSERT_TRUE(CheckKor(&before_).empty());
  }

  tools::RebuildOutcome Rebuild(tools::RebuildReport* report = nullptr) {
    tools::RebuildReport local;
    int16_t code = 0;
    auto outcome = tools::RebuildCatalogue("KOR", report ? report : &local, &code);
    code_ = code;
    return outcome;
  }
  // The record's bytes, and writing them back behind the engine's back.
  std::string Record(int32_t n) { return ReadFileBytes("KOR.DAT").substr(n * kR, kR); }
  void PutRecord(int32_t n, const std::string& bytes) {
    test_support::PatchFile("KOR.DAT", n * kR, bytes);
  }
  // The first continuation section of a record.
  int32_t Next(int32_t n) { return test_support::Le32(Record(n), kR - 4); }
  std::vector<std::string> Names(const std::vector<tools::CatalogueEntry>& entries) {
    std::vector<std::string> v;
    for (const auto& e : entries) v.push_back(std::to_string(e.area) + " " + e.name);
    return v;
  }
  // The entries of before_ without those of the given records.
  std::vector<std::string> BeforeWithout(const std::vector<int32_t>& gone) {
    std::vector<std::string> v;
    for (const auto& e : before_) {
      bool drop = false;
      for (int32_t g : gone) drop |= e.ref == g;
      if (!drop) v.push_back(std::to_string(e.area) + " " + e.name);
    }
    return v;
  }

  std::vector<engine::RecRef> refs_;
  std::vector<tools::CatalogueEntry> before_;
  int16_t code_ = 0;
};

TEST_F(RebuildTest, ASoundCatalogueWithoutItsIndexComesBackAsItWas) {
  std::string dat = ReadFileBytes("KOR.DAT");
  ::remove("KOR.IX");
  tools::RebuildReport report;
  ASSERT_EQ(Rebuild(&report), tools::RebuildOutcome::kRebuilt) << code_;
  EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
  EXPECT_FALSE(report.oldIndexRead);
  EXPECT_EQ(report.entries, 24);
  std::vector<tools::CatalogueEntry> after;
  EXPECT_TRUE(CheckKor(&after).empty()) << Joined(CheckKor());
  ASSERT_EQ(after.size(), before_.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].ref, before_[i].ref);
    EXPECT_EQ(after[i].name, before_[i].name);
    EXPECT_EQ(after[i].lines, before_[i].lines);
  }
  // Nothing was free: the records are untouched, the header clean again.
  std::string now = ReadFileBytes("KOR.DAT");
  EXPECT_EQ(now.substr(kR), dat.substr(kR));
  EXPECT_EQ(now[20], 0);
  EXPECT_FALSE(PathExists("KOR.IXO"));
  EXPECT_FALSE(PathExists("KOR.DIA"));
}

TEST_F(RebuildTest, BrokenChainsAreCutToTheirHeadAndDamagedEntriesFreedEachNamed) {
  // A broken chain keeps its entry with the description lines its head
  // section holds (cut); a head that is no entry's is freed.
  enum Fate { kFreed, kCut };
  struct Case {
    const char* what;
    std::function<std::vector<int32_t>(RebuildTest&)> damage;  // the heads it hits
    const char* reported;
    Fate fate;
  } cases[] = {
      {"a head section claiming more bytes than it holds",
       [](RebuildTest& t) {
         std::string r = t.Record(t.refs_[0]);
         r[kR - 6] = 123;
         t.PutRecord(t.refs_[0], r);
         return std::vector<int32_t>{t.refs_[0]};
       },
       "the head section claims 123 bytes", kFreed},
      {"a link to a record past the end",
       [](RebuildTest& t) {
         std::string r = t.Record(t.refs_[8]);  // 10 lines: four sections
         t.PutRecord(t.refs_[8], r.substr(0, kR - 4) + test_support::Bytes32(99999));
         return std::vector<int32_t>{t.refs_[8]};
       },
       "which does not exist", kCut},
      {"a link to a head section",
       [](RebuildTest& t) {
         int32_t c = t.Next(t.refs_[7]);
         std::string r = t.Record(c);
         t.PutRecord(c, r.substr(0, kR - 4) + test_support::Bytes32(t.refs_[1]));
         return std::vector<int32_t>{t.refs_[7]};
       },
       "which is no continuation section", kCut},
      {"a chain that loops",
       [](RebuildTest& t) {
         int32_t c = t.Next(t.refs_[8]);
         std::string r = t.Record(c);
         t.PutRecord(c, r.substr(0, kR - 4) + test_support::Bytes32(c));
         return std::vector<int32_t>{t.refs_[8]};
       },
       "(a loop)", kCut},
      {"two chains sharing a section",
       [](RebuildTest& t) {
         std::string r = t.Record(t.refs_[6]);  // 8 lines: three sections each
         t.PutRecord(t.refs_[6], r.substr(0, kR - 4) +
                                    test_support::Bytes32(t.Next(t.refs_[15])));
         return std::vector<int32_t>{t.refs_[6], t.refs_[15]};
       },
       "with the chain of", kCut},
      {"more than 10 description lines",
       [](RebuildTest& t) {
         std::string r = t.Record(t.refs_[9]);
         r[29] = 11;
         t.PutRecord(t.refs_[9], r);
         return std::vector<int32_t>{t.refs_[9]};
       },
       "11 description lines (more than 10)", kFreed},
      {"a length that is not the entry's",
       [](RebuildTest& t) {
         std::string r = t.Record(t.refs_[9]);
         r[29] = 3;
         t.PutRecord(t.refs_[9], r);
         return std::vector<int32_t>{t.refs_[9]};
       },
       "112 bytes, not the 153", kCut},
      {"a name that is not a file name",
       [](RebuildTest& t) {
         std::string r = t.Record(t.refs_[2]);
         r[6] = '*';
         t.PutRecord(t.refs_[2], r);
         return std::vector<int32_t>{t.refs_[2]};
       },
       "the name is not a valid file name", kFreed},
      {"a short continuation section that links on",
       [](RebuildTest& t) {
         int32_t c = t.Next(t.refs_[8]);
         std::string r = t.Record(c);
         r[kR - 6] = 100;
         t.PutRecord(c, r);
         return std::vector<int32_t>{t.refs_[8]};
       },
       "holds 100 bytes but links on", kCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::vector<int32_t> gone = c.damage(*this);
    tools::RebuildReport report;
    ASSERT_EQ(Rebuild(&report), tools::RebuildOutcome::kRebuilt) << code_;
    std::string problems = Joined(report.problems);
    EXPECT_NE(problems.find(c.reported), std::string::npos) << problems;
    for (int32_t g : gone) {
      std::string who = "record " + std::to_string(g) + " ";
      for (const auto& e : before_)
        if (e.ref == g)
          who += "(area " + std::to_string(e.area) + ", " +
                 (std::string(c.reported).find("name") != std::string::npos ? "no valid name"
                                                                            : e.name) +
                 "): ";
      EXPECT_NE(problems.find(who), std::string::npos) << who << "\n" << problems;
    }
    EXPECT_EQ(c.fate == kFreed ? report.damaged : report.cut,
              static_cast<int32_t>(gone.size())) << problems;
    std::vector<tools::CatalogueEntry> after;
    EXPECT_TRUE(CheckKor(&after).empty()) << Joined(CheckKor());
    EXPECT_EQ(Names(after), BeforeWithout(c.fate == kFreed ? gone : std::vector<int32_t>{}));
    if (c.fate != kCut) continue;
    EXPECT_NE(problems.find("(cut)"), std::string::npos);
    for (const auto& e : after)
      for (const auto& b : before_)
        if (e.ref == b.ref && std::find(gone.begin(), gone.end(), e.ref) != gone.end()) {
          // What the head held: the entry's first two description lines.
          EXPECT_EQ(e.lines, std::vector<std::string>(b.lines.begin(), b.lines.begin() + 2));
        }
  }
}

TEST_F(RebuildTest, ADescriptionLineLongerThan40IsCutTo40AndReported) {
  // Entry 8 (10 lines): its first line in the head section, its seventh in
  // a continuation section.
  for (int line : {1, 7}) {
    SCOPED_TRACE(line);
    TearDown();
    SetUp();
    int32_t r = refs_[8];
    int64_t at = doorfiles::kEntryHeaderSize + doorfiles::kDescriptionLineSize * (line - 1);
    if (at >= kR - 6) {
      const int64_t rest = at - (kR - 6);
      r = Next(r);
      for (int64_t k = 0; k < rest / (kR - 7); ++k) r = Next(r);
      at = 1 + rest % (kR - 7);
    }
    test_support::PatchFile("KOR.DAT", int64_t{r} * kR + at, std::string(1, '\x63'));
    tools::RebuildReport report;
    ASSERT_EQ(Rebuild(&report), tools::RebuildOutcome::kRebuilt) << code_;
    EXPECT_NE(Joined(report.problems)
                  .find("(area 3, FILE8.ZIP): description line " + std::to_string(line) +
                        " claimed 99 characters; cut to 40"),
              std::string::npos)
        << Joined(report.problems);
    EXPECT_EQ(report.linesCut, 1);
    std::vector<tools::CatalogueEntry> after;
    EXPECT_TRUE(CheckKor(&after).empty()) << Joined(CheckKor());
    EXPECT_EQ(Names(after), BeforeWithout({}));
  }
}

TEST_F(RebuildTest, OfTwoEntriesWithOneAreaAndNameTheOldKeyDecidesElseTheHigherRecord) {
  // A crash in the middle of an update: the new copy was written, its key
  // was refused as a duplicate, and the run died before freeing it.
  auto addCopy = [&] {
    engine::Fileblock f = nullptr;
    kor_test::OpenKor(f);
    doorfiles::FileEntry e = MakeEntry(3, "FILE0.ZIP", 777, 1, {"the newer copy"});
    engine::RecRef ref = 0;
    engine::VarRecordAdd(f, ref, e.bytes, doorfiles::RecordLength(e));
    engine::FileblockClose(f);
    return ref;
  };
  for (bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "old index readable" : "old index gone");
    TearDown();
    SetUp();
    int32_t copy = addCopy();
    ASSERT_GT(copy, refs_[0]);
    if (!withIndex) ::remove("KOR.IX");
    tools::RebuildReport report;
    ASSERT_EQ(Rebuild(&report), tools::RebuildOutcome::kRebuilt) << code_;
    EXPECT_EQ(report.duplicates, 1);
    int32_t kept = withIndex ? refs_[0] : copy, freed = withIndex ? copy : refs_[0];
    EXPECT_NE(Joined(report.problems)
                  .find("record " + std::to_string(freed) + " (area 3, FILE0.ZIP): the same area "
                        "and name as record " + std::to_string(kept) + ", which is kept; freed"),
              std::string::npos)
        << Joined(report.problems);
    std::vector<tools::CatalogueEntry> after;
    EXPECT_TRUE(CheckKor(&after).empty()) << Joined(CheckKor());
    ASSERT_EQ(after.size(), before_.size());
    for (const auto& e : after)
      if (e.name == "FILE0.ZIP" && e.area == 3) {
        EXPECT_EQ(e.ref, kept);
      }
  }
}

TEST_F(RebuildTest, AStaleFreeListAndHighestRecordOfACrashAreIgnored) {
  // A clean run that frees six entries (the free list on disk names their
  // sections), then a run that reuses them and appends more, and dies
  // without closing: its free list and highest record never reached the
  // disk.
  engine::Fileblock f = nullptr;
  kor_test::OpenKor(f);
  for (int i = 10; i < 16; ++i) {
    std::string name = "FILE" + std::to_string(i) + ".ZIP";
    engine::KeyDelete(f, 1, refs_[i], doorfiles::AreaNameKey(3 + i % 2, name));
    engine::KeyDelete(f, 2, refs_[i], doorfiles::NameKey(name));
    engine::VarRecordDelete(f, refs_[i]);
    ASSERT_TRUE(engine::EngineOk);
  }
  engine::FileblockClose(f);
  ASSERT_TRUE(CheckKor().empty());
  auto r = kor_test::RunInChild([] {
    engine::Fileblock g = nullptr;
    kor_test::OpenKor(g);
    for (int i = 0; i < 20; ++i)
      AddEntry(g, MakeEntry(9, "NEW" + std::to_string(i) + ".TXT", i, 1,
                            std::vector<std::string>(2 + i % 9, "new text")));
    // Its writes reached the file; the close never came.
    platform::DiskCacheWriteBackAll();
    _exit(0);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  engine::Fileblock probe = nullptr;
  int16_t code = 0;
  ASSERT_EQ(tools::OpenCatalogueForReading("KOR", probe, &code), tools::OpenOutcome::kLeftModified);

  tools::RebuildReport report;
  ASSERT_EQ(Rebuild(&report), tools::RebuildOutcome::kRebuilt) << code_;
  EXPECT_TRUE(report.problems.empty()) << Joined(report.problems);
  std::vector<tools::CatalogueEntry> after;
  EXPECT_TRUE(CheckKor(&after).empty()) << Joined(CheckKor());
  EXPECT_EQ(after.size(), before_.size() - 6 + 20);
  int news = 0;
  for (const auto& e : after) news += e.area == 9;
  EXPECT_EQ(news, 20);
  // The rebuilt free list is used again by the next import.
  engine::FileblockFacts facts;
  engine::Fileblock g = nullptr;
  kor_test::OpenKor(g);
  engine::FileblockGetFacts(g, &facts);
  EXPECT_EQ(facts.freeCount, report.freed);
  EXPECT_EQ(facts.highestRecord, static_cast<int32_t>(ReadFileBytes("KOR.DAT").size() / kR - 1));
  engine::FileblockClose(g);
}

TEST_F(RebuildTest, APendingDialogLogIsEmptiedAndNotReplayedOverTheRebuiltFiles) {
  // A save-mode log left by another door program: a header image of the
  // data file that would put an old free list back.
  std::string log(1, '\0');
  log += std::string("\xE8\x03\x00\x00", 4);  // tag 1000, key 0
  log += test_support::Bytes32(5) + test_support::Bytes32(1) + test_support::Bytes32(3) +
         test_support::Bytes32(kR) + std::string(10, '\0');
  log += test_support::Bytes32(-2);
  WriteFileBytes("KOR.DIA", log);
  tools::RebuildReport report;
  ASSERT_EQ(Rebuild(&report), tools::RebuildOutcome::kRebuilt) << code_;
  EXPECT_FALSE(PathExists("KOR.DIA"));
  std::vector<tools::CatalogueEntry> after;
  EXPECT_TRUE(CheckKor(&after).empty()) << Joined(CheckKor());
  EXPECT_EQ(after.size(), before_.size());
  engine::Fileblock f = nullptr;
  kor_test::OpenKor(f);
  engine::FileblockClose(f);
  EXPECT_TRUE(CheckKor().empty());
}

TEST_F(RebuildTest, ACatalogueThatAnotherProgramHasOpenIsRefusedUntouched) {
  const std::string dat = ReadFileBytes("KOR.DAT"), ix = ReadFileBytes("KOR.IX");
  platform::Env* env = platform::CurrentEnv();
  for (const char* file : {"KOR.DAT", "KOR.IX"}) {
    SCOPED_TRACE(file);
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(env->Open(file, platform::kOpenSharedRead, &h), 0);
    EXPECT_EQ(Rebuild(), tools::RebuildOutcome::kInUse) << code_;
    env->Close(h);
    EXPECT_EQ(ReadFileBytes("KOR.DAT"), dat);
    EXPECT_EQ(ReadFileBytes("KOR.IX"), ix);
    EXPECT_FALSE(PathExists("KOR.DIA"));
  }
  // The door's own open (here: read/write, not shared).
  engine::Fileblock f = nullptr;
  kor_test::OpenKor(f);
  EXPECT_EQ(Rebuild(), tools::RebuildOutcome::kInUse) << code_;
  engine::FileblockClose(f);
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), dat);
  // And the other way round: while a rebuild holds the files, opens fail.
  bool old = false;
  engine::Fileblock r = nullptr;
  engine::FileblockRebuildOpen(r, engine::FileblockName("KOR"), kR, 2, doorfiles::kKorKeySpecs,
                               &old);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_TRUE(old);
  platform::Handle h = platform::kNoHandle;
  for (const char* file : {"KOR.DAT", "KOR.IX", "KOR.DIA"})
    EXPECT_EQ(env->Open(file, platform::kOpenSharedRead, &h), platform::kDosSharingViolation)
        << file;
  engine::FileblockClose(r);  // before its end: nothing more is written
  EXPECT_EQ(engine::EngineError, 10160);
  EXPECT_EQ(ReadFileBytes("KOR.DAT")[20], 1);
  int16_t code = 0;
  EXPECT_EQ(tools::OpenCatalogueForReading("KOR", f, &code), tools::OpenOutcome::kLeftModified);
}

TEST_F(RebuildTest, AFileOfAnotherShapeIsRefusedUntouched) {
  std::string dat = ReadFileBytes("KOR.DAT");
  dat[12] = 64;  // record length 64
  WriteFileBytes("KOR.DAT", dat);
  EXPECT_EQ(Rebuild(), tools::RebuildOutcome::kNotACatalogue);
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), dat);
  WriteFileBytes("KOR.DAT", dat.substr(0, 10));  // a creation cut off
  EXPECT_EQ(Rebuild(), tools::RebuildOutcome::kNotACatalogue);
  EXPECT_EQ(ReadFileBytes("KOR.DAT"), dat.substr(0, 10));
  EXPECT_FALSE(PathExists("KOR.DIA"));
  ::remove("KOR.DAT");
  EXPECT_EQ(Rebuild(), tools::RebuildOutcome::kMissing);
}

TEST_F(RebuildTest, AMissingHeaderRecordIsWrittenAnew) {
  std::string r = Record(1);
  r[0] = '\xFF';  // as freed: the header's first bytes overwritten
  PutRecord(1, r);
  tools::RebuildReport report;
  ASSERT_EQ(Rebuild(&report), tools::RebuildOutcome::kRebuilt) << code_;
  EXPECT_TRUE(report.newHeader);
  EXPECT_NE(Joined(report.problems).find("a new one was written to record 1"), std::string::npos)
      << Joined(report.problems);
  EXPECT_TRUE(CheckKor().empty()) << Joined(CheckKor());
}

// ----- a crash at any moment of the rebuild ------------------------------------

// Forwards to the real Env and ends the process, as a crash would, before
// the nth call that changes a file.
class CrashingEnv : public platform::EnvWrapper {
 public:
  CrashingEnv(platform::Env* base, int n) : EnvWrapper(base), n_(n) {}
  int Create(const std::string& name, platform::Handle* out) override {
    Step();
    return EnvWrapper::Create(name, out);
  }
  int Write(platform::Handle h, const void* buf, uint32_t count, uint32_t* done) override {
    Step();
    return EnvWrapper::Write(h, buf, count, done);
  }
  int Commit(platform::Handle h) override {
    Step();
    return EnvWrapper::Commit(h);
  }
  int Delete(const std::string& name) override {
    Step();
    return EnvWrapper::Delete(name);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Step();
    return EnvWrapper::Rename(from, to);
  }

 private:
  void Step() {
    if (++count_ == n_) _exit(kCrashed);
  }
  int n_, count_ = 0;

 public:
  static constexpr int kCrashed = 77;
};

TEST_F(RebuildTest, ACrashAtAnyMomentLeavesTheOldFilesOrACatalogueStillMarkedModified) {
  // The starting point: a run that died in the middle (entries past the
  // stale header, the index pages never written), a duplicate, a damaged
  // chain and a pending dialog log.
  auto r = kor_test::RunInChild([] {
    engine::Fileblock g = nullptr;
    kor_test::OpenKor(g);
    for (int i = 0; i < 30; ++i)
      AddEntry(g, MakeEntry(6, "RUN" + std::to_string(i) + ".TXT", i, 1,
                            std::vector<std::string>(2 + i % 9, "run text")));
    doorfiles::FileEntry e = MakeEntry(6, "RUN3.TXT", 1, 1, {"copy"});
    engine::RecRef ref = 0;
    engine::VarRecordAdd(g, ref, e.bytes, doorfiles::RecordLength(e));
    platform::DiskCacheWriteBackAll();  // on disk, but never closed
    _exit(0);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  std::string head = Record(refs_[3]);
  head[kR - 6] = 125;
  PutRecord(refs_[3], head);
  WriteFileBytes("KOR.DIA", std::string("\0\xE8\x03", 3));
  const std::string dat = ReadFileBytes("KOR.DAT"), ix = ReadFileBytes("KOR.IX"),
                    dia = ReadFileBytes("KOR.DIA");
  auto restore = [&] {
    WriteFileBytes("KOR.DAT", dat);
    WriteFileBytes("KOR.IX", ix);
    WriteFileBytes("KOR.DIA", dia);
    ::remove("KOR.IXO");
  };

  // What a rebuild without a crash makes of it.
  tools::RebuildReport reference;
  ASSERT_EQ(Rebuild(&reference), tools::RebuildOutcome::kRebuilt) << code_;
  std::vector<tools::CatalogueEntry> expected;
  ASSERT_TRUE(CheckKor(&expected).empty()) << Joined(CheckKor());
  ASSERT_EQ(reference.entries, 24 - 1 + 30);

  int crashes = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("crash before change " + std::to_string(n));
    restore();
    auto child = kor_test::RunInChild([n] {
      CrashingEnv env(platform::CurrentEnv(), n);
      platform::SetEnv(&env);
      tools::RebuildReport report;
      int16_t code = 0;
      tools::RebuildOutcome outcome = tools::RebuildCatalogue("KOR", &report, &code);
      _exit(outcome == tools::RebuildOutcome::kRebuilt ? 0 : 1);
      return 0;
    });
    ASSERT_TRUE(child.exited);
    if (child.code == 0) break;  // the rebuild ended before the nth change
    ASSERT_EQ(child.code, CrashingEnv::kCrashed);
    ++crashes;
    // Nothing changed yet; or the catalogue is refused as modified; or the
    // clean flag was written, the last change, and the rebuild is complete.
    const std::string now = ReadFileBytes("KOR.DAT");
    if (now != dat && now[20] == 1) {
      engine::Fileblock f = nullptr;
      engine::FileblockOpen(f, engine::FileblockName("KOR"), true, false, false, false);
      EXPECT_FALSE(engine::EngineOk);
      if (engine::EngineOk) engine::FileblockClose(f);
    } else if (now != dat) {
      std::vector<tools::CatalogueEntry> done;
      EXPECT_TRUE(CheckKor(&done).empty()) << Joined(CheckKor());
      EXPECT_EQ(done.size(), expected.size());
    }
    if (PathExists("KOR.IXO")) {
      EXPECT_EQ(now[20], 1);
    }
    // A second rebuild mends it to the same catalogue.
    tools::RebuildReport again;
    ASSERT_EQ(Rebuild(&again), tools::RebuildOutcome::kRebuilt) << code_;
    std::vector<tools::CatalogueEntry> after;
    ASSERT_TRUE(CheckKor(&after).empty()) << Joined(CheckKor());
    ASSERT_EQ(after.size(), expected.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].ref, expected[i].ref);
      EXPECT_EQ(after[i].name, expected[i].name);
      EXPECT_EQ(after[i].lines, expected[i].lines);
    }
    EXPECT_FALSE(PathExists("KOR.IXO"));
    EXPECT_FALSE(PathExists("KOR.DIA"));
  }
  EXPECT_GT(crashes, 20);
  std::printf("[   INFO   ] rebuild crashed before each of its %d changes, each mended\n", crashes);
}

}  // namespace

namespace {

TEST_F(RebuildTest, APartialLastRecordIsCutOffAndReported) {
  // A record's first bytes written past the last whole one, the rest lost.
  const std::string dat = ReadFileBytes("KOR.DAT");
  WriteFileBytes("KOR.DAT", dat + std::string("\1\2\3\4", 4));
  tools::RebuildReport report;
  ASSERT_EQ(Rebuild(&report), tools::RebuildOutcome::kRebuilt) << code_;
  EXPECT_NE(Joined(report.problems).find("4 bytes past its last whole record"), std::string::npos)
      << Joined(report.problems);
  EXPECT_EQ(ReadFileBytes("KOR.DAT").size(), dat.size());
  std::vector<tools::CatalogueEntry> after;
  EXPECT_TRUE(CheckKor(&after).empty()) << Joined(CheckKor());
  EXPECT_EQ(Names(after), BeforeWithout({}));
}

}  // namespace
