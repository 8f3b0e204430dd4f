// korlist: the sysop's catalogue tool. Lists the entries of a KOR catalogue
// in area-and-name order (plain, CSV or JSON), checks it (--check), rebuilds
// a catalogue left modified from its data file (--rebuild), or previews how
// the import would take a listing (--preview). Listing and checking open the
// catalogue read-only through the engine, the way the door's other programs
// do, and never write (on a networked door: see below); the preview does not
// open it at all.
//
//   korlist [--check | --duplicates | --format csv|json] [--area N] [--station N]
//           [--codepage NAME] [DIRECTORY]
//   korlist --rebuild [DIRECTORY]
//   korlist --preview LISTING TYPE [AREA] [-M] [--summary]
//
// Without DIRECTORY the database directory comes from KORBILD.DAT in the
// current directory (the current directory itself when there is none).
// When KORBILD.DAT sets network mode 1 or 2 the catalogue is shared between
// workstations: --station N (1-250) opens it shared as workstation N, so it
// can be listed and checked while LISTMILL imports. Such an open writes
// nothing but the station's own change slot of KOR.DIA (and creates KOR.DIA
// when it is missing); a listing reads call by call, each call under a read
// lock of its own; --check holds the Fileblock lock for the whole check.
// --duplicates lists the names stored in more than one area. --codepage NAME
// names the code page the stored texts are in (CP437 unless given): bytes
// 80h-FFh are shown as its characters, those below 80h as always.
// Exit codes: 0 fine, 1 problems found (or duplicates, or a catalogue left modified or
// without a readable index, or a rebuild that failed), 2 bad command line or
// unsupported set-up (KORBILD.DAT, the network mode, a KOR.DAT the rebuild
// cannot take), 3 the catalogue (or the listing) cannot be opened or is in
// use.
#include <cstring>
#include <string>
#include <vector>

#include "dbaccess/dbaccess.h"
#include "doorfiles/door_state.h"
#include "doorfiles/doorconfig.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "engine/storage/engine.h"
#include "import/import_setup.h"
#include "import/import_state.h"
#include "import/parser.h"
#include "platform/platform.h"
#include "tools/catalogue.h"
#include "tools/formats.h"
#include "tools/preview.h"
#include "tools/rebuild.h"
#include "tools/shared.h"

namespace {

constexpr int kExitFine = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoCatalogue = 3;

void Usage() {
  platform::ConsoleLine("USAGE: korlist [--check | --duplicates | --format csv|json] [--area N]");
  platform::ConsoleLine("               [--station N] [--codepage NAME] [DIRECTORY]");
  platform::ConsoleLine("       korlist --rebuild [DIRECTORY]");
  platform::ConsoleLine("       korlist --preview LISTING TYPE [AREA] [-M] [--summary]");
  platform::ConsoleLine("  Lists the KOR catalogue (KOR.DAT + KOR.IX) in area-and-name order,");
  platform::ConsoleLine("  plain or as CSV or JSON; --check checks its keys and records instead;");
  platform::ConsoleLine("  --duplicates lists the names stored in more than one area.");
  platform::ConsoleLine("  Without DIRECTORY the database directory and network mode come from");
  platform::ConsoleLine("  KORBILD.DAT; on a networked door (mode 1 or 2) --station N (1-250)");
  platform::ConsoleLine("  opens the catalogue shared as workstation N. --rebuild makes a sound");
  platform::ConsoleLine("  catalogue from KOR.DAT alone (after a crash); --preview shows how an");
  platform::ConsoleLine("  import with directory type TYPE of LISTMILL.DAT would take each line");
  platform::ConsoleLine("  of LISTING, without the catalogue. --codepage NAME (CP437 unless given;");
  platform::ConsoleLine("  CP850, CP866, CP1251, ISO-8859-1, ...) is the code page of the texts.");
}

// Reads KORBILD.DAT of the current directory, if there is one. False when it
// is there but not a 922-byte record.
bool ReadDoorConfig(doorfiles::DoorConfig* config, bool* present) {
  *present = false;
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  if (env->Open(doorfiles::kDoorConfigFile, platform::kOpenSharedRead, &h) != 0) {
    doorfiles::DecodeDoorConfig(nullptr, 0, config);
    return true;
  }
  *present = true;
  int64_t size = 0;
  uint8_t bytes[doorfiles::kDoorConfigSize] = {};
  uint32_t done = 0;
  bool ok = env->FileSize(h, &size) == 0 && size == static_cast<int64_t>(sizeof bytes) &&
            env->Read(h, bytes, sizeof bytes, &done) == 0 && done == sizeof bytes;
  env->Close(h);
  if (ok) doorfiles::DecodeDoorConfig(bytes, sizeof bytes, config);
  return ok;
}

struct Options {
  enum Mode { kList, kCheck, kRebuild, kPreview, kDuplicates } mode = kList;
  tools::ListFormat format = tools::ListFormat::kPlain;
  int32_t area = -1;
  int station = 0;  // --station: 0 = not given
  std::string codePage;  // --codepage: empty = CP437
  std::string dir;
  bool dirGiven = false;
  // --preview
  std::vector<std::string> previewArgs;  // LISTING TYPE [AREA]
  bool multiArea = false;
  bool summaryOnly = false;
};

bool ParseArea(const char* text, int32_t* area) {
  int32_t v = util::TextToInt(text);
  if (v < 0 || v > 65535 || (v == 0 && std::strspn(text, " 0") != std::strlen(text))) {
    platform::ConsoleLine(std::string("korlist: not an area number: ") + text);
    return false;
  }
  *area = v;
  return true;
}

// --station N: a workstation number, 1 to 250.
bool ParseStation(const char* text, int* station) {
  int32_t v = util::TextToInt(text);
  if (v < 1 || v > 250) {
    platform::ConsoleLine(std::string("korlist: not a workstation number (1-250): ") + text);
    return false;
  }
  *station = v;
  return true;
}

// --format csv|json|plain.
bool ParseFormat(const std::string& f, tools::ListFormat* format) {
  if (f == "csv") {
    *format = tools::ListFormat::kCsv;
  } else if (f == "json") {
    *format = tools::ListFormat::kJson;
  } else if (f == "plain") {
    *format = tools::ListFormat::kPlain;
  } else {
    platform::ConsoleLine("korlist: unknown format " + f + " (csv, json or plain)");
    return false;
  }
  return true;
}

// korlist --preview LISTING TYPE [AREA] [-M] [--summary]: the arguments
// after --preview.
bool ParsePreviewOptions(int argc, char** argv, Options* o) {
  o->mode = Options::kPreview;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--summary") {
      o->summaryOnly = true;
    } else if (util::UpperCase(a) == "-M") {
      o->multiArea = true;
    } else if (!a.empty() && a[0] == '-' && o->previewArgs.size() != 2) {
      Usage();
      return false;
    } else {
      o->previewArgs.push_back(a);
    }
  }
  if (o->previewArgs.size() < 2 || o->previewArgs.size() > 3) {
    Usage();
    return false;
  }
  int32_t area = 0;
  if (o->previewArgs.size() == 3 && !ParseArea(o->previewArgs[2].c_str(), &area)) return false;
  return true;
}

// The listing, --check, --duplicates and --rebuild: the options, then the
// combinations that make no sense (a format belongs to the listing; a
// rebuild and the duplicates are of the whole catalogue).
bool ParseCatalogueOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--check" && o->mode == Options::kList) {
      o->mode = Options::kCheck;
    } else if (a == "--rebuild" && o->mode == Options::kList) {
      o->mode = Options::kRebuild;
    } else if (a == "--duplicates" && o->mode == Options::kList) {
      o->mode = Options::kDuplicates;
    } else if (a == "--area" && i + 1 < argc) {
      if (!ParseArea(argv[++i], &o->area)) return false;
    } else if (a == "--station" && i + 1 < argc) {
      if (!ParseStation(argv[++i], &o->station)) return false;
    } else if (a == "--codepage" && i + 1 < argc) {
      o->codePage = argv[++i];
    } else if (a == "--format" && i + 1 < argc) {
      if (!ParseFormat(argv[++i], &o->format)) return false;
    } else if (a == "--help" || a == "-h" || (!a.empty() && a[0] == '-') || o->dirGiven) {
      Usage();
      return false;
    } else {
      o->dir = a;
      o->dirGiven = true;
    }
  }
  if ((o->mode != Options::kList && o->format != tools::ListFormat::kPlain) ||
      (o->mode == Options::kRebuild && o->area >= 0) ||
      (o->mode == Options::kDuplicates && o->area >= 0) ||
      (o->mode != Options::kList && o->mode != Options::kDuplicates && !o->codePage.empty())) {
    Usage();
    return false;
  }
  return true;
}

// False (after the usage text or a message) for a bad command line.
bool ParseOptions(int argc, char** argv, Options* o) {
  if (argc >= 2 && std::string(argv[1]) == "--preview") return ParsePreviewOptions(argc, argv, o);
  return ParseCatalogueOptions(argc, argv, o);
}

// The import's set-up without the catalogue, then the preview.
int RunPreview(const Options& o) {
  const std::string& listing = o.previewArgs[0];
  if (!util::FileExists(listing)) {
    platform::ConsoleLine("Filename not found.");
    return kExitNoCatalogue;
  }
  driver::ResetRunState();
  import::ResetParser();
  import::Args args = {listing, o.previewArgs[1],
                       o.previewArgs.size() == 3 ? o.previewArgs[2] : std::string("1")};
  if (o.multiArea) args.push_back("-M");
  import::ImportSetUp(args);
  platform::ConsoleLine("Preview of " + listing + " with directory type " + o.previewArgs[1] +
                        " (" + doorfiles::CurrentDirType.name.str() + ") into area " +
                        std::to_string(driver::BaseArea) + (o.multiArea ? ", -M:" : ":"));
  tools::PreviewSummary s = tools::PreviewListing(&import::Listing, o.summaryOnly);
  platform::TextClose(&import::Listing);
  for (const std::string& line : tools::PreviewSummaryLines(s)) platform::ConsoleLine(line);
  return kExitFine;
}

// Opens the catalogue for reading (shared as a workstation on a networked
// door); on failure the reason is shown and the exit code returned, else -1.
int OpenForReading(const std::string& base, engine::Fileblock& kor, bool shared) {
  int16_t code = 0;
  switch (shared ? tools::OpenCatalogueShared(base, kor, &code)
                 : tools::OpenCatalogueForReading(base, kor, &code)) {
    case tools::OpenOutcome::kOpen:
      return -1;
    case tools::OpenOutcome::kLeftModified:
      platform::ConsoleLine("Catalogue " + base + ".DAT was left modified by a run that did not "
                            "end (a crash, a power loss or a killed program):");
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("Its keys may not match its records. Rebuild it from KOR.DAT with "
                            "korlist --rebuild; if that cannot mend it, remove KOR.DAT and "
                            "KOR.IX and import the listings again.");
      return kExitProblems;
    case tools::OpenOutcome::kPendingLog:
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("Its dialog file " + base + ".DIA holds the log of a change that a "
                            "program did not finish. Run LISTMILL on the catalogue (its open "
                            "puts the change back) or rebuild it with korlist --rebuild.");
      return kExitProblems;
    case tools::OpenOutcome::kDefect:
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("The index " + base + ".IX is missing or cannot be read: rebuild "
                            "it with korlist --rebuild; if that cannot mend it, remove KOR.DAT "
                            "and KOR.IX and import the listings again.");
      return kExitProblems;
    case tools::OpenOutcome::kInUse:
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("The catalogue is in use by another program; try again when it has "
                            "ended.");
      return kExitNoCatalogue;
    case tools::OpenOutcome::kMissing:
      platform::ConsoleLine("No catalogue: " + base + ".DAT not found.");
      return kExitNoCatalogue;
    case tools::OpenOutcome::kFailed:
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("Unable to open file block.");
      return kExitNoCatalogue;
  }
  return kExitNoCatalogue;
}

int RunCheck(engine::Fileblock kor, bool shared) {
  std::vector<std::string> problems, notes;
  // Shared, the whole check runs under the Fileblock lock: no other
  // station's change can be half-way while it reads.
  if (shared) {
    tools::LockCatalogue(kor);
    if (!engine::EngineOk) {
      platform::ConsoleLine(dbaccess::BTreeErrorLine(engine::EngineError));
      platform::ConsoleLine("Unable to lock the catalogue for the check.");
      return kExitNoCatalogue;
    }
  }
  bool clean = tools::CheckCatalogue(kor, &problems, &notes);
  for (const auto& p : problems) platform::ConsoleLine(p);
  for (const auto& n : notes) platform::ConsoleLine("Note: " + n);
  size_t entries = 0;
  if (clean && !tools::WalkCatalogue(kor, -1, [&](const tools::EntryView&, engine::RecRef) {
        ++entries;
      })) {
    problems.push_back("reading the entries failed: " +
                       dbaccess::BTreeErrorLine(engine::EngineError));
    platform::ConsoleLine(problems.back());
    clean = false;
  }
  if (shared) engine::FileblockUnlock(kor);
  if (clean) {
    platform::ConsoleLine("Catalogue check: no problems found (" +
                          std::to_string(entries) + " entries).");
    return kExitFine;
  }
  platform::ConsoleLine("Catalogue check: " + std::to_string(problems.size()) +
                        " problems found.");
  return kExitProblems;
}

// Console text gathered in large pieces: one console write per piece, not
// one per line.
class ConsoleBuffer {
 public:
  ConsoleBuffer() { text_.reserve(kPiece + 4096); }
  ~ConsoleBuffer() { Flush(); }
  std::string* text() { return &text_; }
  void Line(std::string_view line) {
    text_.append(line);
    text_.push_back('\n');
    MaybeFlush();
  }
  void MaybeFlush() {
    if (text_.size() >= kPiece) Flush();
  }
  void Flush() {
    platform::ConsoleWrite(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  std::string text_;
};

// The entries are read one at a time as they are written: the listing
// holds one record, not the catalogue.
int RunList(engine::Fileblock kor, const Options& o) {
  ConsoleBuffer out;
  std::string* text = out.text();
  size_t count = 0;
  if (o.format == tools::ListFormat::kCsv) out.Line(tools::CsvHeader());
  if (o.format == tools::ListFormat::kJson) out.Line("[");
  const bool walked = tools::WalkCatalogue(kor, o.area, [&](const tools::EntryView& e,
                                                            engine::RecRef) {
    switch (o.format) {
      case tools::ListFormat::kPlain:
        tools::AppendListingEntry(e, text);
        break;
      case tools::ListFormat::kCsv:
        tools::AppendCsvRecord(e, text);
        text->push_back('\n');
        break;
      case tools::ListFormat::kJson:
        // Each object's line ends when the next one comes: the last has no comma.
        if (count > 0) text->append(",\n");
        tools::AppendJsonObject(e, text);
        break;
    }
    ++count;
    out.MaybeFlush();
  });
  if (o.format == tools::ListFormat::kJson && count > 0) text->push_back('\n');
  if (!walked) {
    out.Flush();
    platform::ConsoleLine(dbaccess::BTreeErrorLine(engine::EngineError));
    platform::ConsoleLine("Unable to read the catalogue.");
    return kExitProblems;
  }
  if (o.format == tools::ListFormat::kPlain) out.Line(std::to_string(count) + " entries.");
  if (o.format == tools::ListFormat::kJson) out.Line("]");
  return kExitFine;
}

// The names stored in more than one area, each with its entries; exit code
// 1 when there are any, 0 when there are none.
int RunDuplicates(engine::Fileblock kor) {
  std::vector<tools::DuplicateName> names;
  if (!tools::FindDuplicateNames(kor, &names)) {
    platform::ConsoleLine(dbaccess::BTreeErrorLine(engine::EngineError));
    platform::ConsoleLine("Unable to read the catalogue.");
    return kExitNoCatalogue;
  }
  for (const tools::DuplicateName& d : names) {
    platform::ConsoleLine(d.name + " in " + std::to_string(d.entries.size()) + " areas:");
    for (const tools::CatalogueEntry& e : d.entries)
      platform::ConsoleLine(tools::FormatCatalogueEntry(e).front());
  }
  platform::ConsoleLine(std::to_string(names.size()) + " names in more than one area.");
  return names.empty() ? kExitFine : kExitProblems;
}

// The rebuild, its findings and summary, then the check of the result.
int RunRebuild(const std::string& base) {
  tools::RebuildReport report;
  int16_t code = 0;
  switch (tools::RebuildCatalogue(base, &report, &code)) {
    case tools::RebuildOutcome::kRebuilt:
      break;
    case tools::RebuildOutcome::kMissing:
      platform::ConsoleLine("No catalogue: " + base + ".DAT not found.");
      return kExitNoCatalogue;
    case tools::RebuildOutcome::kInUse:
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("The catalogue is in use by another program; nothing was changed. "
                            "Rebuild it when every program that uses it has ended.");
      return kExitNoCatalogue;
    case tools::RebuildOutcome::kNotACatalogue:
      platform::ConsoleLine(base + ".DAT is not a catalogue this tool can rebuild (it is "
                            "too short to give its record length and number of keys, or its "
                            "header gives another record "
                            "length or number of keys); nothing was changed. A catalogue "
                            "whose creation was cut off holds nothing: remove KOR.DAT and "
                            "KOR.IX and import the listings again.");
      return kExitUsage;
    case tools::RebuildOutcome::kFailed:
      for (const auto& p : report.problems) platform::ConsoleLine(p);
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("The rebuild did not end; the catalogue stays marked as modified. "
                            "Mend the cause and run korlist --rebuild again.");
      return kExitProblems;
  }
  for (const auto& p : report.problems) platform::ConsoleLine(p);
  platform::ConsoleLine("Rebuilt " + base + " from " + std::to_string(report.records) +
                        " records of " + base + ".DAT" +
                        (report.oldIndexRead ? "" : " (the old index could not be read)") + ":");
  platform::ConsoleLine("  " + std::to_string(report.entries) + " entries recovered");
  platform::ConsoleLine("  " + std::to_string(report.freed) + " sections freed (" +
                        std::to_string(report.damaged) + " damaged chains or entries, " +
                        std::to_string(report.duplicates) + " duplicates, " +
                        std::to_string(report.lostSections) +
                        " continuation sections no entry reached)");
  platform::ConsoleLine("  " + std::to_string(report.problems.size()) + " problems found");
  // The rebuilt catalogue as the door's programs will see it.
  engine::Fileblock kor = nullptr;
  int failed = OpenForReading(base, kor, false);
  if (failed >= 0) return kExitProblems;
  std::vector<std::string> problems;
  bool clean = tools::CheckCatalogue(kor, &problems);
  engine::FileblockClose(kor);
  for (const auto& p : problems) platform::ConsoleLine(p);
  if (!clean) {
    platform::ConsoleLine("Catalogue check after the rebuild: " +
                          std::to_string(problems.size()) + " problems found.");
    return kExitProblems;
  }
  platform::ConsoleLine("Catalogue check after the rebuild: no problems found.");
  return report.problems.empty() ? kExitFine : kExitProblems;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InstallSignalHandlers();
  Options o;
  if (!ParseOptions(argc, argv, &o)) return kExitUsage;
  if (o.mode == Options::kPreview) return RunPreview(o);
  if (!o.codePage.empty()) {
    char32_t glyphs[128];
    if (!platform::CodePageHighGlyphs(o.codePage, glyphs)) {
      platform::ConsoleLine("korlist: unknown code page " + o.codePage +
                            " (CP437, CP850, CP866, CP1251, ISO-8859-1, ...)");
      return kExitUsage;
    }
    platform::SetConsoleHighGlyphs(glyphs);
  }

  doorfiles::DoorConfig config;
  bool present = false;
  if (!ReadDoorConfig(&config, &present)) {
    platform::ConsoleLine("korlist: KORBILD.DAT has been corrupted, or is from an older version "
                          "(not a 922-byte record).");
    return kExitUsage;
  }
  const uint8_t mode = config.networkMode;
  // The rebuild holds every file of the catalogue exclusively and takes no
  // network locks: it works the same in every network mode.
  const bool rebuild = o.mode == Options::kRebuild;
  const bool shared = mode != 0 && !rebuild;
  if (shared && o.station == 0) {
    platform::ConsoleLine("korlist: KORBILD.DAT sets network mode " + std::to_string(mode) +
                          ": the catalogue is shared between workstations. Give --station N "
                          "(1-250), a workstation number that no other program on it uses "
                          "(LISTMILL is 50).");
    return kExitUsage;
  }
  if (mode == 0 && !rebuild && o.station != 0) {
    platform::ConsoleLine("korlist: --station is for a networked door; KORBILD.DAT sets "
                          "network mode 0 (single user).");
    return kExitUsage;
  }
  std::string dir = o.dir;
  if (o.dirGiven) {
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  } else {
    dir = config.databaseDir.str();
  }
  const std::string base = dir + "KOR";

  engine::EngineStartup();
  if (rebuild) {
    engine::EngineInit(0, 0x40000000);
    int result = RunRebuild(base);
    engine::EngineExit();
    return result;
  }
  // Mode 2 takes the station number from the engine's variable, mode 1 from
  // the network shell, which answers the station declared here.
  platform::DeclareStation(o.station);
  engine::StationNumber = static_cast<uint16_t>(o.station);
  engine::EngineInit(mode, 0x40000000);
  if (!engine::EngineOk) {
    platform::ConsoleLine(dbaccess::BTreeErrorLine(engine::EngineError));
    platform::ConsoleLine("korlist: network mode " + std::to_string(mode) +
                          " (KORBILD.DAT) cannot be started.");
    return kExitUsage;
  }
  engine::Fileblock kor = nullptr;
  int failed = OpenForReading(base, kor, shared);
  if (failed >= 0) return failed;
  int result = o.mode == Options::kCheck        ? RunCheck(kor, shared)
               : o.mode == Options::kDuplicates ? RunDuplicates(kor)
                                                : RunList(kor, o);
  engine::FileblockClose(kor);
  engine::EngineExit();
  return result;
}
