#include "tools/rebuild.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/byte_order.h"
#include "doorfiles/database.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "driver/util/util.h"
#include "engine/storage/engine.h"
#include "import/parser.h"
#include "platform/platform.h"
#include "tools/catalogue.h"

namespace tools {

namespace {

enum Kind : uint8_t {
  kOther = 0,  // neither: a free record, or garbage
  kHead,       // bytes 0-3 zero: the start of a file entry, if its chain is sound
  kSection,    // byte 0 = 1: a continuation section
};

// What pass one learns of each record.
struct Slot {
  int32_t link = 0;
  int32_t owner = 0;  // the head whose chain holds this section
  uint16_t used = 0;
  uint8_t kind = kOther;
  uint8_t kept = 0;   // part of an entry (or the header record) that stays
  uint8_t bad = 0;    // a head whose chain or entry is damaged
  uint8_t cut = 0;    // a head whose chain is broken: only the head counts
};

struct Entry {
  engine::RecRef ref = 0;
  uint16_t area = 0;
  std::string name;
  bool cut = false;  // kept with the description lines its head holds
  std::vector<uint8_t> data;  // its bytes (of a cut one, those kept)
};

std::string Rec(int32_t n) { return "record " + std::to_string(n); }

using Shape = HeaderStart;

// Reads the DataHeader's record length and key count without the engine.
Shape DataHeaderShape(const std::string& base, int32_t* recordLength, int* keys) {
  uint8_t header[kDataHeaderStart] = {};
  const Shape shape = ReadDataHeaderStart(base, header);
  if (shape == Shape::kRead) {
    *recordLength = base::Get32(header + 12);
    *keys = header[16];
  }
  return shape;
}

// Whether the data file can be a catalogue at all, from its DataHeader read
// without the engine; false with *outcome set when it cannot.
bool MayBeCatalogue(const std::string& base, RebuildOutcome* outcome) {
  int32_t recordLength = 0;
  int keys = 0;
  switch (DataHeaderShape(base, &recordLength, &keys)) {
    case Shape::kMissing:
      *outcome = RebuildOutcome::kMissing;
      return false;
    case Shape::kShort:  // not even a header: nothing to rebuild from
      *outcome = RebuildOutcome::kNotACatalogue;
      return false;
    case Shape::kUnreadable:  // in use, or a disk error: the engine's open tells which
      break;
    case Shape::kRead:
      if (recordLength != doorfiles::kKorRecordLength || keys != doorfiles::kKorKeyCount) {
        *outcome = RebuildOutcome::kNotACatalogue;
        return false;
      }
      break;
  }
  return true;
}

// What the rebuild mends of the data file outside its records: its length
// (-1 when it cannot be told) and the non-zero bytes in the rest of record 0
// after the DataHeader.
struct DataFileEdges {
  int64_t size = -1;
  int32_t strayBytes = 0;
};
DataFileEdges ReadDataFileEdges(const std::string& base, int32_t recordLength) {
  DataFileEdges e;
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  if (env->Open(base + ".DAT", platform::kOpenSharedRead, &h) != 0) return e;
  if (env->FileSize(h, &e.size) != 0) e.size = -1;
  std::vector<uint8_t> record0(static_cast<size_t>(recordLength));
  uint32_t done = 0;
  if (env->Read(h, record0.data(), static_cast<uint32_t>(recordLength), &done) == 0)
    for (uint32_t i = kDataHeaderStart; i < done; ++i) e.strayBytes += record0[i] != 0;
  env->Close(h);
  return e;
}

// The rebuild of one catalogue, in its steps.
struct Rebuilder {
  engine::Fileblock f = nullptr;
  int32_t R = 0;
  int32_t highest = 0;
  bool oldIndex = false;    // the old index could be read
  std::vector<Slot> slots;  // index = record number
  RebuildReport* report = nullptr;
  int32_t header = 0;                               // the header record, 0 when none
  std::map<std::string, std::vector<Entry>> byKey;  // key 1 -> its entries
  std::vector<Entry> entries;                       // the entries that stay

  // The record, and the area and name its head section gives when it
  // holds a valid one.
  std::string Who(int32_t head) {
    std::vector<uint8_t> rec(static_cast<size_t>(R));
    engine::RecordGet(f, head, rec.data(), true);
    const bool read = engine::EngineOk;
    engine::StatusReset();
    if (!read || R < static_cast<int32_t>(doorfiles::kEntryHeaderSize)) return Rec(head);
    const uint8_t n = rec[doorfiles::kEntryNameOffset];
    std::string name(reinterpret_cast<const char*>(rec.data() + doorfiles::kEntryNameOffset + 1),
                     n <= doorfiles::kEntryNameWidth ? n : 0);
    if (name.empty() || name.find(' ') != std::string::npos || !import::ValidFileName(name))
      name = "no valid name";
    return Rec(head) + " (area " +
           std::to_string(base::Get16(rec.data() + doorfiles::kEntryAreaOffset)) + ", " + name +
           ")";
  }

  void Damaged(int32_t head, const std::string& what) {
    if (slots[head].bad) return;
    slots[head].bad = 1;
    ++report->damaged;
    report->problems.push_back(Who(head) + ": " + what + "; freed");
  }

  // The chain of a head is broken: the entry keeps what the head holds.
  void Cut(int32_t head, const std::string& what) {
    if (slots[head].cut || slots[head].bad) return;
    slots[head].cut = 1;
    cutWhy[head] = what;
  }
  std::map<int32_t, std::string> cutWhy;

  // Pass one: the kind, used length and link of every record.
  bool ReadAll() {
    std::vector<uint8_t> rec(static_cast<size_t>(R));
    slots.assign(static_cast<size_t>(highest) + 1, Slot());
    for (int32_t r = 1; r <= highest; ++r) {
      engine::RecordGet(f, r, rec.data(), true);
      if (!engine::EngineOk) return false;
      Slot& s = slots[r];
      s.used = base::Get16(rec.data() + R - 6);
      s.link = base::Get32(rec.data() + R - 4);
      if (rec[0] == 1) s.kind = kSection;
      else if (base::Get32(rec.data()) == 0) s.kind = kHead;
    }
    report->records = highest;
    return true;
  }

  // Pass two: every head's chain, with lengths and links that add up, no
  // loop, each continuation section in one chain only.
  void WalkChains() {
    const int32_t headRoom = R - 6, sectionRoom = R - 7;
    for (int32_t h = 1; h <= highest; ++h) {
      if (slots[h].kind != kHead) continue;
      const Slot& head = slots[h];
      if (head.used > headRoom) {
        Damaged(h, "the head section claims " + std::to_string(head.used) + " bytes");
        continue;
      }
      if (head.link != 0 && head.used != headRoom) {
        Cut(h, "the head section holds " + std::to_string(head.used) +
                   " bytes but has a continuation");
        continue;
      }
      int32_t total = head.used;
      for (int32_t next = head.link; next != 0;) {
        if (next < 1 || next > highest) {
          Cut(h, "its chain reaches " + Rec(next) + ", which does not exist");
          break;
        }
        Slot& s = slots[next];
        if (s.kind != kSection) {
          Cut(h, "its chain reaches " + Rec(next) + ", which is no continuation section");
          break;
        }
        if (s.owner == h) {
          Cut(h, "its chain comes back to " + Rec(next) + " (a loop)");
          break;
        }
        if (s.owner != 0) {
          // The section goes to neither chain.
          Cut(h, "its chain shares " + Rec(next) + " with the chain of " + Rec(s.owner));
          Cut(s.owner, "its chain shares " + Rec(next) + " with the chain of " + Rec(h));
          break;
        }
        s.owner = h;
        if (s.used < 1 || s.used > sectionRoom) {
          Cut(h, "continuation section " + Rec(next) + " claims " + std::to_string(s.used) +
                     " bytes");
          break;
        }
        if (s.link != 0 && s.used != sectionRoom) {
          Cut(h, "continuation section " + Rec(next) + " holds " + std::to_string(s.used) +
                     " bytes but links on");
          break;
        }
        total += s.used;
        if (total > static_cast<int32_t>(doorfiles::kEntrySize)) {
          Cut(h, "its chain holds more than " + std::to_string(doorfiles::kEntrySize) +
                     " bytes, more than any file entry");
          break;
        }
        next = s.link;
      }
    }
  }

  // The bytes of a sound chain (at most 440); of a cut one, those of its
  // head section.
  bool ReadChain(int32_t h, std::vector<uint8_t>* data) {
    std::vector<uint8_t> rec(static_cast<size_t>(R));
    engine::RecordGet(f, h, rec.data(), true);
    if (!engine::EngineOk) return false;
    data->assign(rec.begin(), rec.begin() + slots[h].used);
    if (slots[h].cut) return true;
    for (int32_t next = slots[h].link; next != 0; next = slots[next].link) {
      engine::RecordGet(f, next, rec.data(), true);
      if (!engine::EngineOk) return false;
      data->insert(data->end(), rec.begin() + 1, rec.begin() + 1 + slots[next].used);
    }
    return true;
  }

  // What is wrong with the bytes as a file entry; empty when nothing is.
  static std::string EntryFault(const std::vector<uint8_t>& data, Entry* e) {
    const size_t n = data.size();
    if (n < doorfiles::kEntryHeaderSize)
      return "its " + std::to_string(n) + " bytes are too few for a file entry";
    const int lines = data[doorfiles::kEntryLinesOffset];
    if (lines > doorfiles::kMaxDescriptionLines)
      return std::to_string(lines) + " description lines (more than 10)";
    const size_t expect = doorfiles::kEntryHeaderSize + doorfiles::kDescriptionLineSize * lines;
    if (n != expect)
      return std::to_string(n) + " bytes, not the " + std::to_string(expect) + " of an entry with " +
             std::to_string(lines) + " description lines";
    return NameFault(data, e);
  }

  // Of a head section's bytes only the description lines it holds whole
  // stay; false when they are no entry's start.
  static bool KeepWholeLines(std::vector<uint8_t>* data) {
    const size_t n = data->size();
    if (n < doorfiles::kEntryHeaderSize) return false;
    const uint8_t lines = (*data)[doorfiles::kEntryLinesOffset];
    if (lines > doorfiles::kMaxDescriptionLines) return false;
    const size_t whole = (n - doorfiles::kEntryHeaderSize) / doorfiles::kDescriptionLineSize;
    const uint8_t kept = static_cast<uint8_t>(whole < lines ? whole : lines);
    (*data)[doorfiles::kEntryLinesOffset] = kept;
    data->resize(doorfiles::kEntryHeaderSize + doorfiles::kDescriptionLineSize * kept);
    return true;
  }

  static std::string NameFault(const std::vector<uint8_t>& data, Entry* e) {
    const uint8_t nameLength = data[doorfiles::kEntryNameOffset];
    std::string name(reinterpret_cast<const char*>(data.data() + doorfiles::kEntryNameOffset + 1),
                     nameLength <= doorfiles::kEntryNameWidth ? nameLength : 0);
    if (nameLength == 0 || nameLength > doorfiles::kEntryNameWidth ||
        name.find(' ') != std::string::npos || !import::ValidFileName(name))
      return "the name is not a valid file name";
    e->area = base::Get16(data.data() + doorfiles::kEntryAreaOffset);
    e->name = name;
    return std::string();
  }

  // Writes what stays of a kept entry; false on a failure of the engine.
  bool Mend(const Entry& e) {
    std::vector<uint8_t> data = e.data;
    std::vector<std::string> lines;  // the description lines cut to 40
    for (size_t i = 0; i < data[doorfiles::kEntryLinesOffset]; ++i) {
      uint8_t& length = data[doorfiles::kEntryHeaderSize + doorfiles::kDescriptionLineSize * i];
      if (length <= doorfiles::kDescriptionWidth) continue;
      lines.push_back("description line " + std::to_string(i + 1) + " claimed " +
                      std::to_string(length) + " characters; cut to 40");
      length = doorfiles::kDescriptionWidth;
    }
    if (!e.cut && lines.empty()) return true;
    const std::string who = Who(e.ref);
    for (const std::string& l : lines) report->problems.push_back(who + ": " + l);
    report->linesCut += static_cast<int32_t>(lines.size());
    if (e.cut) {
      ++report->cut;
      report->problems.push_back(who + ": " + cutWhy[e.ref] + "; kept with the " +
                                 std::to_string(data[doorfiles::kEntryLinesOffset]) +
                                 " description lines its head section holds (cut)");
    }
    // The sections of the entry, rewritten where they changed.
    std::vector<uint8_t> rec(static_cast<size_t>(R));
    size_t at = 0;
    for (int32_t r = e.ref; r != 0 && at < data.size(); r = e.cut ? 0 : slots[r].link) {
      engine::RecordGet(f, r, rec.data(), true);
      if (!engine::EngineOk) return false;
      const bool head = r == e.ref;
      const size_t room = static_cast<size_t>(head ? R - 6 : R - 7);
      const size_t n = std::min(room, data.size() - at);
      uint8_t* payload = rec.data() + (head ? 0 : 1);
      std::memcpy(payload, data.data() + at, n);
      if (e.cut) {
        base::Put16(rec.data() + R - 6, static_cast<uint16_t>(n));
        base::Put32(rec.data() + R - 4, 0);
      }
      engine::RecordPut(f, r, rec.data(), true);
      if (!engine::EngineOk) return false;
      at += n;
    }
    return true;
  }

  void Keep(int32_t h) {
    slots[h].kept = 1;
    if (slots[h].cut) return;
    for (int32_t next = slots[h].link; next != 0; next = slots[next].link) slots[next].kept = 1;
  }

  // The open of the catalogue for the rebuild, and what the descriptor holds
  // of its files; false with *outcome (and *code) set when it fails.
  bool Open(const std::string& base, RebuildOutcome* outcome, int16_t* code) {
    engine::FileblockRebuildOpen(f, engine::FileblockName(base), doorfiles::kKorRecordLength,
                                 doorfiles::kKorKeyCount, doorfiles::kKorKeySpecs, &oldIndex);
    if (!engine::EngineOk) {
      *code = engine::EngineError;
      *outcome = OpenFailure(base, *code);
      return false;
    }
    report->oldIndexRead = oldIndex;
    engine::FileblockFacts facts;
    engine::FileblockGetFacts(f, &facts);
    R = facts.recordLength;
    highest = facts.highestRecord;
    return true;
  }

  // What the open mended of the data file outside its records.
  void NoteEdges(const std::string& base, const DataFileEdges& edges) {
    const int64_t whole = (static_cast<int64_t>(highest) + 1) * R;
    if (edges.size > whole)
      report->problems.push_back(base + ".DAT ended " + std::to_string(edges.size - whole) +
                                 " bytes past its last whole record (a record written in "
                                 "part); they were cut off");
    if (edges.strayBytes > 0)
      report->problems.push_back("record 0: " + std::to_string(edges.strayBytes) +
                                 " non-zero bytes after the DataHeader; made zero");
  }

  // The buffer of the variable-length records; false (with the engine's
  // status set) when there is no memory for it.
  bool AllotBuffer() {
    if (engine::VarBufferAlloc(f)) return true;
    engine::EngineOk = false;
    engine::EngineError = engine::kErrNoMemoryForWorkBuffer;
    return false;
  }

  // Pass three: the bytes of every sound chain, as the header record or a
  // file entry (gathered by key 1).
  bool SortChains() {
    std::vector<uint8_t> data;
    for (int32_t h = 1; h <= highest; ++h) {
      if (slots[h].kind != kHead || slots[h].bad) continue;
      if (!ReadChain(h, &data)) return false;
      if (doorfiles::IsHeaderRecord(data.data(), static_cast<int>(data.size()))) {
        if (slots[h].cut) {
          // A header record with a broken chain: a new one is written.
          slots[h].cut = 0;
          Damaged(h, cutWhy[h]);
        } else if (header == 0) {
          header = h;
          Keep(h);
        } else {
          Damaged(h, "a second header record (the header is " + Rec(header) + ")");
        }
        continue;
      }
      Entry e;
      std::string fault;
      if (slots[h].cut) {
        fault = KeepWholeLines(&data) ? NameFault(data, &e) : EntryFault(data, &e);
      } else {
        fault = EntryFault(data, &e);
        if (!fault.empty() && data.size() >= doorfiles::kEntryHeaderSize &&
            data[doorfiles::kEntryLinesOffset] <= doorfiles::kMaxDescriptionLines &&
            NameFault(data, &e).empty()) {
          // A chain of the wrong length (a head and sections of different
          // writes): what the head holds is the entry.
          Cut(h, fault);
          if (!ReadChain(h, &data)) return false;
          fault = KeepWholeLines(&data) ? NameFault(data, &e) : fault;
        }
      }
      if (!fault.empty()) {
        slots[h].cut = 0;
        Damaged(h, (cutWhy.count(h) ? cutWhy[h] + ", and " : std::string()) + fault);
        continue;
      }
      e.ref = h;
      e.cut = slots[h].cut != 0;
      e.data = data;
      byKey[doorfiles::AreaNameKey(e.area, e.name).str()].push_back(e);
    }
    return true;
  }

  // Two entries of one area and name: the one the old key 1 points at stays,
  // else the one in the higher record. An entry kept whole goes before a cut
  // one.
  void ChooseAmongDuplicates() {
    for (auto& [key, group] : byKey) {
      bool anyWhole = false;
      for (const Entry& e : group) anyWhole |= !e.cut;
      auto eligible = [&](size_t i) { return !anyWhole || !group[i].cut; };
      size_t keep = 0;
      for (size_t i = 0; i < group.size(); ++i)
        if (eligible(i)) keep = i;
      if (group.size() > 1 && oldIndex) {
        engine::RecRef ref = 0;
        engine::KeyFind(f, 1, ref, engine::KeyString(key));
        if (engine::EngineOk)
          for (size_t i = 0; i < group.size(); ++i)
            if (group[i].ref == ref && eligible(i)) keep = i;
        engine::StatusReset();
      }
      for (size_t i = 0; i < group.size(); ++i) {
        if (i == keep) continue;
        ++report->duplicates;
        report->problems.push_back(Rec(group[i].ref) + " (area " + std::to_string(group[i].area) +
                                   ", " + group[i].name + "): the same area and name as " +
                                   Rec(group[keep].ref) + ", which is kept; freed");
      }
      entries.push_back(group[keep]);
      Keep(group[keep].ref);
    }
  }

  // What stays of the entries kept is written: a cut entry's head section
  // without its link, and description lines cut to 40 characters.
  bool MendEntries() {
    for (const Entry& e : entries)
      if (!Mend(e)) return false;
    return true;
  }

  // The new index: both keys of every entry that stays.
  bool WriteIndex() {
    engine::FileblockRebuildIndex(f);
    if (!engine::EngineOk) return false;
    for (const Entry& e : entries) {
      engine::KeyAdd(f, 1, e.ref, doorfiles::AreaNameKey(e.area, e.name));
      if (engine::EngineOk) engine::KeyAdd(f, 2, e.ref, doorfiles::NameKey(e.name));
      if (!engine::EngineOk) return false;
    }
    report->entries = static_cast<int32_t>(entries.size());
    return true;
  }

  // The new free list: every record that does not stay, the highest first.
  bool FreeTheRest() {
    for (int32_t r = highest; r >= 1; --r) {
      if (slots[r].kept) continue;
      if (slots[r].kind == kSection && slots[r].owner == 0) ++report->lostSections;
      engine::RecordDelete(f, r);
      if (!engine::EngineOk) return false;
      ++report->freed;
    }
    return true;
  }

  // A new header record when none was found.
  bool WriteMissingHeader() {
    if (header != 0) return true;
    uint8_t record[doorfiles::kHeaderRecordLength];
    doorfiles::BuildHeaderRecord(util::TodayText(), record);
    engine::RecRef ref = 0;
    engine::VarRecordAdd(f, ref, record, doorfiles::kHeaderRecordLength);
    if (!engine::EngineOk) return false;
    if (report->freed > 0) --report->freed;  // the header took a free record
    report->newHeader = true;
    report->problems.push_back("no header record was found: a new one was written to " +
                               Rec(ref));
    return true;
  }

  // After a failed step: the engine's code, and the catalogue given up
  // without a further write (it stays marked modified).
  RebuildOutcome GiveUp(int16_t* code) {
    *code = engine::EngineError;
    if (f != nullptr) engine::FileblockAbandon(f);
    return RebuildOutcome::kFailed;
  }

  // What a failed FileblockRebuildOpen means.
  static RebuildOutcome OpenFailure(const std::string& base, int16_t code) {
    if (code == engine::kErrFileNotFound) return RebuildOutcome::kMissing;
    if (code == engine::kErrRecordLength || code == engine::kErrInvalidKeyCount)
      return RebuildOutcome::kNotACatalogue;
    if (code == engine::kErrAccessNotPossible) {
      // A sharing conflict: another program has the catalogue open.
      platform::Handle h = platform::kNoHandle;
      for (const char* ext : {".DAT", ".IX", ".DIA"}) {
        int err = platform::CurrentEnv()->Open(base + ext, platform::kAccessRead, &h);
        if (err == 0) platform::CurrentEnv()->Close(h);
        if (err == platform::kDosSharingViolation) return RebuildOutcome::kInUse;
      }
    }
    return RebuildOutcome::kFailed;
  }
};

}  // namespace

RebuildOutcome RebuildCatalogue(const std::string& base, RebuildReport* report, int16_t* code) {
  *report = RebuildReport();
  *code = 0;
  RebuildOutcome refused = RebuildOutcome::kFailed;
  if (!MayBeCatalogue(base, &refused)) return refused;
  // Read before the open, which mends them.
  const DataFileEdges edges = ReadDataFileEdges(base, doorfiles::kKorRecordLength);
  Rebuilder b;
  b.report = report;
  if (!b.Open(base, &refused, code)) return refused;
  b.NoteEdges(base, edges);
  if (!b.AllotBuffer() || !b.ReadAll()) return b.GiveUp(code);
  b.WalkChains();
  if (!b.SortChains()) return b.GiveUp(code);
  b.ChooseAmongDuplicates();
  if (!b.MendEntries() || !b.WriteIndex() || !b.FreeTheRest() || !b.WriteMissingHeader())
    return b.GiveUp(code);
  engine::FileblockRebuildEnd(b.f);
  if (!engine::EngineOk) return b.GiveUp(code);
  return RebuildOutcome::kRebuilt;
}

}  // namespace tools
