// Reading the FILE_ID.DIZ (or DESC.SDI) out of an archive: ZIP, LHA/LZH,
// RAR, 7z and CAB through libarchive; ARJ and ARC through Debian's arj and
// nomarch when they are installed. Archives come from outside, so every
// read is bounded and nothing but the description is ever extracted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kormake {

struct ArchiveBounds {
  uint32_t maxDizBytes = 16 * 1024;         // a longer FILE_ID.DIZ gives no description
  uint32_t maxEntries = 10000;              // entries looked at per archive
  uint64_t maxInputBytes = 64ull << 20;     // bytes read from the archive file
  uint32_t maxMs = 10000;                   // time per archive
};

enum class DizOutcome {
  kFound,       // text holds the description's bytes
  kNone,        // read, and it holds no FILE_ID.DIZ or DESC.SDI
  kRefused,     // damaged or hostile: problem says why
  kUnreadable,  // no reader for it here: problem says why
};
struct DizResult {
  DizOutcome outcome = DizOutcome::kNone;
  std::string text;
  std::string problem;
  std::string from;  // "FILE_ID.DIZ" or "DESC.SDI"
};

// Whether a file name (upper-cased) has the extension of an archive kormake
// looks into (ZIP LZH LHA RAR 7Z CAB ARJ ARC PAK ZOO).
bool IsArchiveName(const std::string& upperName);

// Reads the description of the archive file at path (absolute).
DizResult ReadArchiveDiz(const std::string& path, const std::string& upperName,
                         const ArchiveBounds& bounds);
// The libarchive part alone, over archive bytes in memory (the fuzz harness).
DizResult ReadLibarchiveDizFromMemory(const void* data, std::size_t size,
                                      const ArchiveBounds& bounds);

}  // namespace kormake
