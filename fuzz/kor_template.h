// A small KOR catalogue for the rebuild's fuzz harness and the test that
// replays its corpus: the header record, 30 file entries of 2 to 10
// description lines (one to four sections) in two areas with both keys,
// six of them deleted again (their sections on the free list), and one
// unkeyed copy of an entry (an update cut off by a crash). The engine must
// be started; the Fileblock is closed cleanly.
#pragma once

#include <string>
#include <vector>

#include "doorfiles/database.h"
#include "doorfiles/entry.h"
#include "doorfiles/keys.h"
#include "engine/core/internal.h"
#include "engine/storage/engine.h"
#include "tools/catalogue.h"
#include "tools/rebuild.h"

namespace fuzz_input {

// False (with EngineError set) when a step failed.
inline bool BuildKorTemplate(const std::string& base) {
  doorfiles::CreateDatabase(base, "07/05/94");
  engine::Fileblock f = nullptr;
  engine::FileblockOpen(f, engine::FileblockName(base), false, false, false, false);
  if (!engine::EngineOk || !engine::VarBufferAlloc(f)) return false;
  auto entry = [](uint16_t area, const std::string& name, int lines) {
    doorfiles::FileEntry e;
    doorfiles::SetEntryName(&e, name);
    doorfiles::SetEntrySize(&e, 1000 + lines);
    doorfiles::SetEntryDate(&e, 34518);
    doorfiles::SetEntryArea(&e, area);
    doorfiles::SetEntryLines(&e, static_cast<uint8_t>(lines));
    for (int l = 1; l <= lines; ++l)
      doorfiles::SetDescriptionLine(&e, l, "description line " + std::to_string(l) + " of " + name);
    return e;
  };
  std::vector<engine::RecRef> refs;
  for (int i = 0; i < 30; ++i) {
    const uint16_t area = static_cast<uint16_t>(1 + i % 2);
    const std::string name = "FILE" + std::to_string(i) + ".ZIP";
    doorfiles::FileEntry e = entry(area, name, 2 + i % 9);
    engine::RecRef ref = 0;
    engine::VarRecordAdd(f, ref, e.bytes, doorfiles::RecordLength(e));
    if (engine::EngineOk) engine::KeyAdd(f, 1, ref, doorfiles::AreaNameKey(area, name));
    if (engine::EngineOk) engine::KeyAdd(f, 2, ref, doorfiles::NameKey(name));
    if (!engine::EngineOk) return false;
    refs.push_back(ref);
  }
  for (int i = 3; i < 30; i += 5) {
    const uint16_t area = static_cast<uint16_t>(1 + i % 2);
    const std::string name = "FILE" + std::to_string(i) + ".ZIP";
    engine::KeyDelete(f, 1, refs[i], doorfiles::AreaNameKey(area, name));
    if (engine::EngineOk) engine::KeyDelete(f, 2, refs[i], doorfiles::NameKey(name));
    if (engine::EngineOk) engine::VarRecordDelete(f, refs[i]);
    if (!engine::EngineOk) return false;
  }
  doorfiles::FileEntry copy = entry(1, "FILE0.ZIP", 5);
  engine::RecRef ref = 0;
  engine::VarRecordAdd(f, ref, copy.bytes, doorfiles::RecordLength(copy));
  if (!engine::EngineOk) return false;
  engine::FileblockClose(f);
  return engine::EngineOk;
}

// The rebuild of base, and for a catalogue it calls rebuilt the full check
// of korlist --check. False, with the problems, when a rebuilt catalogue
// does not open or fails the check, or when a Fileblock stays open.
inline bool RebuildAndCheck(const std::string& base, std::vector<std::string>* problems,
                            tools::RebuildOutcome* outcome = nullptr) {
  tools::RebuildReport report;
  int16_t code = 0;
  tools::RebuildOutcome o = tools::RebuildCatalogue(base, &report, &code);
  if (outcome) *outcome = o;
  engine::StatusReset();
  bool ok = true;
  if (o == tools::RebuildOutcome::kRebuilt) {
    engine::Fileblock f = nullptr;
    int16_t c = 0;
    if (tools::OpenCatalogueForReading(base, f, &c) != tools::OpenOutcome::kOpen) {
      problems->push_back("the rebuilt catalogue does not open: " + std::to_string(c));
      ok = false;
    } else {
      std::vector<std::string> found;
      if (!tools::CheckCatalogue(f, &found)) {
        problems->insert(problems->end(), found.begin(), found.end());
        ok = false;
      }
      engine::FileblockClose(f);
    }
  }
  if (engine::OpenFileblockCount() != 0) {
    problems->push_back("a Fileblock stayed open");
    ok = false;
  }
  engine::StatusReset();
  return ok;
}

}  // namespace fuzz_input
