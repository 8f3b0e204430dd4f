// kormake: a listing of a CD made from the CD itself (its directory tree,
// or its ISO 9660 image read without mounting it), with the descriptions
// its archives and description files give, for the import to read with the
// listing type below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "doorfiles/dirtype.h"
#include "tools/kormake/archives.h"

namespace kormake {

// The listing type: name in columns 1-12, size right-aligned in 14-23,
// date MM-DD-YY in 25-32, description from column 34, 40 wide; further
// description lines start with 33 blanks.
constexpr const char* kTypeName = "KORMAKE";
constexpr int kDescriptionColumn = 34;
doorfiles::DirType ListingType();

// Adds the listing type, named name (1 to 10 characters, kept in capitals),
// to LISTMILL.DAT in the current directory through the calls CONFIG uses,
// with the listing's first six lines as its sample lines; when a type with
// the same columns is there already, nothing is added and *existing is set.
// *number is the type's number. 0, or the error: kDirTypesFull, a DOS
// error, or -2 for a name that is not 1 to 10 printable characters.
int AddListingType(const std::string& name, const std::string& listing, int* number,
                   bool* existing);

// One regular file of the source.
struct FoundFile {
  std::string dir;      // its directory in the source, "/"-separated, "" = the top
  std::string spelled;  // its name as the source spells it
  std::string name;     // the name in the catalogue; empty when it cannot hold it
  uint64_t size = 0;
  int64_t mtime = 0;
  std::string diz;      // the archive's FILE_ID.DIZ or DESC.SDI (raw)
  bool hasDiz = false;
};
// What a directory holds besides its files' entries.
struct FoundDir {
  std::string descriptIon, filesBbs;  // raw texts
  bool hasDescriptIon = false, hasFilesBbs = false;
};
struct Scan {
  std::string origin;  // the source as given: reports name files by origin + "/" + path
  std::vector<FoundFile> files;
  std::map<std::string, FoundDir> dirs;  // by the path of FoundFile::dir
  std::vector<std::string> unreadable;   // archives nothing could read: "path: why"
};

// Lines for standard error, and the progress line on a terminal.
struct Reporter {
  bool progress = false;  // "files done of files found" on standard error
  unsigned done = 0, found = 0;
  bool shown = false;
  int64_t lastMs = 0;
  void Problem(const std::string& line);
  void Step();           // one file done
  void Finish();         // clears the progress line
};

// kormake's address space: its own lists and buffers need a few tens of
// megabytes, the rest is for the archive decoders.
constexpr uint64_t kMemoryCap = 1ull << 30;

struct Bounds {
  ArchiveBounds archive;
  uint64_t maxTextBytes = 4ull << 20;       // a DESCRIPT.ION or FILES.BBS
  uint64_t maxCopyBytes = 256ull << 20;     // an archive copied out of an image
  int maxDepth = 64;                        // directory levels
};

// Reads a directory tree. False (with a line) when the top cannot be read.
bool ScanDirectory(const std::string& root, const Bounds& bounds, Scan* scan, Reporter* rep);
// Reads an ISO 9660 image by its primary (8.3) names; Rock Ridge and Joliet
// names that differ from them are reported. False (with one line) when the
// image cannot be read to its end.
bool ScanImage(const std::string& image, const Bounds& bounds, Scan* scan, Reporter* rep);

struct AreaRow {
  unsigned area;
  std::string dir;
  unsigned files;
};
// The listing of the scan: with areas, each directory holding files is one
// area (directories in byte order of their upper-cased paths, FIRST first),
// separated by empty lines; without, one area. Names the catalogue cannot
// hold, and a name met twice in one area, are reported and left out.
std::string MakeListing(const Scan& scan, bool areas, unsigned first,
                        std::vector<AreaRow>* table, Reporter* rep, unsigned* entries);

// The description lines for a file, in the order FILE_ID.DIZ / DESC.SDI,
// DESCRIPT.ION, FILES.BBS; empty when none gives text.
std::vector<std::string> DescriptionOf(const FoundFile& f, const FoundDir* dir);

// A file line and its continuation lines, each ended by CR LF.
std::string EntryLines(const std::string& name, uint64_t size, int year, int month, int day,
                       const std::vector<std::string>& description);

}  // namespace kormake
