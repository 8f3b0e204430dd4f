#include "tools/kortypes/kortypes.h"

#include "doorfiles/dirtype.h"
#include "doorfiles/dirtype_file.h"
#include "driver/util/util.h"
#include "platform/platform.h"
#include "tools/kortypes/fields.h"
#include "tools/kortypes/guess.h"

namespace kortypes {

namespace {

using doorfiles::DirType;

void Say(const std::string& line) { platform::ConsoleLine(line); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

int Refuse(int code, const std::string& why) {
  Say("kortypes: " + why);
  return code;
}

int FileError(const std::string& file, int err) {
  return Refuse(kFileError, file + ": DOS error " + std::to_string(err) + "; nothing changed");
}

void Usage() {
  Say("usage: kortypes list");
  Say("       kortypes show N");
  Say("       kortypes add NAME [FIELDS] [--sample FILE]");
  Say("       kortypes set N FIELDS");
  Say("       kortypes delete N");
  Say("       kortypes sample N FILE");
  Say("       kortypes guess LISTING [--with-area] [--add NAME]");
  Say("  FIELDS: the start column and width of each field, \"-\" for a field the listing");
  Say("  lacks, e.g. file=1:12 size=14:8 date=24:8 desc=34:45 area=-");
  Say("  limits: File 12 wide, Size 8-10, Date 8, Description 17-50, Area 3-5,");
  Say("  no field past column 80.");
}

// A type number as typed: digits only, else 0.
int TypeNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  return std::stoi(text);
}

// A delete that was cut off left LISTMILL.OLD: it is put back first, as
// CONFIG does when it starts.
int PutBackCutOffDelete() {
  if (!doorfiles::CutOffDeleteLeft()) return 0;
  Say("kortypes: LISTMILL.OLD, left by a delete that was cut off, is put back as LISTMILL.DAT");
  return doorfiles::PutBackCutOffDelete();
}

// The count of types of an existing LISTMILL.DAT; an exit code otherwise.
int ExistingCount(int* count) {
  int err = PutBackCutOffDelete();
  if (err == 0) err = doorfiles::CountDirTypes(false, count);
  if (err == platform::kDosFileNotFound) {
    return Refuse(kNotFound, std::string("no ") + doorfiles::kDirTypeFile + " in this directory");
  }
  if (err != 0) return FileError(doorfiles::kDirTypeFile, err);
  return kOk;
}

// Type n of LISTMILL.DAT; an exit code otherwise.
int LoadType(const std::string& text, int* n, DirType* t) {
  int count = 0;
  int code = ExistingCount(&count);
  if (code != kOk) return code;
  *n = TypeNumber(text);
  if (*n < 1 || *n > count) {
    return Refuse(kRefused, "there is no type " + Quoted(text) + ": " + doorfiles::kDirTypeFile +
                                " holds " + std::to_string(count) + " types (1 to " +
                                std::to_string(count) + ")");
  }
  int err = doorfiles::ReadDirType(*n, t);
  if (err != 0) return FileError(doorfiles::kDirTypeFile, err);
  return kOk;
}

std::string Heading(int n, const DirType& t) {
  return util::PadLeft(std::to_string(n), ' ', 3) + ") " + util::PadRight(t.name.view(), ' ', 10) +
         "  " + FormatFields(t);
}

// The type's name as CONFIG keeps it: capitals, 1 to 10 characters.
bool TypeName(const std::string& text, std::string* name) {
  *name = util::UpperCase(text);
  return !name->empty() && name->size() <= 10;
}

// The six lines from the first one that reads as an entry with the type,
// as the column editor shows them (cut at 80; past the end empty). False
// when no line reads as an entry.
bool SetSampleLines(const std::vector<std::string>& lines, DirType* t) {
  const Reading r = ReadWithType(*t, lines, false);
  if (r.fileLineNumbers.empty()) return false;
  const std::size_t first = static_cast<std::size_t>(r.fileLineNumbers.front() - 1);
  for (int i = 0; i < doorfiles::kSampleLineCount; ++i) {
    const std::size_t at = first + static_cast<std::size_t>(i);
    t->sampleLines[i] = at < lines.size() ? lines[at] : std::string();
  }
  return true;
}

// The sample lines of FILE for the type; an exit code otherwise.
int ReadSample(const std::string& file, DirType* t) {
  if (!util::FileExists(file)) return Refuse(kNotFound, file + ": file not found");
  std::vector<std::string> lines;
  int err = ReadListingLines(file, &lines);
  if (err != 0) return FileError(file, err);
  if (!SetSampleLines(lines, t)) {
    return Refuse(kRefused, "no line of " + file + " reads as an entry with " + FormatFields(*t) +
                                "; nothing changed");
  }
  return kOk;
}

int Append(const DirType& t, int* added = nullptr) {
  int err = PutBackCutOffDelete();
  int number = 0;
  if (err == 0) err = doorfiles::AppendDirType(t, &number);
  if (added) *added = number;
  if (err == doorfiles::kDirTypesFull) {
    return Refuse(kRefused, std::string(doorfiles::kDirTypeFile) +
                                " holds 255 types: no more can be added");
  }
  if (err != 0) return FileError(doorfiles::kDirTypeFile, err);
  Say("Added as type " + std::to_string(number) + ":");
  Say(Heading(number, t));
  return kOk;
}

int FieldsRefusal(FieldsProblem p, const std::string& error) {
  return Refuse(p == FieldsProblem::kSyntax ? kUsage : kRefused, error);
}

int List() {
  int count = 0;
  int code = ExistingCount(&count);
  if (code != kOk) return code;
  if (count == 0) Say("No types in " + std::string(doorfiles::kDirTypeFile) + ".");
  for (int n = 1; n <= count; ++n) {
    DirType t;
    int err = doorfiles::ReadDirType(n, &t);
    if (err != 0) return FileError(doorfiles::kDirTypeFile, err);
    Say(Heading(n, t));
  }
  return kOk;
}

int Show(const std::string& number) {
  int n = 0;
  DirType t;
  int code = LoadType(number, &n, &t);
  if (code != kOk) return code;
  Say("Type " + std::to_string(n) + ": " + t.name.str());
  Say("  " + FormatFields(t));
  for (int i = 0; i < doorfiles::kFieldCount; ++i) {
    const doorfiles::FieldPos& f = t.fields[i];
    std::string text = "  " + util::PadRight(doorfiles::kFieldNames[i], ' ', 12);
    if (f.present()) {
      text += "columns " + std::to_string(f.start) + "-" + std::to_string(f.start + f.width - 1) +
              " (start " + std::to_string(f.start) + ", width " + std::to_string(f.width) + ")";
    } else {
      text += "absent";
    }
    Say(text);
  }
  Say("Sample lines:");
  for (int i = 0; i < doorfiles::kSampleLineCount; ++i) Say("  |" + t.sampleLines[i].str() + "|");
  return kOk;
}

int Add(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string sample;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--sample") {
      if (i + 1 >= args.size() || !sample.empty()) {
        Usage();
        return kUsage;
      }
      sample = args[++i];
    } else {
      words.push_back(args[i]);
    }
  }
  DirType t = doorfiles::NewDirType();
  std::string name, error;
  if (!TypeName(args[1], &name))
    return Refuse(kRefused, Quoted(args[1]) + ": a type's name has 1 to 10 characters");
  t.name = name;
  // Without FIELDS the type is CONFIG's new type: File in columns 1-12.
  FieldsProblem p = words.empty() ? FieldsProblem::kNone : ApplyFields(words, &t, &error);
  if (p != FieldsProblem::kNone) return FieldsRefusal(p, error);
  if (!sample.empty()) {
    int code = ReadSample(sample, &t);
    if (code != kOk) return code;
  }
  return Append(t);
}

int Set(const std::vector<std::string>& args) {
  int n = 0;
  DirType t;
  int code = LoadType(args[1], &n, &t);
  if (code != kOk) return code;
  std::string error;
  FieldsProblem p =
      ApplyFields(std::vector<std::string>(args.begin() + 2, args.end()), &t, &error);
  if (p != FieldsProblem::kNone) return FieldsRefusal(p, error);
  int err = doorfiles::WriteDirType(n, t);
  if (err != 0) return FileError(doorfiles::kDirTypeFile, err);
  Say(Heading(n, t));
  return kOk;
}

int Delete(const std::string& number) {
  int n = 0;
  DirType t;
  int code = LoadType(number, &n, &t);
  if (code != kOk) return code;
  int count = 0;
  int err = doorfiles::CountDirTypes(false, &count);
  if (err == 0) err = doorfiles::DeleteDirType(n, count);
  if (err != 0) {
    return Refuse(kFileError, std::string(doorfiles::kDirTypeFile) + ": DOS error " +
                                  std::to_string(err) +
                                  "; the next kortypes or CONFIG puts LISTMILL.OLD back if it "
                                  "is left");
  }
  Say("Type " + std::to_string(n) + " (" + t.name.str() + ") deleted" +
      (n < count ? "; the types behind it are numbered one lower." : "."));
  return kOk;
}

int Sample(const std::string& number, const std::string& file) {
  int n = 0;
  DirType t;
  int code = LoadType(number, &n, &t);
  if (code != kOk) return code;
  code = ReadSample(file, &t);
  if (code != kOk) return code;
  int err = doorfiles::WriteDirType(n, t);
  if (err != 0) return FileError(doorfiles::kDirTypeFile, err);
  Say("Type " + std::to_string(n) + " (" + t.name.str() + "): sample lines from " + file + ":");
  for (int i = 0; i < doorfiles::kSampleLineCount; ++i) Say("  |" + t.sampleLines[i].str() + "|");
  return kOk;
}

int GuessCommand(const std::vector<std::string>& args) {
  bool withArea = false;
  std::string add;
  bool adding = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--with-area" && !withArea) {
      withArea = true;
    } else if (args[i] == "--add" && !adding && i + 1 < args.size()) {
      adding = true;
      add = args[++i];
    } else {
      Usage();
      return kUsage;
    }
  }
  std::string name;
  if (adding && !TypeName(add, &name))
    return Refuse(kRefused, Quoted(add) + ": a type's name has 1 to 10 characters");
  const std::string& listing = args[1];
  if (!util::FileExists(listing)) return Refuse(kNotFound, listing + ": file not found");
  std::vector<std::string> lines;
  int err = ReadListingLines(listing, &lines);
  if (err != 0) return FileError(listing, err);
  Guess g = GuessType(lines, withArea);
  if (!g.found) {
    Say("No type found for " + listing + ": " + g.failure + ".");
    if (adding) Say("Nothing added.");
    return kRefused;
  }
  const Reading& r = g.reading;
  Say("Proposed fields for " + listing + ":");
  Say("  " + FormatFields(g.type));
  Say("Read with them: " + std::to_string(r.lines) + " lines, " + std::to_string(r.fileLines) +
      " as entries (" + std::to_string(r.entries.size()) + " different names), " +
      std::to_string(r.continuations) + " as continuation lines, " + std::to_string(r.skipped) +
      " skipped.");
  for (const std::string& l : g.leftOut) Say("Left out: " + l + ".");
  for (const std::string& n : g.notes) Say("Note: " + n + ".");
  if (!adding) return kOk;
  g.type.name = name;
  SetSampleLines(lines, &g.type);
  int number = 0;
  int code = Append(g.type, &number);
  if (code == kOk) {
    Say("LISTMILL CONFIG shows it for fine tuning; korlist --preview " + listing + " " +
        std::to_string(number) + " shows how each line reads.");
  }
  return code;
}

}  // namespace

int RunKortypes(const std::vector<std::string>& args) {
  const std::size_t n = args.size();
  const std::string command = n > 0 ? args[0] : std::string();
  if (command == "list" && n == 1) return List();
  if (command == "show" && n == 2) return Show(args[1]);
  if (command == "add" && n >= 2) return Add(args);
  if (command == "set" && n >= 3) return Set(args);
  if (command == "delete" && n == 2) return Delete(args[1]);
  if (command == "sample" && n == 3) return Sample(args[1], args[2]);
  if (command == "guess" && n >= 2) return GuessCommand(args);
  Usage();
  return kUsage;
}

}  // namespace kortypes
