#include "tools/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "doorfiles/database.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/util/util.h"
#include "engine/storage/engine.h"
#include "platform/platform.h"
#include "tools/shared.h"

namespace tools {

namespace {

std::string Hex(const engine::KeyString& k) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < k.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X", k[i]);
    s += b;
  }
  return s;
}

std::string_view TextView(const uint8_t* p, size_t capacity) {
  size_t n = p[0] > capacity ? capacity : p[0];
  return std::string_view(reinterpret_cast<const char*>(p + 1), n);
}

std::string RecText(int32_t n) { return "record " + std::to_string(n); }

}  // namespace

bool DecodeEntryView(const uint8_t* data, uint16_t length, EntryView* out) {
  *out = EntryView();
  if (length < doorfiles::kEntryHeaderSize) return false;
  uint8_t lines = data[doorfiles::kEntryLinesOffset];
  if (lines > doorfiles::kMaxDescriptionLines) return false;
  if (length < doorfiles::kEntryHeaderSize + doorfiles::kDescriptionLineSize * lines)
    return false;
  out->name = TextView(data + doorfiles::kEntryNameOffset, doorfiles::kEntryNameWidth);
  out->size = base::Get32(data + doorfiles::kEntrySizeOffset);
  out->date = base::Get32(data + doorfiles::kEntryDateOffset);
  out->area = base::Get16(data + doorfiles::kEntryAreaOffset);
  out->lineCount = lines;
  for (int i = 0; i < lines; ++i)
    out->lines[i] = TextView(data + doorfiles::kEntryHeaderSize +
                                 doorfiles::kDescriptionLineSize * static_cast<size_t>(i),
                             doorfiles::kDescriptionWidth);
  return true;
}

bool DecodeCatalogueEntry(const uint8_t* data, uint16_t length, CatalogueEntry* out) {
  EntryView v;
  if (!DecodeEntryView(data, length, &v)) return false;
  out->name.assign(v.name);
  out->size = v.size;
  out->date = v.date;
  out->area = v.area;
  out->lines.clear();
  for (int i = 0; i < v.lineCount; ++i) out->lines.emplace_back(v.lines[i]);
  return true;
}

namespace {

// The day number of 1 January of year y (0 = 1900): 365 days a year and
// one more for every leap year before it (every fourth year from 1904).
int32_t YearStart(int32_t y) { return 365 * y + (y - 1) / 4; }

}  // namespace

// The year and month come straight from the day number (an estimate and at
// most one step of correction each), not from a search over the years.
bool DayNumberToDate(int32_t day, int* year, int* month, int* dayOfMonth) {
  static const int32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  constexpr int32_t kLastDay = 365 * 255 + 254 / 4 + 364;  // 31 December 2155
  if (day < 0) {  // before 1900: the first month of 1900, day 0
    *year = 0;
    *month = 1;
    *dayOfMonth = 0;
    return false;
  }
  int32_t y = day / 366;  // never past the year of the day
  if (y > 255) y = 255;
  while (y < 255 && YearStart(y + 1) <= day) ++y;  // at most twice
  const bool leap = y > 0 && y % 4 == 0;
  const int32_t inYear = day - YearStart(y);
  auto monthStart = [&](int32_t m) { return kDaysBefore[m - 1] + (leap && m >= 3 ? 1 : 0); };
  int32_t m = inYear / 31 + 1;  // never past the month of the day
  if (m > 12) m = 12;
  if (m < 12 && monthStart(m + 1) <= inYear) ++m;
  *year = static_cast<int>(y);
  *month = static_cast<int>(m);
  *dayOfMonth = static_cast<int>(inYear - monthStart(m) + 1);
  return day <= kLastDay;
}

std::string DayNumberToText(int32_t day) {
  char b[16];
  AppendDayNumberText(day, b);
  return std::string(b, 8);
}

void AppendDayNumberText(int32_t day, char out[8]) {
  int year = 0, month = 0, d = 0;
  DayNumberToDate(day, &year, &month, &d);
  d %= 100;
  year %= 100;
  const int fields[3] = {month, d, year};
  for (int i = 0; i < 3; ++i) {
    out[3 * i] = static_cast<char>('0' + fields[i] / 10);
    out[3 * i + 1] = static_cast<char>('0' + fields[i] % 10);
    if (i < 2) out[3 * i + 2] = '/';
  }
}

std::vector<std::string> ShownDescription(const CatalogueEntry& e) {
  size_t last = 0;  // description lines up to the last one with text
  for (size_t i = 0; i < e.lines.size(); ++i)
    if (e.lines[i].find_first_not_of(' ') != std::string::npos) last = i + 1;
  std::vector<std::string> out;
  for (size_t i = 0; i < last; ++i) {
    const std::string& line = e.lines[i];
    size_t end = line.find_last_not_of(' ');
    out.push_back(end == std::string::npos ? std::string() : line.substr(0, end + 1));
  }
  return out;
}

HeaderStart ReadDataHeaderStart(const std::string& base, uint8_t out[kDataHeaderStart]) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  int err = env->Open(base + ".DAT", platform::kOpenSharedRead, &h);
  if (err == platform::kDosFileNotFound || err == platform::kDosPathNotFound)
    return HeaderStart::kMissing;
  if (err != 0) return HeaderStart::kUnreadable;
  uint32_t done = 0;
  err = env->Read(h, out, kDataHeaderStart, &done);
  env->Close(h);
  if (err != 0) return HeaderStart::kUnreadable;
  return done == kDataHeaderStart ? HeaderStart::kRead : HeaderStart::kShort;
}

int DataFileModifiedFlag(const std::string& base) {
  uint8_t header[kDataHeaderStart] = {};
  if (ReadDataHeaderStart(base, header) != HeaderStart::kRead) return -1;
  return header[20];
}

OpenOutcome OpenOutcomeOf(const std::string& base, engine::Fileblock& f, int16_t* code) {
  *code = engine::EngineError;
  if (engine::EngineOk) {
    if (engine::VarBufferAlloc(f)) return OpenOutcome::kOpen;
    engine::FileblockClose(f);
    *code = engine::kErrNoMemoryForWorkBuffer;
    return OpenOutcome::kFailed;
  }
  if (*code == engine::kErrFileDefect)
    return DataFileModifiedFlag(base) == 1 ? OpenOutcome::kLeftModified : OpenOutcome::kDefect;
  if (engine::ErrorClassOf() == engine::kClassLocked) return OpenOutcome::kInUse;
  if (*code == engine::kErrNoDialogReadOnly) return OpenOutcome::kPendingLog;
  if (*code == engine::kErrFileNotFound) return OpenOutcome::kMissing;
  return OpenOutcome::kFailed;
}

OpenOutcome OpenCatalogueForReading(const std::string& base, engine::Fileblock& f,
                                    int16_t* code) {
  engine::FileblockOpen(f, engine::FileblockName(base), true, false, false, false);
  if (!engine::EngineOk && engine::EngineError == engine::kErrAccessNotPossible) {
    // A sharing conflict: another program has the catalogue open for itself.
    platform::Handle h = platform::kNoHandle;
    int err = platform::CurrentEnv()->Open(base + ".DAT", platform::kOpenSharedRead, &h);
    if (err == 0) platform::CurrentEnv()->Close(h);
    if (err == platform::kDosSharingViolation) {
      *code = engine::EngineError;
      return OpenOutcome::kInUse;
    }
  }
  return OpenOutcomeOf(base, f, code);
}

bool WalkCatalogue(engine::Fileblock f, int32_t area,
                   const std::function<void(const EntryView&, engine::RecRef)>& visit) {
  engine::KeyString key =
      area >= 0 ? doorfiles::AreaKey(static_cast<uint16_t>(area)) : engine::KeyString();
  // The walk's state in one place, so that each call handed to
  // RetryWhileLocked captures one reference and needs no allocation.
  struct State {
    engine::Fileblock f;
    engine::KeyString key;
    engine::RecRef ref = 0;
    uint16_t length = 0;
    uint8_t data[doorfiles::kEntrySize];
  } w;
  w.f = f;
  w.key = key;
  // On a shared catalogue each call reads under a read lock of its own and
  // may meet another station's change in progress: it is repeated.
  RetryWhileLocked([&w] { engine::KeySearch(w.f, 1, w.ref, w.key); });
  EntryView e;
  while (engine::EngineOk) {
    w.length = 0;
    RetryWhileLocked(
        [&w] { engine::VarRecordGet(w.f, w.ref, w.data, sizeof w.data, &w.length); });
    if (!engine::EngineOk) return false;
    if (!DecodeEntryView(w.data, w.length > sizeof w.data ? sizeof w.data : w.length, &e))
      e.name = "?";
    if (area >= 0 && e.area != area) break;
    visit(e, w.ref);
    RetryWhileLocked([&w] { engine::KeyNext(w.f, 1, w.ref, w.key); });
  }
  if (!engine::EngineOk && engine::ErrorClassOf() != engine::kClassNotFound) return false;
  engine::StatusReset();
  return true;
}

bool ReadCatalogue(engine::Fileblock f, int32_t area, std::vector<CatalogueEntry>* out) {
  out->clear();
  return WalkCatalogue(f, area, [&](const EntryView& v, engine::RecRef ref) {
    CatalogueEntry e;
    e.ref = ref;
    e.area = v.area;
    e.name.assign(v.name);
    e.size = v.size;
    e.date = v.date;
    for (int i = 0; i < v.lineCount; ++i) e.lines.emplace_back(v.lines[i]);
    out->push_back(std::move(e));
  });
}

namespace {

// The entries of one name key: each stored name with entries in two or more
// areas.
void CollectDuplicates(std::vector<CatalogueEntry>* run, std::vector<DuplicateName>* out) {
  std::stable_sort(run->begin(), run->end(), [](const CatalogueEntry& a, const CatalogueEntry& b) {
    return a.name != b.name ? a.name < b.name : a.area < b.area;
  });
  for (size_t i = 0; i < run->size();) {
    size_t j = i;
    bool twoAreas = false;
    while (j < run->size() && (*run)[j].name == (*run)[i].name) {
      if ((*run)[j].area != (*run)[i].area) twoAreas = true;
      ++j;
    }
    if (twoAreas)
      out->push_back({(*run)[i].name, std::vector<CatalogueEntry>(run->begin() + static_cast<long>(i),
                                                                  run->begin() + static_cast<long>(j))});
    i = j;
  }
  run->clear();
}

}  // namespace

bool FindDuplicateNames(engine::Fileblock f, std::vector<DuplicateName>* out) {
  out->clear();
  engine::KeyString key;
  engine::RecRef ref = 0;
  RetryWhileLocked([&] { engine::KeySearch(f, 2, ref, key); });
  std::vector<CatalogueEntry> run;  // the entries of one name key
  engine::KeyString runKey;
  uint8_t data[doorfiles::kEntrySize];
  while (engine::EngineOk) {
    if (!run.empty() && key.view() != runKey.view()) CollectDuplicates(&run, out);
    runKey = key;
    uint16_t length = 0;
    RetryWhileLocked([&] { engine::VarRecordGet(f, ref, data, sizeof data, &length); });
    if (!engine::EngineOk) return false;
    CatalogueEntry e;
    if (!DecodeCatalogueEntry(data, length > sizeof data ? sizeof data : length, &e))
      e.name = "?";
    e.ref = ref;
    run.push_back(e);
    RetryWhileLocked([&] { engine::KeyNext(f, 2, ref, key); });
  }
  if (!engine::EngineOk && engine::ErrorClassOf() != engine::kClassNotFound) return false;
  CollectDuplicates(&run, out);
  engine::StatusReset();
  return true;
}

int ShownLineCount(const EntryView& e) {
  int last = 0;  // description lines up to the last one with text
  for (int i = 0; i < e.lineCount; ++i)
    if (e.lines[i].find_first_not_of(' ') != std::string_view::npos) last = i + 1;
  return last;
}

std::string_view ShownLine(const EntryView& e, int i) {
  const std::string_view line = e.lines[i];
  size_t end = line.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

EntryView ViewOf(const CatalogueEntry& e) {
  EntryView v;
  v.area = e.area;
  v.name = e.name;
  v.size = e.size;
  v.date = e.date;
  v.lineCount = static_cast<int>(std::min<size_t>(e.lines.size(), doorfiles::kMaxDescriptionLines));
  for (int i = 0; i < v.lineCount; ++i) v.lines[i] = e.lines[static_cast<size_t>(i)];
  return v;
}

void AppendNumber(int64_t value, size_t width, std::string* out) {
  char digits[24];
  size_t n = 0;
  uint64_t u = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (value < 0) digits[n++] = '-';
  if (n < width) out->append(width - n, ' ');
  while (n > 0) out->push_back(digits[--n]);
}

void AppendListingEntry(const EntryView& e, std::string* out) {
  const size_t start = out->size();
  AppendNumber(e.area, 5, out);
  out->append("  ");
  // The name as a C string: up to its first NUL, padded to 12.
  std::string_view name = e.name.substr(0, e.name.find('\0'));
  out->append(name);
  if (name.size() < 12) out->append(12 - name.size(), ' ');
  out->push_back(' ');
  AppendNumber(e.size, 10, out);
  out->append("  ");
  char date[8];
  AppendDayNumberText(e.date, date);
  out->append(date, sizeof date);
  out->append("  ");
  const size_t headLength = out->size() - start;
  const int shown = ShownLineCount(e);
  if (shown == 0) {
    while (out->back() == ' ') out->pop_back();
    out->push_back('\n');
    return;
  }
  for (int i = 0; i < shown; ++i) {
    if (i > 0) out->append(headLength, ' ');
    out->append(ShownLine(e, i));
    out->push_back('\n');
  }
}

std::vector<std::string> FormatCatalogueEntry(const CatalogueEntry& e) {
  std::string text;
  AppendListingEntry(ViewOf(e), &text);
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

namespace {

enum State : uint8_t { kUnknown = 0, kFree, kHead, kContinuation };

// What the checks learn about the records, one slot per record number.
struct Walk {
  engine::Fileblock f = nullptr;
  int32_t R = 0;
  int32_t highest = 0;
  std::vector<uint8_t> state;
  std::vector<uint8_t> claimed;  // continuation taken by a chain
  std::vector<uint8_t> key1, key2;  // references from each key
  struct Brief {  // fixed size, so a million entries take no allocation each
    uint16_t area = 0;
    uint8_t nameLength = 0;
    char name[doorfiles::kEntryNameWidth] = {};
    std::string Name() const { return std::string(name, nameLength); }
  };
  std::vector<Brief> entries;  // by record number (file entries only)
  std::vector<uint8_t> record;  // one section, read by the chain walk
  std::vector<uint8_t> isEntry;
  std::vector<std::string>* problems;
  void Problem(const std::string& s) {
    if (problems->size() < 200) problems->push_back(s);
    else if (problems->size() == 200) problems->push_back("(further problems not shown)");
  }
};

// The catalogue has a shape LISTMILL imports into: its two keys as laid out
// there, a record length the entries' chains can use.
bool CheckGeometry(const engine::FileblockFacts& facts, Walk& w) {
  const std::string problem = doorfiles::CatalogueLayoutProblem(facts);
  if (!problem.empty()) {
    w.Problem("the catalogue's layout is not one LISTMILL takes: " + problem);
    return false;
  }
  return true;
}

// Record 0: the DataHeader's 21 bytes, then zeros. Of the key count (a
// 32-bit field) the engine reads only the low byte: other bits set there
// are a warning, not a fault.
void CheckRecordZero(Walk& w, std::vector<std::string>* notes) {
  std::vector<uint8_t> rec(static_cast<size_t>(w.R));
  engine::RecordGet(w.f, 0, rec.data(), false);
  if (!engine::EngineOk) {
    w.Problem("record 0: cannot be read (BTree error " + std::to_string(engine::EngineError) +
              ")");
    engine::StatusReset();
    return;
  }
  int32_t first = -1, count = 0;
  for (int32_t i = kDataHeaderStart; i < w.R; ++i)
    if (rec[static_cast<size_t>(i)] != 0) {
      if (first < 0) first = i;
      ++count;
    }
  if (count > 0)
    w.Problem("record 0: byte " + std::to_string(first) + " of its unused rest (bytes " +
              std::to_string(kDataHeaderStart) + " to " + std::to_string(w.R - 1) +
              ") is not zero (" + std::to_string(count) + " such bytes)");
  if ((rec[17] | rec[18] | rec[19]) != 0 && notes)
    notes->push_back("the DataHeader's key count field holds " +
                     std::to_string(base::Get32(rec.data() + 16)) +
                     "; only its low byte is read (" + std::to_string(rec[16]) + " keys)");
}

// The B-tree structure of both keys.
void CheckKeyTrees(Walk& w) {
  for (uint16_t k = 1; k <= 2; ++k) {
    std::vector<std::string> p;
    if (!engine::CheckKeyStructure(w.f, k, &p))
      for (const auto& s : p) w.Problem("key " + std::to_string(k) + ": " + s);
    engine::StatusReset();
  }
}

// The free list: every record on it exists, none twice, and the header's
// count is the list's length.
void CheckFreeList(const engine::FileblockFacts& facts, Walk& w) {
  std::vector<uint8_t> rec(static_cast<size_t>(w.R));
  int32_t n = facts.freeHead, freeCount = 0;
  while (n != -1) {
    if (n < 1 || n > w.highest) {
      w.Problem("free list: " + RecText(n) + " does not exist");
      break;
    }
    if (w.state[n] == kFree) {
      w.Problem("free list: " + RecText(n) + " comes twice (a loop)");
      break;
    }
    w.state[n] = kFree;
    ++freeCount;
    engine::RecordGet(w.f, n, rec.data(), false);
    if (!engine::EngineOk) {
      w.Problem("free list: " + RecText(n) + " cannot be read");
      break;
    }
    n = base::Get32(rec.data());
  }
  if (freeCount != facts.freeCount)
    w.Problem("free list: the header counts " + std::to_string(facts.freeCount) +
              " free records, the list holds " + std::to_string(freeCount));
}

// Every record not on the free list is a head or a continuation section.
void SortLiveRecords(Walk& w) {
  std::vector<uint8_t> rec(static_cast<size_t>(w.R));
  for (int32_t r = 1; r <= w.highest; ++r) {
    if (w.state[r] == kFree) continue;
    engine::RecordGet(w.f, r, rec.data(), false);
    if (!engine::EngineOk) {
      w.Problem(RecText(r) + ": cannot be read (BTree error " +
                std::to_string(engine::EngineError) + ")");
      engine::StatusReset();
      continue;
    }
    w.state[r] = rec[0] == 1 ? kContinuation : kHead;
  }
}

// Follows the chain of head section r into *data. False (with the problem
// reported) when the chain is broken.
bool ReadChain(Walk& w, int32_t r, std::vector<uint8_t>* data) {
  const int32_t R = w.R;
  std::vector<uint8_t>& rec = w.record;
  rec.resize(static_cast<size_t>(R));
  engine::RecordGet(w.f, r, rec.data(), false);
  uint16_t used = base::Get16(rec.data() + R - 6);
  if (used > R - 6) {
    w.Problem(RecText(r) + ": head section claims " + std::to_string(used) + " bytes");
    return false;
  }
  data->assign(rec.begin(), rec.begin() + used);
  int32_t next = base::Get32(rec.data() + R - 4);
  for (int32_t steps = 0; next != 0; ++steps) {
    if (next < 1 || next > w.highest || w.state[next] != kContinuation || w.claimed[next] ||
        steps > w.highest) {
      w.Problem(RecText(r) + ": its chain reaches " + RecText(next) +
                ", which is not a continuation section of its own");
      return false;
    }
    w.claimed[next] = 1;
    engine::RecordGet(w.f, next, rec.data(), false);
    uint16_t u = base::Get16(rec.data() + R - 6);
    if (u < 1 || u > R - 7) {
      w.Problem(RecText(next) + ": continuation section claims " + std::to_string(u) +
                " bytes");
      return false;
    }
    data->insert(data->end(), rec.begin() + 1, rec.begin() + 1 + u);
    next = base::Get32(rec.data() + R - 4);
  }
  return true;
}

// Every head section starts a sound chain holding the header record or a
// file entry; exactly one header record; continuation sections no chain
// reaches are counted as lost space.
void CheckChains(Walk& w, std::vector<std::string>* notes) {
  int headers = 0;
  std::vector<uint8_t> data;
  for (int32_t r = 1; r <= w.highest; ++r) {
    if (w.state[r] != kHead) continue;
    if (!ReadChain(w, r, &data)) continue;
    if (doorfiles::IsHeaderRecord(data.data(), static_cast<int>(data.size()))) {
      ++headers;
      continue;
    }
    EntryView e;
    if (!DecodeEntryView(data.data(), static_cast<uint16_t>(data.size()), &e) ||
        data.size() != doorfiles::kEntryHeaderSize +
                           doorfiles::kDescriptionLineSize * static_cast<size_t>(e.lineCount)) {
      w.Problem(RecText(r) + ": not a file entry (" + std::to_string(data.size()) +
                " bytes)");
      continue;
    }
    for (size_t i = 0; i < static_cast<size_t>(e.lineCount); ++i) {
      const uint8_t length =
          data[doorfiles::kEntryHeaderSize + doorfiles::kDescriptionLineSize * i];
      if (length > doorfiles::kDescriptionWidth)
        w.Problem(RecText(r) + " (area " + std::to_string(e.area) + ", " + std::string(e.name) +
                  "): description line " + std::to_string(i + 1) + " claims " +
                  std::to_string(length) + " characters (at most 40)");
    }
    w.entries[r].area = e.area;
    w.entries[r].nameLength = static_cast<uint8_t>(e.name.size());
    std::memcpy(w.entries[r].name, e.name.data(), e.name.size());
    w.isEntry[r] = 1;
  }
  int32_t lost = 0;
  for (int32_t r = 1; r <= w.highest; ++r)
    if (w.state[r] == kContinuation && !w.claimed[r]) ++lost;
  if (lost && notes)
    notes->push_back(std::to_string(lost) +
                     " continuation sections belong to no record (space lost by an add "
                     "that failed halfway; harmless)");
  if (headers != 1)
    w.Problem(std::to_string(headers) + " header records (expected exactly 1)");
}

// Every entry of key k points at a file entry whose area and name give back
// the key, no record twice; the key header counts the entries.
void WalkKey(uint16_t k, Walk& w) {
  engine::KeyString key;
  engine::RecRef ref = 0;
  int32_t count = 0;
  engine::KeySearch(w.f, k, ref, key);
  while (engine::EngineOk) {
    ++count;
    // The entry's words for a problem, made only when there is one.
    auto where = [&] {
      return "key " + std::to_string(k) + " entry " + Hex(key) + " -> " + RecText(ref);
    };
    if (ref < 1 || ref > w.highest) {
      w.Problem(where() + ": no such record");
    } else if (w.state[ref] == kFree) {
      w.Problem(where() + ": the record is free");
    } else if (!w.isEntry[ref]) {
      w.Problem(where() + ": the record is not a file entry");
    } else {
      const Walk::Brief& e = w.entries[ref];
      engine::KeyString expect =
          k == 1 ? doorfiles::AreaNameKey(e.area, e.Name()) : doorfiles::NameKey(e.Name());
      if (expect != key)
        w.Problem(where() + ": the entry (area " + std::to_string(e.area) + ", " + e.Name() +
                  ") gives key " + Hex(expect));
      auto& refs = k == 1 ? w.key1 : w.key2;
      if (refs[ref] == 1) w.Problem(where() + ": a second key " + std::to_string(k) +
                                    " points at the same record");
      if (refs[ref] < 255) ++refs[ref];
    }
    engine::KeyNext(w.f, k, ref, key);
  }
  if (engine::ErrorClassOf() != engine::kClassNotFound)
    w.Problem("key " + std::to_string(k) + ": walk failed, BTree error " +
              std::to_string(engine::EngineError) + " " + engine::ErrorText(engine::EngineError));
  engine::FileblockFacts facts;
  engine::FileblockGetFacts(w.f, &facts);
  int32_t stated = facts.entryCount[k];
  if (stated != count)
    w.Problem("key " + std::to_string(k) + ": header counts " + std::to_string(stated) +
              " entries, the tree holds " + std::to_string(count));
  engine::StatusReset();
}

// Every file entry is reached by both keys.
void CheckEveryEntryKeyed(Walk& w) {
  for (int32_t r = 1; r <= w.highest; ++r) {
    if (!w.isEntry[r]) continue;
    const Walk::Brief& e = w.entries[r];
    if (w.key1[r] && w.key2[r]) continue;
    std::string who = RecText(r) + " (area " + std::to_string(e.area) + ", " + e.Name() + ")";
    if (!w.key1[r]) w.Problem(who + ": has no key 1 (area and name)");
    if (!w.key2[r]) w.Problem(who + ": has no key 2 (name)");
  }
}

}  // namespace

bool CheckCatalogue(engine::Fileblock f, std::vector<std::string>* problems,
                    std::vector<std::string>* notes) {
  problems->clear();
  if (notes) notes->clear();
  Walk w;
  w.f = f;
  w.problems = problems;
  engine::FileblockFacts facts;
  engine::FileblockGetFacts(f, &facts);
  if (!CheckGeometry(facts, w)) return false;
  w.R = facts.recordLength;
  w.highest = facts.highestRecord;
  CheckRecordZero(w, notes);
  CheckKeyTrees(w);
  const size_t slots = static_cast<size_t>(w.highest) + 1;
  w.state.assign(slots, kUnknown);
  w.claimed.assign(slots, 0);
  w.key1.assign(slots, 0);
  w.key2.assign(slots, 0);
  w.isEntry.assign(slots, 0);
  w.entries.resize(slots);
  CheckFreeList(facts, w);
  SortLiveRecords(w);
  CheckChains(w, notes);
  WalkKey(1, w);
  WalkKey(2, w);
  CheckEveryEntryKeyed(w);
  engine::StatusReset();
  return problems->empty();
}

}  // namespace tools
