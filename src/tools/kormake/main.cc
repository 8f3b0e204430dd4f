// kormake: writes a listing of a CD from the CD itself (a mounted CD's
// directory tree, or its ISO 9660 image), for `listmill LISTING TYPE AREA`.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doorfiles/dirtype_file.h"
#include "platform/host.h"
#include "tools/kormake/make.h"

namespace {

const char kUsage[] =
    "usage: kormake SOURCE [--out FILE] [--areas FIRST]\n"
    "       kormake [SOURCE ...] --add-type NAME\n"
    "SOURCE is a directory (a mounted CD) or an ISO 9660 image. Every regular\n"
    "file becomes a line of the listing (FILE, else standard output), with the\n"
    "description of its FILE_ID.DIZ or DESC.SDI, its DESCRIPT.ION line or its\n"
    "FILES.BBS entry. With --areas each directory holding files is an area,\n"
    "numbered from FIRST: import with  listmill FILE TYPE FIRST -M.\n"
    "The listing's type: file=1:12 size=14:10 date=25:8 desc=34:40 area=-;\n"
    "--add-type NAME adds it to LISTMILL.DAT in the current directory.\n";

bool ParseNumber(const char* s, unsigned long max, unsigned long* out) {
  if (s == nullptr || *s == '\0') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (*end != '\0' || v < 1 || v > max || s[0] == '-' || s[0] == '+') return false;
  *out = v;
  return true;
}

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "kormake: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, out, typeName;
  bool areas = false, addType = false;
  unsigned long first = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--areas" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 65535, &first)) return Usage("--areas needs an area from 1 to 65535");
      areas = true;
    } else if (a == "--add-type" && i + 1 < argc) {
      typeName = argv[++i];
      addType = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (source.empty()) {
      source = a;
    } else {
      return Usage("one SOURCE only");
    }
  }
  if (source.empty() && !addType) return Usage(nullptr);

  // An archive's decoder allocates what its headers ask for (a 7z
  // dictionary may claim gigabytes): capped, such an allocation fails and
  // the archive is reported damaged. Sanitizer builds reserve far more
  // address space than they use, so they run without the cap.
#if !defined(__SANITIZE_ADDRESS__)
  platform::HostLimitMemory(kormake::kMemoryCap);
#endif

  // Lines about the run go to standard output when the listing goes to a
  // file, else to standard error.
  std::FILE* info = out.empty() ? stderr : stdout;
  std::string listing;
  if (!source.empty()) {
    kormake::Bounds bounds;
    kormake::Scan scan;
    kormake::Reporter rep;
    rep.progress = platform::HostStderrIsTerminal() && !(out.empty() && platform::HostStdoutIsTerminal());
    platform::HostFileInfo st;
    std::string err;
    if (!platform::HostStat(source, &st, &err) && !platform::HostStat(source + "/.", &st, &err)) {
      std::fprintf(stderr, "%s: not found (%s)\n", source.c_str(), err.c_str());
      return 3;
    }
    platform::HostStat(source + "/.", &st, nullptr);  // a link to a directory is followed
    const bool ok = st.directory ? kormake::ScanDirectory(source, bounds, &scan, &rep)
                                 : kormake::ScanImage(source, bounds, &scan, &rep);
    rep.Finish();
    if (!ok) return 3;
    std::vector<kormake::AreaRow> table;
    unsigned entries = 0;
    listing = kormake::MakeListing(scan, areas, static_cast<unsigned>(first), &table, &rep, &entries);
    if (!table.empty() && table.back().area > 65535) {
      std::fprintf(stderr, "%s: %zu areas from %lu go past area 65535\n", source.c_str(),
                   table.size(), first);
      return 2;
    }
    std::FILE* f = out.empty() ? stdout : std::fopen(out.c_str(), "wb");
    if (f == nullptr) {
      std::fprintf(stderr, "%s: cannot be written (%s)\n", out.c_str(), std::strerror(errno));
      return 3;
    }
    const bool written = std::fwrite(listing.data(), 1, listing.size(), f) == listing.size();
    const bool closed = out.empty() ? std::fflush(f) == 0 : std::fclose(f) == 0;
    if (!written || !closed) {
      std::fprintf(stderr, "%s: cannot be written (%s)\n", out.empty() ? "standard output" : out.c_str(),
                   std::strerror(errno));
      return 3;
    }
    if (!scan.unreadable.empty()) {
      std::fprintf(stderr, "%zu archives nothing here could read:\n", scan.unreadable.size());
      for (const std::string& u : scan.unreadable) std::fprintf(stderr, "  %s\n", u.c_str());
    }
    if (areas) {
      std::fprintf(info, " Area  Files  Directory\n");
      for (const kormake::AreaRow& r : table)
        std::fprintf(info, "%5u  %5u  %s\n", r.area, r.files, r.dir.empty() ? "." : r.dir.c_str());
    }
    std::fprintf(info, "%u %s%s%s%s\n", entries, entries == 1 ? "entry" : "entries",
                 areas ? (" in " + std::to_string(table.size()) + " areas").c_str() : "",
                 out.empty() ? "" : " written to ", out.c_str());
  }
  if (addType) {
    int number = 0;
    bool existing = false;
    const int err = kormake::AddListingType(typeName, listing, &number, &existing);
    if (err == -2) return Usage("--add-type needs a name of 1 to 10 characters");
    if (err == doorfiles::kDirTypesFull) {
      std::fprintf(stderr, "LISTMILL.DAT holds %d types: no more can be added\n", doorfiles::kMaxDirTypes);
      return 3;
    }
    if (err != 0) {
      std::fprintf(stderr, "LISTMILL.DAT: not written (DOS error %d)\n", err);
      return 3;
    }
    std::fprintf(info, "%s %d of LISTMILL.DAT reads this listing: listmill %s %d %s%s\n",
                 existing ? "Type" : "Added type", number, out.empty() ? "LISTING" : out.c_str(),
                 number, areas ? std::to_string(first).c_str() : "AREA", areas ? " -M" : "");
  }
  return 0;
}
