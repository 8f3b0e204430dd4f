// DOS names on a case-sensitive file system: "\" and "/" separate
// directories, a drive letter is dropped, and a component whose exact
// spelling does not exist is looked up without regard to letter case.
#include "platform/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace names {
namespace {

unsigned long long g_scans = 0;

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Looks for `component` in directory `dir` ("" = current directory).
// Returns true with *found set to the existing spelling. When several
// entries match, the smallest spelling wins, so the choice does not depend
// on the directory order.
bool FindInDir(const std::string& dir, const std::string& component,
               std::string* found) {
  ++g_scans;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    if (!SameIgnoringCase(component, e->d_name)) continue;
    if (!any || std::strcmp(e->d_name, found->c_str()) < 0) *found = e->d_name;
    any = true;
  }
  closedir(d);
  return any;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// 0 = exists as a directory, 1 = missing, 2 = exists but not a directory.
int DirState(const std::string& path) {
  ++g_scans;
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return 1;
  return S_ISDIR(st.st_mode) ? 0 : 2;
}

}  // namespace

std::string HostForm(const std::string& dosName) {
  std::string s = dosName;
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    s.erase(0, 2);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

int Resolve(const std::string& dosName, std::string* path) {
  std::string host = HostForm(dosName);
  std::string dir;
  size_t i = 0;
  if (!host.empty() && host[0] == '/') {
    dir = "/";
    while (i < host.size() && host[i] == '/') ++i;
  }
  std::vector<std::string> parts;
  while (i < host.size()) {
    size_t j = host.find('/', i);
    if (j == std::string::npos) j = host.size();
    if (j > i) parts.push_back(host.substr(i, j - i));
    i = j + 1;
  }
  if (parts.empty()) {
    *path = dir.empty() ? host : dir;
    return kDosOk;
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    bool last = k + 1 == parts.size();
    std::string exact = Join(dir, part);
    std::string use = exact;
    if (part != "." && part != "..") {
      ++g_scans;
      struct stat st;
      if (lstat(exact.c_str(), &st) != 0) {
        std::string found;
        if (FindInDir(dir, part, &found)) {
          use = Join(dir, found);
        } else {
          *path = exact;
          if (last) return kDosFileNotFound;
          return kDosPathNotFound;
        }
      }
    }
    if (!last && DirState(use) != 0) {
      *path = use;
      return kDosPathNotFound;
    }
    dir = use;
  }
  *path = dir;
  return kDosOk;
}

int ResolveForNew(const std::string& dosName, std::string* path,
                  std::string* existing) {
  std::string host = HostForm(dosName);
  existing->clear();
  size_t slash = host.find_last_of('/');
  std::string dirPart, last;
  if (slash == std::string::npos) {
    last = host;
  } else {
    dirPart = host.substr(0, slash + 1);
    last = host.substr(slash + 1);
  }
  std::string dir;
  if (!dirPart.empty()) {
    int rc = Resolve(dirPart, &dir);
    if (rc != kDosOk) {
      *path = Join(dir, last);
      return kDosPathNotFound;
    }
    if (DirState(dir) != 0) {
      *path = Join(dir, last);
      return kDosPathNotFound;
    }
  }
  *path = Join(dir, last);
  if (last.empty()) return kDosOk;
  ++g_scans;
  struct stat st;
  if (lstat(path->c_str(), &st) == 0) {
    *existing = *path;
    return kDosOk;
  }
  std::string found;
  if (FindInDir(dir, last, &found)) *existing = Join(dir, found);
  return kDosOk;
}

unsigned long long ScanCalls() { return g_scans; }

}  // namespace names
}  // namespace platform
