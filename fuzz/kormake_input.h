// One input of the kormake harness, shared with the suite's replay of its
// corpus: the first byte chooses what the rest is (0: description text, 1:
// a DESCRIPT.ION, 2: a FILES.BBS, anything else: archive bytes, read for
// their FILE_ID.DIZ), and every description made of it must be clean: at
// most 10 lines of 1 to 39 characters, no control character, no blank at
// either end. False when a check fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kormake/archives.h"
#include "tools/kormake/describe.h"

namespace fuzz_input {

inline bool CleanLinesHold(const std::vector<std::string>& lines) {
  if (lines.size() > kormake::kMostLines) return false;
  for (const std::string& l : lines) {
    if (l.empty() || l.size() > kormake::kLineWidth || l.front() == ' ' || l.back() == ' ')
      return false;
    for (char ch : l) {
      const uint8_t c = static_cast<uint8_t>(ch);
      if (c < 0x20 || c == 0x7F) return false;
    }
  }
  return true;
}

inline bool KormakeOne(const uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 0:
      return CleanLinesHold(kormake::CleanDescription(rest));
    case 1:
      for (const auto& entry : kormake::ParseDescriptIon(rest))
        if (!CleanLinesHold(kormake::CleanDescription(entry.second))) return false;
      return true;
    case 2:
      for (const auto& entry : kormake::ParseFilesBbs(rest)) {
        std::string why;
        if (kormake::CatalogueName(entry.first, &why) != entry.first) return false;
        if (!CleanLinesHold(kormake::CleanDescription(entry.second))) return false;
      }
      return true;
    default: {
      kormake::ArchiveBounds bounds;
      bounds.maxMs = 2000;
      bounds.maxEntries = 1000;
      const kormake::DizResult r = kormake::ReadLibarchiveDizFromMemory(rest.data(), rest.size(), bounds);
      if (r.outcome == kormake::DizOutcome::kFound)
        return r.text.size() <= bounds.maxDizBytes && CleanLinesHold(kormake::CleanDescription(r.text));
      return r.text.empty() && (r.outcome == kormake::DizOutcome::kNone || !r.problem.empty());
    }
  }
}

}  // namespace fuzz_input
