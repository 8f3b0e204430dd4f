// LISTMILL.DAT through the calls every writer of it shares: records in
// place and at the end, the limit of 255 types, the delete through
// LISTMILL.OLD and what a cut-off delete leaves.
#include "doorfiles/dirtype_file.h"

#include <gtest/gtest.h>

#include "driver/test_support.h"
#include "support/files.h"

namespace {

using listmill_test::ScratchDir;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

doorfiles::DirType Named(const std::string& name) {
  doorfiles::DirType t = doorfiles::NewDirType();
  t.name = name;
  t.size() = {14, 8};
  return t;
}

std::string Encoded(const doorfiles::DirType& t) {
  uint8_t rec[doorfiles::kDirTypeSize];
  doorfiles::EncodeDirType(t, rec);
  return std::string(reinterpret_cast<char*>(rec), sizeof rec);
}

TEST(DirTypeFile, AppendWriteReadAndDeleteKeepTheRecordsByteForByte) {
  ScratchDir dir;
  int count = -1;
  EXPECT_EQ(doorfiles::CountDirTypes(false, &count), 2) << "no file, none created";
  EXPECT_FALSE(PathExists("LISTMILL.DAT"));
  int number = 0;
  for (const char* name : {"ONE", "TWO", "THREE"}) {
    ASSERT_EQ(doorfiles::AppendDirType(Named(name), &number), 0);
  }
  EXPECT_EQ(number, 3);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"),
            Encoded(Named("ONE")) + Encoded(Named("TWO")) + Encoded(Named("THREE")));
  doorfiles::DirType changed = Named("TWO");
  changed.date() = {24, 8};
  ASSERT_EQ(doorfiles::WriteDirType(2, changed), 0);
  doorfiles::DirType read;
  ASSERT_EQ(doorfiles::ReadDirType(2, &read), 0);
  EXPECT_EQ(Encoded(read), Encoded(changed));
  EXPECT_EQ(doorfiles::ReadDirType(4, &read), 100);
  EXPECT_EQ(doorfiles::ReadDirType(0, &read), 100);
  ASSERT_EQ(doorfiles::DeleteDirType(1, 3), 0);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), Encoded(changed) + Encoded(Named("THREE")));
  EXPECT_FALSE(PathExists("LISTMILL.OLD"));
  ASSERT_EQ(doorfiles::CountDirTypes(false, &count), 0);
  EXPECT_EQ(count, 2);
}

TEST(DirTypeFile, TheFileTakesNoMoreThan255Types) {
  ScratchDir dir;
  std::string data;
  for (int i = 0; i < 255; ++i) data += Encoded(Named("T" + std::to_string(i)));
  WriteFileBytes("LISTMILL.DAT", data);
  int number = 0;
  EXPECT_EQ(doorfiles::AppendDirType(Named("MORE"), &number), doorfiles::kDirTypesFull);
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), data);
}

TEST(DirTypeFile, ACutOffDeleteIsPutBack) {
  ScratchDir dir;
  const std::string all = Encoded(Named("ONE")) + Encoded(Named("TWO"));
  WriteFileBytes("LISTMILL.OLD", all);
  WriteFileBytes("LISTMILL.DAT", Encoded(Named("TWO")).substr(0, 100));
  EXPECT_TRUE(doorfiles::CutOffDeleteLeft());
  EXPECT_EQ(doorfiles::PutBackCutOffDelete(), 0);
  EXPECT_FALSE(doorfiles::CutOffDeleteLeft());
  EXPECT_EQ(ReadFileBytes("LISTMILL.DAT"), all);
}

}  // namespace
