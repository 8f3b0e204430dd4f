// The Size field checks the preview and the directory type tool share: a
// table of lines, each with the problem it must show and the size the
// import stores.
#include "import/field_check.h"

#include <gtest/gtest.h>

namespace {

using import::SizeProblem;

doorfiles::DirType Type(doorfiles::FieldPos size) {
  doorfiles::DirType t = doorfiles::NewDirType();
  t.size() = size;
  t.date() = {24, 8};
  t.description() = {34, 45};
  return t;
}

TEST(FieldCheckTest, SizesReadOrTheirProblemIsNamed) {
  struct Case {
    const char* what;
    std::string line;
    doorfiles::FieldPos size;
    SizeProblem problem;
    int32_t stored;
    const char* number;  // kCut: the whole number
  };
  //                               1         2         3
  //                      123456789012345678901234567890123
  const std::string pcb = "2ALL.ZIP        11258  12-15-10  2all v1.00";
  const std::string commas = "4file318.zip1,187,571  12-15-10  4FILES";
  const std::string longName = "file1234.0011,187,571  12-15-10  name ends in a digit";
  const Case cases[] = {
      {"right-aligned, ending at the field's end", pcb, {14, 8}, SizeProblem::kNone, 11258, ""},
      {"the field ends one column early", pcb, {13, 8}, SizeProblem::kCut, 1125, "11258"},
      {"the field starts one column late", pcb, {18, 8}, SizeProblem::kCut, 0, "11258"},
      {"commas, the field wide enough", commas, {13, 9}, SizeProblem::kNone, 1187571, ""},
      {"commas, a comma just outside the field", commas, {15, 7}, SizeProblem::kCut, 187571,
       "1,187,571"},
      {"commas, the last digit outside", "A.ZIP           5,248  12-15-10  x", {13, 8},
       SizeProblem::kCut, 524, "5,248"},
      {"a name ending in a digit right before the size is no part of it", longName, {13, 9},
       SizeProblem::kNone, 1187571, ""},
      {"left-aligned: blanks behind the digits", "A.ZIP        524      12-15-10  x", {14, 8},
       SizeProblem::kBlankInside, 0, ""},
      {"a blank between the digits", "A.ZIP        5 248    12-15-10  x", {14, 8},
       SizeProblem::kBlankInside, 0, ""},
      {"a blank field before a number", "A.ZIP                 12345678  x", {14, 8},
       SizeProblem::kNone, 0, ""},
      {"a blank field with the number right behind it", "A.ZIP               12   x", {13, 8},
       SizeProblem::kCut, 0, "12"},
      {"K", "A.ZIP            6.9K  12-15-10  x", {14, 8}, SizeProblem::kNotNumber, 0, ""},
      {"M", "A.ZIP            1.2M  12-15-10  x", {14, 8}, SizeProblem::kNotNumber, 0, ""},
      {"a heading", "Filename         Size  Date      Description", {14, 8},
       SizeProblem::kNotNumber, 0, ""},
      {"a true 0", "A.ZIP               0  12-15-10  x", {14, 8}, SizeProblem::kNone, 0, ""},
      {"a line ending inside the field", "A.ZIP        12", {14, 8}, SizeProblem::kNone, 12,
       ""},
      {"a line ending before the field", "A.ZIP", {14, 8}, SizeProblem::kNone, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const doorfiles::DirType t = Type(c.size);
    const import::SizeCheck got = import::CheckSize(c.line, t);
    EXPECT_EQ(got.problem, c.problem);
    EXPECT_EQ(got.stored, c.stored);
    EXPECT_EQ(got.stored, import::SizeFieldValue(doorfiles::FieldView(c.line, t.size())));
    if (c.problem == SizeProblem::kCut) {
      EXPECT_EQ(got.number, c.number);
    }
    EXPECT_EQ(import::SizeProblemText(got, t.size()).empty(), c.problem == SizeProblem::kNone);
  }
}

TEST(FieldCheckTest, TheTextsSayWhereTheNumberStandsAndWhatIsStored) {
  const doorfiles::DirType cut = Type({13, 8});
  EXPECT_EQ(import::SizeProblemText(
                import::CheckSize("2ALL.ZIP        11258  12-15-10  2all v1.00", cut), cut.size()),
            "size cut by the field's edge: \"11258\" stands in columns 17-21, the Size field is "
            "13-20; stored as 1125");
  const doorfiles::DirType pcb = Type({14, 8});
  EXPECT_EQ(import::SizeProblemText(import::CheckSize("A.ZIP            6.9K  12-15-10", pcb),
                                    pcb.size()),
            "size \"    6.9K\" is not a number: stored as 0");
  EXPECT_EQ(import::SizeProblemText(import::CheckSize("A.ZIP        524      12-15-10", pcb),
                                    pcb.size()),
            "size \"524     \" has a blank inside the field: stored as 0");
}

}  // namespace
