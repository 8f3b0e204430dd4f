#include "tools/kormake/make.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "doorfiles/dirtype_file.h"
#include "doorfiles/keys.h"
#include "platform/host.h"
#include "tools/kormake/describe.h"

namespace kormake {
namespace {

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

std::string Pad2(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads at most limit + 1 bytes of a file.
bool ReadText(const std::string& path, uint64_t limit, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  text->clear();
  char buf[65536];
  std::size_t n;
  while (text->size() <= limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    text->append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Notes a directory's description file, or says why it is not used.
void NoteDescriptionFile(FoundDir* d, const std::string& upperName, std::string text,
                         const std::string& where, const Bounds& bounds, Reporter* rep) {
  if (text.size() > bounds.maxTextBytes) {
    rep->Problem(where + ": not used, larger than " +
                 std::to_string(bounds.maxTextBytes >> 20) + " MB");
    return;
  }
  if (upperName == "DESCRIPT.ION") {
    d->descriptIon = std::move(text);
    d->hasDescriptIon = true;
  } else {
    d->filesBbs = std::move(text);
    d->hasFilesBbs = true;
  }
}

bool IsDescriptionFile(const std::string& upperName) {
  return upperName == "DESCRIPT.ION" || upperName == "FILES.BBS";
}

// Takes the outcome of an archive's read into the file and the report.
void TakeDiz(const DizResult& r, const std::string& where, FoundFile* f, Scan* scan,
             Reporter* rep) {
  switch (r.outcome) {
    case DizOutcome::kFound:
      f->diz = r.text;
      f->hasDiz = true;
      break;
    case DizOutcome::kNone:
      break;
    case DizOutcome::kRefused:
      rep->Problem(where + ": no description, " + r.problem);
      break;
    case DizOutcome::kUnreadable:
      rep->Problem(where + ": no description, " + r.problem);
      scan->unreadable.push_back(where + ": " + r.problem);
      break;
  }
}

void Walk(const std::string& root, const std::string& rel, int depth, const Bounds& bounds,
          Scan* scan, Reporter* rep, std::vector<std::string>* paths) {
  const std::string here = rel.empty() ? root : root + "/" + rel;
  std::vector<std::string> names;
  std::string err;
  if (!platform::HostListDirectory(here, &names, &err)) {
    rep->Problem(here + ": directory not read (" + err + ")");
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = here + "/" + n;
    platform::HostFileInfo info;
    if (!platform::HostStat(path, &info, &err)) {
      rep->Problem(path + ": not read (" + err + ")");
      continue;
    }
    if (info.directory) {
      if (depth >= bounds.maxDepth) rep->Problem(path + ": not read, deeper than " +
                                                 std::to_string(bounds.maxDepth) + " levels");
      else Walk(root, Joined(rel, n), depth + 1, bounds, scan, rep, paths);
      continue;
    }
    if (!info.regular) continue;
    FoundFile f;
    f.dir = rel;
    f.spelled = n;
    f.size = info.size;
    f.mtime = info.mtime;
    scan->files.push_back(f);
    paths->push_back(path);
  }
}

}  // namespace

doorfiles::DirType ListingType() {
  doorfiles::DirType t = doorfiles::NewDirType();
  t.name = kTypeName;
  t.file() = {1, 12};
  t.size() = {14, 10};
  t.date() = {25, 8};
  t.description() = {static_cast<uint8_t>(kDescriptionColumn), 40};
  t.area() = {0, 0};
  return t;
}

namespace {

bool SameColumns(const doorfiles::DirType& a, const doorfiles::DirType& b) {
  for (int i = 0; i < doorfiles::kFieldCount; ++i) {
    const doorfiles::FieldPos &x = a.fields[i], &y = b.fields[i];
    if (x.width != y.width || (x.width != 0 && x.start != y.start)) return false;
  }
  return true;
}

}  // namespace

int AddListingType(const std::string& name, const std::string& listing, int* number,
                   bool* existing) {
  *existing = false;
  *number = 0;
  if (name.empty() || name.size() > 10) return -2;
  for (char c : name)
    if (static_cast<uint8_t>(c) < 0x21 || static_cast<uint8_t>(c) > 0x7E) return -2;
  doorfiles::DirType t = ListingType();
  t.name = UpperCase(name);
  std::size_t pos = 0;
  for (int i = 0; i < doorfiles::kSampleLineCount && pos < listing.size(); ++i) {
    std::size_t end = listing.find("\r\n", pos);
    if (end == std::string::npos) end = listing.size();
    t.sampleLines[i] = base::CutTo(std::string_view(listing).substr(pos, end - pos), 80);
    pos = end + 2;
  }
  int count = 0;
  int err = doorfiles::CountDirTypes(true, &count);
  if (err != 0) return err;
  for (int n = 1; n <= count; ++n) {
    doorfiles::DirType old;
    err = doorfiles::ReadDirType(n, &old);
    if (err != 0) return err;
    if (SameColumns(old, t)) {
      *existing = true;
      *number = n;
      return 0;
    }
  }
  return doorfiles::AppendDirType(t, number);
}

void Reporter::Problem(const std::string& line) {
  if (shown) std::fputs("\r\033[K", stderr);
  shown = false;
  std::fputs((line + "\n").c_str(), stderr);
  lastMs = 0;
}

void Reporter::Step() {
  ++done;
  if (!progress) return;
  const int64_t now = NowMs();
  if (done != found && now - lastMs < 100) return;
  lastMs = now;
  std::fprintf(stderr, "\r%u of %u files", done, found);
  shown = true;
}

void Reporter::Finish() {
  if (shown) std::fputs("\r\033[K", stderr);
  shown = false;
}

bool ScanDirectory(const std::string& root, const Bounds& bounds, Scan* scan, Reporter* rep) {
  platform::HostFileInfo info;
  std::string err;
  if (!platform::HostStat(root, &info, &err) || !info.directory) {
    rep->Problem(root + ": not a directory" + (err.empty() ? "" : " (" + err + ")"));
    return false;
  }
  std::string top = root;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  scan->origin = top;
  std::vector<std::string> paths;
  Walk(top, "", 0, bounds, scan, rep, &paths);
  rep->found = static_cast<unsigned>(scan->files.size());
  for (std::size_t i = 0; i < scan->files.size(); ++i) {
    FoundFile& f = scan->files[i];
    const std::string upper = UpperCase(f.spelled);
    if (IsDescriptionFile(upper)) {
      std::string text;
      if (ReadText(paths[i], bounds.maxTextBytes, &text))
        NoteDescriptionFile(&scan->dirs[f.dir], upper, std::move(text), paths[i], bounds, rep);
      else rep->Problem(paths[i] + ": not read");
    }
    std::string why;
    f.name = CatalogueName(f.spelled, &why);
    if (!f.name.empty() && IsArchiveName(f.name))
      TakeDiz(ReadArchiveDiz(paths[i], f.name, bounds.archive), paths[i], &f, scan, rep);
    rep->Step();
  }
  return true;
}

namespace {

struct ImageReader {
  struct archive* a = nullptr;
  ~ImageReader() {
    if (a) archive_read_free(a);
  }
};

bool OpenImage(const std::string& image, bool primaryNames, ImageReader* r, std::string* err) {
  r->a = archive_read_new();
  archive_read_support_format_iso9660(r->a);
  if (primaryNames &&
      archive_read_set_options(r->a, "iso9660:!joliet,iso9660:!rockridge") != ARCHIVE_OK) {
    *err = archive_error_string(r->a) ? archive_error_string(r->a) : "options refused";
    return false;
  }
  if (archive_read_open_filename(r->a, image.c_str(), 64 * 1024) != ARCHIVE_OK) {
    *err = archive_error_string(r->a) ? archive_error_string(r->a) : "cannot be opened";
    return false;
  }
  return true;
}

std::string EntryPath(struct archive_entry* e) {
  const char* p = archive_entry_pathname(e);
  std::string path = p ? p : "";
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string ErrorOf(struct archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "read error";
}

// Copies the current entry's data into a file, at most limit bytes.
bool CopyEntry(struct archive* a, const std::string& to, std::string* err) {
  std::FILE* f = std::fopen(to.c_str(), "wb");
  if (f == nullptr) {
    *err = std::strerror(errno);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) {
      *err = ErrorOf(a);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (std::fwrite(buf, 1, static_cast<std::size_t>(n), f) != static_cast<std::size_t>(n)) {
      *err = std::strerror(errno);
      ok = false;
      break;
    }
  }
  if (std::fclose(f) != 0 && ok) {
    *err = std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

bool ScanImage(const std::string& image, const Bounds& bounds, Scan* scan, Reporter* rep) {
  std::string err;
  scan->origin = image + ":";
  // First pass: the names of the Rock Ridge or Joliet extensions (where the
  // image has them) and the number of files. Both passes meet the files in
  // the order of their data in the image, so the n-th file of one is the
  // n-th of the other (its size is compared to make sure).
  std::vector<std::pair<uint64_t, std::string>> longNames;
  {
    ImageReader r;
    if (!OpenImage(image, false, &r, &err)) {
      rep->Problem(image + ": not an ISO 9660 image that can be read (" + err + ")");
      return false;
    }
    struct archive_entry* e = nullptr;
    int res;
    while ((res = archive_read_next_header(r.a, &e)) == ARCHIVE_OK || res == ARCHIVE_WARN) {
      if (archive_entry_filetype(e) != AE_IFREG) continue;
      ++rep->found;
      if (archive_entry_hardlink(e) == nullptr)
        longNames.emplace_back(static_cast<uint64_t>(archive_entry_size(e)), EntryPath(e));
    }
    if (res != ARCHIVE_EOF) {
      rep->Problem(image + ": broken image (" + ErrorOf(r.a) + ")");
      return false;
    }
  }
  std::size_t nth = 0;
  bool namesMatch = true;
  const std::string tmp = platform::HostMakePrivateDir("kormake");
  if (tmp.empty()) {
    rep->Problem(image + ": no private temporary directory could be made");
    return false;
  }
  ImageReader r;
  if (!OpenImage(image, true, &r, &err)) {
    platform::HostRemoveTree(tmp);
    rep->Problem(image + ": not an ISO 9660 image that can be read (" + err + ")");
    return false;
  }
  std::map<std::string, std::size_t> byPath;
  struct archive_entry* e = nullptr;
  int res;
  bool broken = false;
  while (!broken &&
         ((res = archive_read_next_header(r.a, &e)) == ARCHIVE_OK || res == ARCHIVE_WARN)) {
    const std::string path = EntryPath(e);
    const std::size_t slash = path.rfind('/');
    FoundFile f;
    f.dir = slash == std::string::npos ? "" : path.substr(0, slash);
    f.spelled = slash == std::string::npos ? path : path.substr(slash + 1);
    const char* link = archive_entry_hardlink(e);
    if (link != nullptr) {
      // A second directory entry of a file already met.
      std::string target = link;
      while (target.compare(0, 2, "./") == 0) target.erase(0, 2);
      auto it = byPath.find(target);
      if (it == byPath.end()) continue;
      f.size = scan->files[it->second].size;
      f.mtime = scan->files[it->second].mtime;
    } else if (archive_entry_filetype(e) != AE_IFREG) {
      continue;
    } else {
      f.size = static_cast<uint64_t>(archive_entry_size(e));
      f.mtime = archive_entry_mtime(e);
    }
    const std::string where = scan->origin + path;
    if (link == nullptr) {
      namesMatch = namesMatch && nth < longNames.size() && longNames[nth].first == f.size;
      if (namesMatch) {
        const std::string& longPath = longNames[nth].second;
        const std::string longName = longPath.substr(longPath.rfind('/') + 1);
        if (UpperCase(longName) != UpperCase(f.spelled))
          rep->Problem(where + ": listed by its ISO 9660 name; its Rock Ridge or Joliet name is \"" +
                       longName + "\"");
      }
      ++nth;
    }
    std::string why;
    f.name = CatalogueName(f.spelled, &why);
    const std::string upper = UpperCase(f.spelled);
    if (link == nullptr && IsDescriptionFile(upper)) {
      std::string text;
      char buf[65536];
      la_ssize_t n;
      while (text.size() <= bounds.maxTextBytes && (n = archive_read_data(r.a, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
      NoteDescriptionFile(&scan->dirs[f.dir], upper, std::move(text), where, bounds, rep);
    } else if (link == nullptr && !f.name.empty() && IsArchiveName(f.name)) {
      if (f.size > bounds.maxCopyBytes) {
        rep->Problem(where + ": no description, larger than " +
                     std::to_string(bounds.maxCopyBytes >> 20) + " MB to look into in an image");
      } else {
        const std::string copy = tmp + "/archive" + f.name.substr(f.name.rfind('.'));
        std::string copyErr;
        if (CopyEntry(r.a, copy, &copyErr))
          TakeDiz(ReadArchiveDiz(copy, f.name, bounds.archive), where, &f, scan, rep);
        else {
          rep->Problem(image + ": broken image (" + copyErr + ")");
          broken = true;
        }
        platform::HostRemoveTree(copy);
      }
    }
    if (link == nullptr) byPath[path] = scan->files.size();
    scan->files.push_back(f);
    rep->Step();
  }
  platform::HostRemoveTree(tmp);
  if (broken) return false;
  if (res != ARCHIVE_EOF) {
    rep->Problem(image + ": broken image (" + ErrorOf(r.a) + ")");
    return false;
  }
  return true;
}

std::vector<std::string> DescriptionOf(const FoundFile& f, const FoundDir* dir) {
  std::vector<std::string> lines;
  if (f.hasDiz) lines = CleanDescription(f.diz);
  if (lines.empty() && dir && dir->hasDescriptIon) {
    auto m = ParseDescriptIon(dir->descriptIon);
    auto it = m.find(UpperCase(f.spelled));
    if (it != m.end()) lines = CleanDescription(it->second);
  }
  if (lines.empty() && dir && dir->hasFilesBbs) {
    auto m = ParseFilesBbs(dir->filesBbs);
    auto it = m.find(f.name);
    if (it != m.end()) lines = CleanDescription(it->second);
  }
  return lines;
}

std::string EntryLines(const std::string& name, uint64_t size, int year, int month, int day,
                       const std::vector<std::string>& description) {
  char head[64];
  std::snprintf(head, sizeof head, "%-12s %10llu %s-%s-%s", name.c_str(),
                static_cast<unsigned long long>(size), Pad2(month).c_str(), Pad2(day).c_str(),
                Pad2(year).c_str());
  std::string out = head;
  for (std::size_t i = 0; i < description.size(); ++i) {
    if (i == 0) out += " ";
    else out += "\r\n" + std::string(kDescriptionColumn - 1, ' ');
    out += description[i];
  }
  return out + "\r\n";
}

std::string MakeListing(const Scan& scan, bool areas, unsigned first,
                        std::vector<AreaRow>* table, Reporter* rep, unsigned* entries) {
  *entries = 0;
  // Directories in byte order of their upper-cased paths, files by name.
  std::vector<std::size_t> order(scan.files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const FoundFile& a = scan.files[x];
    const FoundFile& b = scan.files[y];
    const std::string da = UpperCase(a.dir), db = UpperCase(b.dir);
    if (da != db) return da < db;
    return UpperCase(a.spelled) < UpperCase(b.spelled);
  });
  std::string out;
  std::map<std::string, std::string> seen;  // packed name -> where, in the current area
  std::string currentDir;
  bool anyInArea = false;
  unsigned area = first;
  for (std::size_t i : order) {
    const FoundFile& f = scan.files[i];
    const std::string rel = Joined(f.dir, f.spelled);
    const std::string where =
        scan.origin.empty() || scan.origin.back() == ':' ? scan.origin + rel : scan.origin + "/" + rel;
    if (f.name.empty()) {
      std::string why;
      CatalogueName(f.spelled, &why);
      rep->Problem(where + ": skipped, the catalogue cannot hold the name (" + why + ")");
      continue;
    }
    if (f.size > 2147483647ull) {
      rep->Problem(where + ": skipped, larger than the catalogue's 2147483647 bytes");
      continue;
    }
    if (areas && anyInArea && UpperCase(f.dir) != UpperCase(currentDir)) {
      out += "\r\n";  // an area break
      ++area;
      seen.clear();
      anyInArea = false;
    }
    const doorfiles::Key key = doorfiles::NameKey(f.name);
    const std::string packed(key.view());
    auto dup = seen.find(packed);
    if (dup != seen.end()) {
      rep->Problem(where + ": skipped, the catalogue takes it for " + dup->second +
                   (areas ? " in the same area" : ", in the one area (give --areas)"));
      continue;
    }
    seen.emplace(packed, where);
    if (!anyInArea) {
      currentDir = f.dir;
      table->push_back(AreaRow{area, f.dir, 0});
    }
    anyInArea = true;
    ++table->back().files;
    platform::Date d = platform::HostLocalDate(f.mtime);
    if (d.year < 1980 || d.year > 2079) {
      rep->Problem(where + ": dated " + std::to_string(d.year) +
                   ", which a two-digit year cannot give; listed as 01-01-80");
      d = platform::Date{1980, 1, 1};
    }
    auto dirIt = scan.dirs.find(f.dir);
    out += EntryLines(f.name, f.size, d.year, d.month, d.day,
                      DescriptionOf(f, dirIt == scan.dirs.end() ? nullptr : &dirIt->second));
    ++*entries;
  }
  return out;
}

}  // namespace kormake
