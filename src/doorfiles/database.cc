#include "doorfiles/database.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/exit_codes.h"
#include "dbaccess/dbaccess.h"
#include "doorfiles/door_state.h"
#include "doorfiles/doorconfig.h"
#include "driver/util/util.h"
#include "platform/platform.h"

namespace doorfiles {

const uint8_t kKorKeySpecs[20] = {11, 0, 9, 1};

engine::Fileblock Kor = nullptr;

namespace {

constexpr uint16_t kStation = 50;
constexpr int32_t kMinimumPool = 0x40000000;  // exactly the minimum of 8 page buffers

// What the file system says about KOR.DAT: present, really absent (DOS
// "file not found"), or something else (no permission, an I/O error, a
// sharing conflict) that must not lead to a new, empty catalogue.
enum class Presence { kPresent, kAbsent, kUnknown };

// The one-LISTMILL lock: a byte of KOR.DAT far beyond any record, locked
// through an open of its own. Every LISTMILL is workstation 50; two of them
// on one networked catalogue would share one change slot, each clearing the
// notices meant for the other, and write from stale pages.
constexpr int64_t kWriterByte = 0x7FFFFFF0;
platform::Handle writerHandle = platform::kNoHandle;

// Takes the one-LISTMILL lock (once per run; it stays held to the end of the
// process). A refusal ends the run with one line, before anything is opened.
// When KOR.DAT cannot be opened at all, the open of the catalogue that
// follows reports why.
void TakeWriterLock(const std::string& dataFile, uint8_t mode) {
  if (writerHandle != platform::kNoHandle) return;
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  if (env->Open(dataFile, platform::kOpenSharedReadWrite, &h) != platform::kDosOk) return;
  int err = env->Lock(h, kWriterByte, 1);
  if (err == platform::kDosOk) {
    writerHandle = h;
    return;
  }
  env->Close(h);
  if (err == platform::kDosLockViolation) {
    platform::ConsoleLine("Another LISTMILL is working on " + dataFile +
                          ": only one LISTMILL at a time may change the catalogue.");
    platform::Exit(base::kExitCatalogueBusy);
  }
  platform::ConsoleLine("Cannot lock " + dataFile + " (DOS error " + std::to_string(err) +
                        "): network mode " + std::to_string(mode) +
                        " needs byte-range locks on the catalogue's files.");
  platform::Exit(base::kExitDoorSetUp);
}

Presence DataFilePresence(const std::string& name) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  int err = env->Open(name, platform::kOpenSharedRead, &h);
  if (err == platform::kDosOk) {
    env->Close(h);
    return Presence::kPresent;
  }
  return err == platform::kDosFileNotFound ? Presence::kAbsent : Presence::kUnknown;
}

// Another program holds the file open in a mode that excludes this open
// (single-user: another LISTMILL or a door program has the catalogue open).
bool HeldByAnother(const std::string& name) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  int err = env->Open(name, platform::kAccessRead, &h);
  if (err == platform::kDosOk) env->Close(h);
  return err == platform::kDosSharingViolation || err == platform::kDosLockViolation;
}

}  // namespace

uint16_t HeaderSignature(const std::string& dateText) {
  return util::Crc16(base::CutTo(dateText, 8) + kSignatureWord);
}

void BuildHeaderRecord(const std::string& dateText, uint8_t out[kHeaderRecordLength]) {
  std::memset(out, 0, kHeaderRecordLength);
  std::string date = base::CutTo(dateText, 12);
  base::Put32(out + 21, util::DateTextToDayNumber(date));
  out[4] = static_cast<uint8_t>(date.size());
  std::memcpy(out + 5, date.data(), date.size());
  base::Put16(out + 27, HeaderSignature(date));
  out[29] = 1;
  out[30] = static_cast<uint8_t>(sizeof(kFormatVersion) - 1);
  std::memcpy(out + 31, kFormatVersion, sizeof(kFormatVersion) - 1);
}

bool IsHeaderRecord(const uint8_t* record, int length) {
  if (length < kHeaderRecordLength) return false;
  if (record[29] != 1) return false;
  uint8_t dateLen = record[4] > 12 ? 12 : record[4];
  std::string date(reinterpret_cast<const char*>(record + 5), dateLen);
  uint8_t verLen = record[30] > 40 ? 40 : record[30];
  std::string version(reinterpret_cast<const char*>(record + 31), verLen);
  return version == kFormatVersion && base::Get16(record + 27) == HeaderSignature(date);
}

std::string KorName() { return Config.databaseDir.str() + "KOR"; }

namespace {

// The catalogue is made under names of its own length (so that no database
// directory that works for KOR gives a path too long for them) and appears
// under its names only when it is complete: the new Fileblock KO$ (KO$.DAT,
// KO$.IX) is moved into place as KOR.IX and then, last, KOR.DAT. One run at
// a time creates: the one that holds the creation file KO$.LCK, opened in
// compatibility mode, which no other open of it can share. The creation file
// is never removed: on Linux a file can be unlinked while another run holds
// it open, and a third run could then create and hold a new one under the
// same name.
constexpr const char* kNewCatalogue = "KO$";
constexpr const char* kCreationFile = "KO$.LCK";

// The creation file, held from the look for KOR.DAT until this run's own
// open of the catalogue has succeeded.
engine::FileHandle creationHandle = -1;

// `base` with its last name replaced by `name`.
std::string Sibling(const std::string& base, const char* name) {
  size_t cut = base.find_last_of("\\/:");
  return (cut == std::string::npos ? std::string() : base.substr(0, cut + 1)) + name;
}

// The creation failed: the fatal report with the failing call's code. What
// it made under the new names stays there; the next creation removes it.
[[noreturn]] void CreationFailed() {
  engine::Fileblock none = nullptr;
  dbaccess::FatalEngineError(kCreateFailedText, none);
}

// The new catalogue could not get its header record: it is abandoned and its
// files are removed (it held nothing else); then the fatal report.
[[noreturn]] void HeaderFailed(const std::string& newBase, engine::Fileblock& local) {
  const int16_t code = engine::EngineError;
  if (local != nullptr) engine::FileblockAbandon(local);
  engine::FileDelete(newBase + ".IX");
  engine::FileDelete(newBase + ".DAT");
  engine::EngineOk = false;
  engine::EngineError = code;
  dbaccess::FatalEngineError(kCreateFailedText, local);
}

// Deletes a file that may be there; a failure other than "not found" ends
// the run.
void RemoveIfThere(const std::string& name) {
  engine::FileDelete(name);
  if (!engine::EngineOk && engine::EngineError != engine::kErrFileNotFound) CreationFailed();
}

// Moves a file of the new catalogue into place. False when the name is
// taken: another program has made KOR meanwhile.
bool MoveIntoPlace(const std::string& from, const std::string& to) {
  bool taken = false;
  engine::FileRename(from, to, &taken);
  if (engine::EngineOk) return true;
  if (taken) return false;
  CreationFailed();
}

// Makes KOR under `base` while this run holds the creation file and KOR.DAT
// is absent.
void MakeCatalogue(const std::string& base, const std::string& dateText) {
  const std::string newBase = Sibling(base, kNewCatalogue);
  // What a creation cut off may have left: an index without its data file,
  // which holds no entry (the new Fileblock's files go with its creation).
  RemoveIfThere(base + ".IX");
  engine::FileblockCreate(engine::FileblockName(newBase), kKorRecordLength, kKorKeyCount,
                          kKorKeySpecs);
  if (!engine::EngineOk) CreationFailed();
  engine::Fileblock local = nullptr;
  dbaccess::OpenFileblockRetrying(local, engine::FileblockName(newBase), false, false,
                                  false, false, true, false);
  // Under the new names until the close has made both files durable.
  engine::FileblockUnpublished(local);
  uint8_t header[440];
  std::memset(header, 0, sizeof header);
  BuildHeaderRecord(dateText, header);
  engine::RecRef ref = 0;
  engine::VarRecordAdd(local, ref, header, kHeaderRecordLength);
  if (!engine::EngineOk) HeaderFailed(newBase, local);
  // The close commits both files before it marks the data file clean.
  engine::FileblockClose(local);
  if (!engine::EngineOk) HeaderFailed(newBase, local);
  // A dialog file left by an earlier KOR (it may hold a save-mode log that
  // would be replayed over the new files).
  RemoveIfThere(base + ".DIA");
  if (!MoveIntoPlace(newBase + ".IX", base + ".IX")) {
    engine::FileDelete(newBase + ".IX");
    engine::FileDelete(newBase + ".DAT");
    return;
  }
  if (!MoveIntoPlace(newBase + ".DAT", base + ".DAT")) engine::FileDelete(newBase + ".DAT");
}

// Takes the creation file (made when missing), then looks for KOR.DAT again
// and creates the catalogue when it is still absent. The creation file stays
// held (creationHandle).
void CreateHolding(const std::string& base, const std::string& dateText) {
  dbaccess::HoldFileRetrying(creationHandle, Sibling(base, kCreationFile), true,
                             kCreateFailedText);
  if (DataFilePresence(base + ".DAT") == Presence::kAbsent) MakeCatalogue(base, dateText);
}

void LetGoCreationFile() {
  if (creationHandle >= 0) engine::FileLetGo(creationHandle);
}

// KOR.DAT is there: when a run that created it holds the creation file still,
// waits (as for the creation file) until that run has opened its catalogue,
// so that the run that created the catalogue is never the one refused.
// Anything else (no creation file, no access to it) lets the run go on.
void WaitForCreation(const std::string& base) {
  engine::FileHandle h = -1;
  dbaccess::HoldFileRetrying(h, Sibling(base, kCreationFile), false, nullptr);
  if (h >= 0) engine::FileLetGo(h);
}

}  // namespace

void CreateDatabase(const std::string& base, const std::string& dateText) {
  CreateHolding(base, dateText);
  LetGoCreationFile();
}

void AbandonDatabase() {
  // Closed without flushing its pages or writing its headers: the modified
  // flag set by this run's first change stays.
  if (Kor != nullptr) engine::FileblockAbandon(Kor);
}

void CloseDatabase() {
  engine::FileblockClose(Kor);
  if (!engine::EngineOk) dbaccess::FatalEngineError("Unable to close file block.", Kor);
}

// Why this program cannot read the open catalogue, or "" when it can: the
// import and REMOVE need the two keys as they are laid out here (with key 1
// unique), and head sections that hold an entry's name and area (REMOVE
// reads only those) in a record length the variable-length records can use.
// Anything else (other record lengths, more keys) is read as it is.
std::string CatalogueLayoutProblem(const engine::FileblockFacts& facts) {
  if (facts.keyCount < kKorKeyCount)
    return "it has " + std::to_string(facts.keyCount) + " key" +
           (facts.keyCount == 1 ? "" : "s") + ", 2 needed";
  for (int k = 1; k <= kKorKeyCount; ++k) {
    const int needed = kKorKeySpecs[2 * k - 2];
    if (facts.keyLength[k] != needed)
      return "key " + std::to_string(k) + " is " + std::to_string(facts.keyLength[k]) +
             " bytes long, not " + std::to_string(needed);
  }
  if (facts.duplicates[1] != 0) return "key 1 allows duplicates";
  if (facts.recordLength < kMinKorRecordLength)
    return "record length " + std::to_string(facts.recordLength) + ", at least " +
           std::to_string(kMinKorRecordLength) + " needed";
  if (facts.recordLength > kMaxKorRecordLength)
    return "record length " + std::to_string(facts.recordLength) + ", at most " +
           std::to_string(kMaxKorRecordLength);
  return std::string();
}

void OpenDatabase() {
  LoadDoorConfig();
  uint8_t mode = Config.networkMode;
  // The station number: mode 2 takes it from the engine's variable, mode 1
  // from the network shell, which answers the station the program declared.
  platform::DeclareStation(kStation);
  engine::StationNumber = kStation;
  engine::EngineInit(mode, kMinimumPool);
  engine::StationNumber = kStation;
  engine::VarBufferAlloc(512);
  std::string base = KorName();
  if (DataFilePresence(base + ".DAT") == Presence::kAbsent)
    CreateHolding(base, util::TodayText());
  else
    WaitForCreation(base);
  if (mode != 0) TakeWriterLock(base + ".DAT", mode);
  dbaccess::OpenFileblockRetrying(Kor, engine::FileblockName(base), false, false, false,
                                  mode != 0, false, true);
  if (!engine::EngineOk) {
    // A catalogue that another program has open is busy, not broken: the
    // report stays the same, the exit code says "try again later".
    const int code = mode == 0 && HeldByAnother(base + ".DAT")
                         ? base::kExitCatalogueBusy
                         : dbaccess::FatalExitCode(engine::EngineError, "");
    dbaccess::FatalEngineError("Unable to open file block.", Kor, code);
  }
  // Only now may another run that waits for the creation file go on: it
  // finds the catalogue open (and in modes 1 and 2 the one-LISTMILL lock
  // taken), so this run, which may have created it, is never refused.
  LetGoCreationFile();
  engine::FileblockFacts facts;
  engine::FileblockGetFacts(Kor, &facts);
  const std::string problem = CatalogueLayoutProblem(facts);
  if (!problem.empty()) {
    // Left exactly as it is: nothing is written to a file of another layout.
    engine::FileblockAbandon(Kor);
    engine::EngineOk = false;
    engine::EngineError = kLayoutRefused;
    dbaccess::FatalEngineError(std::string(kLayoutRefusedText) + problem + ".", Kor);
  }
}

}  // namespace doorfiles
