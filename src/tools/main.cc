// korlist: the sysop's catalogue tool. Lists the entries of a KOR catalogue
// in area-and-name order, or checks it (--check). It opens the catalogue
// read-only through the engine, the way the door's other programs do, and
// never writes.
//
//   korlist [--check] [--area N] [DIRECTORY]
//
// Without DIRECTORY the database directory comes from KORBILD.DAT in the
// current directory (the current directory itself when there is none).
// Exit codes: 0 fine, 1 problems found (or a catalogue left modified),
// 2 bad command line or unsupported set-up, 3 the catalogue cannot be opened.
#include <cstring>
#include <string>
#include <vector>

#include "tools/catalogue.h"
#include "dbaccess/dbaccess.h"
#include "doorfiles/doorconfig.h"
#include "driver/util.h"
#include "engine/storage/engine.h"
#include "platform/platform.h"

namespace {

constexpr int kExitFine = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoCatalogue = 3;

void Usage() {
  platform::ConsoleLine("USAGE: korlist [--check] [--area N] [DIRECTORY]");
  platform::ConsoleLine("  Lists the KOR catalogue (KOR.DAT + KOR.IX) in area-and-name order;");
  platform::ConsoleLine("  --check checks its keys and records instead. Without DIRECTORY the");
  platform::ConsoleLine("  database directory and network mode come from KORBILD.DAT.");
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

}  // namespace

int main(int argc, char** argv) {
  platform::InstallSignalHandlers();
  bool check = false;
  int32_t area = -1;
  std::string dir;
  bool dirGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (a == "--area" && i + 1 < argc) {
      int32_t v = util::TextToInt(argv[++i]);
      if (v < 0 || v > 65535 || (v == 0 && std::strspn(argv[i], " 0") != std::strlen(argv[i]))) {
        platform::ConsoleLine(std::string("korlist: not an area number: ") + argv[i]);
        return kExitUsage;
      }
      area = v;
    } else if (a == "--help" || a == "-h" || (!a.empty() && a[0] == '-') || dirGiven) {
      Usage();
      return kExitUsage;
    } else {
      dir = a;
      dirGiven = true;
    }
  }

  doorfiles::DoorConfig config;
  bool present = false;
  if (!ReadDoorConfig(&config, &present)) {
    platform::ConsoleLine("korlist: KORBILD.DAT has been corrupted, or is from an older version "
                          "(not a 922-byte record).");
    return kExitUsage;
  }
  if (config.networkMode != 0) {
    platform::ConsoleLine("korlist: network mode " + std::to_string(config.networkMode) +
                          " (KORBILD.DAT) is not supported yet; only single-user catalogues "
                          "(mode 0) can be read.");
    return kExitUsage;
  }
  if (dirGiven) {
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  } else {
    dir = config.databaseDir.str();
  }
  const std::string base = dir + "KOR";

  engine::EngineStartup();
  engine::EngineInit(0, 0x40000000);
  engine::Fileblock kor = nullptr;
  int16_t code = 0;
  switch (tools::OpenCatalogueForReading(base, kor, &code)) {
    case tools::OpenOutcome::kOpen:
      break;
    case tools::OpenOutcome::kLeftModified:
      platform::ConsoleLine("Catalogue " + base + ".DAT was left modified by a run that did not "
                            "end (a crash, a power loss or a killed program):");
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("Its keys may not match its records. The catalogue holds nothing but "
                            "what the listings hold: remove KOR.DAT and KOR.IX and import the "
                            "listings again.");
      return kExitProblems;
    case tools::OpenOutcome::kDefect:
      platform::ConsoleLine(dbaccess::BTreeErrorLine(code));
      platform::ConsoleLine("The index " + base + ".IX is missing or cannot be read: remove "
                            "KOR.DAT and KOR.IX and import the listings again.");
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

  int result = kExitFine;
  std::vector<tools::CatalogueEntry> entries;
  if (check) {
    std::vector<std::string> problems, notes;
    bool clean = tools::CheckCatalogue(kor, &problems, &notes);
    for (const auto& p : problems) platform::ConsoleLine(p);
    for (const auto& n : notes) platform::ConsoleLine("Note: " + n);
    if (clean && !tools::ReadCatalogue(kor, -1, &entries)) {
      problems.push_back("reading the entries failed: " +
                         dbaccess::BTreeErrorLine(engine::EngineError));
      platform::ConsoleLine(problems.back());
      clean = false;
    }
    if (clean) {
      platform::ConsoleLine("Catalogue check: no problems found (" +
                            std::to_string(entries.size()) + " entries).");
    } else {
      platform::ConsoleLine("Catalogue check: " + std::to_string(problems.size()) +
                            " problems found.");
      result = kExitProblems;
    }
  } else if (!tools::ReadCatalogue(kor, area, &entries)) {
    platform::ConsoleLine(dbaccess::BTreeErrorLine(engine::EngineError));
    platform::ConsoleLine("Unable to read the catalogue.");
    result = kExitProblems;
  } else {
    for (const auto& e : entries)
      for (const auto& line : tools::FormatCatalogueEntry(e)) platform::ConsoleLine(line);
    platform::ConsoleLine(std::to_string(entries.size()) + " entries.");
  }
  engine::FileblockClose(kor);
  engine::EngineExit();
  return result;
}
