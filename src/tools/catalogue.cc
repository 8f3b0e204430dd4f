#include "tools/catalogue.h"

#include <cstdio>
#include <cstring>

#include "doorfiles/database.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "base/byte_order.h"
#include "driver/util.h"
#include "engine/storage/engine.h"
#include "platform/platform.h"

namespace tools {

namespace {

std::string Text(const uint8_t* p, size_t capacity) {
  size_t n = p[0] > capacity ? capacity : p[0];
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

std::string Hex(const engine::KeyString& k) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < k.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X", k[i]);
    s += b;
  }
  return s;
}

std::string RecText(int32_t n) { return "record " + std::to_string(n); }

}  // namespace

bool DecodeCatalogueEntry(const uint8_t* data, uint16_t length, CatalogueEntry* out) {
  if (length < doorfiles::kEntryHeaderSize) return false;
  uint8_t lines = data[doorfiles::kEntryLinesOffset];
  if (lines > doorfiles::kMaxDescriptionLines) return false;
  if (length < doorfiles::kEntryHeaderSize + doorfiles::kDescriptionLineSize * lines)
    return false;
  out->name = Text(data + doorfiles::kEntryNameOffset, doorfiles::kEntryNameWidth);
  out->size = base::Get32(data + doorfiles::kEntrySizeOffset);
  out->date = base::Get32(data + doorfiles::kEntryDateOffset);
  out->area = base::Get16(data + doorfiles::kEntryAreaOffset);
  out->lines.clear();
  for (int i = 0; i < lines; ++i)
    out->lines.push_back(Text(data + doorfiles::kEntryHeaderSize +
                                  doorfiles::kDescriptionLineSize * i,
                              doorfiles::kDescriptionWidth));
  return true;
}

std::string DayNumberToText(int32_t day) {
  int year = 0;
  for (int y = 255; y >= 0; --y)
    if (util::DayNumber(1, 1, static_cast<uint8_t>(y)) <= day) {
      year = y;
      break;
    }
  int month = 1;
  for (int m = 12; m >= 1; --m)
    if (util::DayNumber(static_cast<uint8_t>(m), 1, static_cast<uint8_t>(year)) <= day) {
      month = m;
      break;
    }
  int d = day - util::DayNumber(static_cast<uint8_t>(month), 1, static_cast<uint8_t>(year)) + 1;
  if (d < 0) d = 0;
  char b[16];
  std::snprintf(b, sizeof b, "%02d/%02d/%02d", month, d % 100, year % 100);
  return b;
}

int DataFileModifiedFlag(const std::string& base) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  if (env->Open(base + ".DAT", platform::kOpenSharedRead, &h) != 0) return -1;
  uint8_t header[21] = {};
  uint32_t done = 0;
  int err = env->Read(h, header, sizeof header, &done);
  env->Close(h);
  if (err != 0 || done != sizeof header) return -1;
  return header[20];
}

OpenOutcome OpenCatalogueForReading(const std::string& base, engine::Fileblock& f,
                                    int16_t* code) {
  engine::FileblockOpen(f, engine::FileblockName(base), true, false, false, false);
  *code = engine::EngineError;
  if (engine::EngineOk) {
    if (engine::VarBufferAlloc(f)) return OpenOutcome::kOpen;
    engine::FileblockClose(f);
    *code = 10411;
    return OpenOutcome::kFailed;
  }
  if (*code == 10010)
    return DataFileModifiedFlag(base) == 1 ? OpenOutcome::kLeftModified : OpenOutcome::kDefect;
  if (engine::ErrorClassOf() == engine::kClassLocked) return OpenOutcome::kInUse;
  if (*code == 10140) {
    // A sharing conflict: another program has the catalogue open for itself.
    platform::Handle h = platform::kNoHandle;
    int err = platform::CurrentEnv()->Open(base + ".DAT", platform::kOpenSharedRead, &h);
    if (err == 0) platform::CurrentEnv()->Close(h);
    if (err == platform::kDosSharingViolation) return OpenOutcome::kInUse;
  }
  if (*code == 9903) return OpenOutcome::kMissing;
  return OpenOutcome::kFailed;
}

bool ReadCatalogue(engine::Fileblock f, int32_t area, std::vector<CatalogueEntry>* out) {
  out->clear();
  engine::KeyString key =
      area >= 0 ? doorfiles::AreaKey(static_cast<uint16_t>(area)) : engine::KeyString();
  engine::RecRef ref = 0;
  engine::KeySearch(f, 1, ref, key);
  uint8_t data[doorfiles::kEntrySize];
  while (engine::EngineOk) {
    uint16_t length = 0;
    engine::VarRecordGet(f, ref, data, sizeof data, &length);
    if (!engine::EngineOk) return false;
    CatalogueEntry e;
    if (!DecodeCatalogueEntry(data, length > sizeof data ? sizeof data : length, &e))
      e.name = "?";
    e.ref = ref;
    if (area >= 0 && e.area != area) break;
    out->push_back(e);
    engine::KeyNext(f, 1, ref, key);
  }
  if (!engine::EngineOk && engine::ErrorClassOf() != engine::kClassNotFound) return false;
  engine::StatusReset();
  return true;
}

std::vector<std::string> FormatCatalogueEntry(const CatalogueEntry& e) {
  std::vector<std::string> out;
  char head[64];
  std::snprintf(head, sizeof head, "%5u  %-12s %10d  %s  ", static_cast<unsigned>(e.area),
                e.name.c_str(), static_cast<int>(e.size), DayNumberToText(e.date).c_str());
  size_t last = 0;  // description lines up to the last one with text
  for (size_t i = 0; i < e.lines.size(); ++i)
    if (e.lines[i].find_first_not_of(' ') != std::string::npos) last = i + 1;
  std::string indent(std::strlen(head), ' ');
  if (last == 0) {
    std::string h = head;
    out.push_back(h.substr(0, h.find_last_not_of(' ') + 1));
  }
  for (size_t i = 0; i < last; ++i) {
    std::string line = e.lines[i];
    size_t end = line.find_last_not_of(' ');
    line = end == std::string::npos ? std::string() : line.substr(0, end + 1);
    out.push_back((i == 0 ? std::string(head) : indent) + line);
  }
  return out;
}

namespace {

enum State : uint8_t { kUnknown = 0, kFree, kHead, kContinuation };

struct Walk {
  std::vector<uint8_t> state;
  std::vector<uint8_t> claimed;  // continuation taken by a chain
  std::vector<uint8_t> key1, key2;  // references from each key
  struct Brief {
    uint16_t area = 0;
    std::string name;
  };
  std::vector<Brief> entries;  // by record number (file entries only)
  std::vector<uint8_t> isEntry;
  std::vector<std::string>* problems;
  void Problem(const std::string& s) {
    if (problems->size() < 200) problems->push_back(s);
    else if (problems->size() == 200) problems->push_back("(further problems not shown)");
  }
};

void WalkKey(engine::Fileblock f, uint16_t k, Walk& w, int32_t highest) {
  engine::KeyString key;
  engine::RecRef ref = 0;
  int32_t count = 0;
  engine::KeySearch(f, k, ref, key);
  while (engine::EngineOk) {
    ++count;
    std::string where = "key " + std::to_string(k) + " entry " + Hex(key) + " -> " +
                        RecText(ref);
    if (ref < 1 || ref > highest) {
      w.Problem(where + ": no such record");
    } else if (w.state[ref] == kFree) {
      w.Problem(where + ": the record is free");
    } else if (!w.isEntry[ref]) {
      w.Problem(where + ": the record is not a file entry");
    } else {
      const Walk::Brief& e = w.entries[ref];
      engine::KeyString expect =
          k == 1 ? doorfiles::AreaNameKey(e.area, e.name) : doorfiles::NameKey(e.name);
      if (expect != key)
        w.Problem(where + ": the entry (area " + std::to_string(e.area) + ", " + e.name +
                  ") gives key " + Hex(expect));
      auto& refs = k == 1 ? w.key1 : w.key2;
      if (refs[ref] == 1) w.Problem(where + ": a second key " + std::to_string(k) +
                                    " points at the same record");
      if (refs[ref] < 255) ++refs[ref];
    }
    engine::KeyNext(f, k, ref, key);
  }
  if (engine::ErrorClassOf() != engine::kClassNotFound)
    w.Problem("key " + std::to_string(k) + ": walk failed, BTree error " +
              std::to_string(engine::EngineError) + " " + engine::ErrorText(engine::EngineError));
  engine::FileblockFacts facts;
  engine::FileblockGetFacts(f, &facts);
  int32_t stated = facts.entryCount[k];
  if (stated != count)
    w.Problem("key " + std::to_string(k) + ": header counts " + std::to_string(stated) +
              " entries, the tree holds " + std::to_string(count));
  engine::StatusReset();
}

}  // namespace

bool CheckCatalogue(engine::Fileblock f, std::vector<std::string>* problems,
                    std::vector<std::string>* notes) {
  problems->clear();
  if (notes) notes->clear();
  int32_t lost = 0;
  Walk w;
  w.problems = problems;
  engine::FileblockFacts facts;
  engine::FileblockGetFacts(f, &facts);
  if (facts.keyCount != 2) {
    w.Problem("the catalogue has " + std::to_string(facts.keyCount) + " keys, not 2");
    return false;
  }
  const int32_t R = facts.recordLength;
  if (R != doorfiles::kKorRecordLength) {
    w.Problem("record length " + std::to_string(R) + ", not 128");
    return false;
  }
  for (uint16_t k = 1; k <= 2; ++k) {
    std::vector<std::string> p;
    if (!engine::CheckKeyStructure(f, k, &p))
      for (const auto& s : p) w.Problem("key " + std::to_string(k) + ": " + s);
    engine::StatusReset();
  }
  const int32_t highest = facts.highestRecord;
  w.state.assign(static_cast<size_t>(highest) + 1, kUnknown);
  w.claimed.assign(w.state.size(), 0);
  w.key1.assign(w.state.size(), 0);
  w.key2.assign(w.state.size(), 0);
  w.isEntry.assign(w.state.size(), 0);
  w.entries.resize(w.state.size());

  // The free list.
  std::vector<uint8_t> rec(static_cast<size_t>(R));
  int32_t n = facts.freeHead, freeCount = 0;
  while (n != -1) {
    if (n < 1 || n > highest) {
      w.Problem("free list: " + RecText(n) + " does not exist");
      break;
    }
    if (w.state[n] == kFree) {
      w.Problem("free list: " + RecText(n) + " comes twice (a loop)");
      break;
    }
    w.state[n] = kFree;
    ++freeCount;
    engine::RecordGet(f, n, rec.data(), false);
    if (!engine::EngineOk) {
      w.Problem("free list: " + RecText(n) + " cannot be read");
      break;
    }
    n = base::Get32(rec.data());
  }
  if (freeCount != facts.freeCount)
    w.Problem("free list: the header counts " + std::to_string(facts.freeCount) +
              " free records, the list holds " + std::to_string(freeCount));

  // Every live record: head sections and continuation sections.
  for (int32_t r = 1; r <= highest; ++r) {
    if (w.state[r] == kFree) continue;
    engine::RecordGet(f, r, rec.data(), false);
    if (!engine::EngineOk) {
      w.Problem(RecText(r) + ": cannot be read (BTree error " +
                std::to_string(engine::EngineError) + ")");
      engine::StatusReset();
      continue;
    }
    w.state[r] = rec[0] == 1 ? kContinuation : kHead;
  }
  int headers = 0;
  std::vector<uint8_t> data;
  for (int32_t r = 1; r <= highest; ++r) {
    if (w.state[r] != kHead) continue;
    engine::RecordGet(f, r, rec.data(), false);
    uint16_t used = base::Get16(rec.data() + R - 6);
    if (used > R - 6) {
      w.Problem(RecText(r) + ": head section claims " + std::to_string(used) + " bytes");
      continue;
    }
    data.assign(rec.begin(), rec.begin() + used);
    int32_t next = base::Get32(rec.data() + R - 4);
    bool chainOk = true;
    for (int32_t steps = 0; next != 0; ++steps) {
      if (next < 1 || next > highest || w.state[next] != kContinuation || w.claimed[next] ||
          steps > highest) {
        w.Problem(RecText(r) + ": its chain reaches " + RecText(next) +
                  ", which is not a continuation section of its own");
        chainOk = false;
        break;
      }
      w.claimed[next] = 1;
      engine::RecordGet(f, next, rec.data(), false);
      uint16_t u = base::Get16(rec.data() + R - 6);
      if (u < 1 || u > R - 7) {
        w.Problem(RecText(next) + ": continuation section claims " + std::to_string(u) +
                  " bytes");
        chainOk = false;
        break;
      }
      data.insert(data.end(), rec.begin() + 1, rec.begin() + 1 + u);
      next = base::Get32(rec.data() + R - 4);
    }
    if (!chainOk) continue;
    if (doorfiles::IsHeaderRecord(data.data(), static_cast<int>(data.size()))) {
      ++headers;
      continue;
    }
    CatalogueEntry e;
    if (!DecodeCatalogueEntry(data.data(), static_cast<uint16_t>(data.size()), &e) ||
        data.size() != doorfiles::kEntryHeaderSize +
                           doorfiles::kDescriptionLineSize * e.lines.size()) {
      w.Problem(RecText(r) + ": not a file entry (" + std::to_string(data.size()) +
                " bytes)");
      continue;
    }
    w.entries[r].area = e.area;
    w.entries[r].name = e.name;
    w.isEntry[r] = 1;
  }
  for (int32_t r = 1; r <= highest; ++r)
    if (w.state[r] == kContinuation && !w.claimed[r]) ++lost;
  if (lost && notes)
    notes->push_back(std::to_string(lost) +
                     " continuation sections belong to no record (space lost by an add "
                     "that failed halfway; harmless)");
  if (headers != 1)
    w.Problem(std::to_string(headers) + " header records (expected exactly 1)");

  WalkKey(f, 1, w, highest);
  WalkKey(f, 2, w, highest);
  for (int32_t r = 1; r <= highest; ++r) {
    if (!w.isEntry[r]) continue;
    const Walk::Brief& e = w.entries[r];
    std::string who = RecText(r) + " (area " + std::to_string(e.area) + ", " + e.name + ")";
    if (!w.key1[r]) w.Problem(who + ": has no key 1 (area and name)");
    if (!w.key2[r]) w.Problem(who + ": has no key 2 (name)");
  }
  engine::StatusReset();
  return problems->empty();
}

}  // namespace tools
