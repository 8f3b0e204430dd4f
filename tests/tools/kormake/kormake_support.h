// Trees, archives and images for the kormake tests, made with libarchive's
// writer (and arj, for an ARJ archive) in temporary directories.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/files.h"

namespace kormake_test {

// 14 March 1994, noon UTC: the same date in every time zone a test runs in.
constexpr time_t kDate = 763646400;

struct Member {
  std::string name;
  std::string data;
};

inline void Touch(const std::string& path, time_t t = kDate) {
  struct utimbuf u = {t, t};
  utime(path.c_str(), &u);
}

inline void WriteFile(const std::string& path, const std::string& data) {
  test_support::WriteFileBytes(path, data);
  Touch(path);
}

// An archive in libarchive's format (ARCHIVE_FORMAT_ZIP, ARCHIVE_FORMAT_7ZIP).
inline bool WriteArchive(const std::string& path, int format, const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  archive_write_set_format(a, format);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Member& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    archive_entry_set_mtime(e, kDate, 0);
    ok = ok && archive_write_header(a, e) == ARCHIVE_OK;
    ok = ok && archive_write_data(a, m.data.data(), m.data.size()) ==
                   static_cast<la_ssize_t>(m.data.size());
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  Touch(path);
  return ok;
}

// A stored-method ARC archive (as nomarch reads it).
inline std::string ArcArchive(const std::vector<Member>& members) {
  auto crc16 = [](const std::string& d) {
    unsigned crc = 0;
    for (unsigned char b : d) {
      crc ^= b;
      for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
  };
  auto le = [](unsigned v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string out;
  for (const Member& m : members) {
    std::string name = m.name;
    name.resize(13, '\0');
    out += std::string("\x1a\x02", 2) + name + le(static_cast<unsigned>(m.data.size()), 4) +
           le(0x2821, 2) + le(0, 2) + le(crc16(m.data), 2) +
           le(static_cast<unsigned>(m.data.size()), 4) + m.data;
  }
  return out + std::string("\x1a\x00", 2);
}

// Every directory and file under root, as libarchive pathnames, into an
// ISO 9660 image written with the options (e.g. "iso-level=2").
inline void AddTree(struct archive* a, const std::string& root, const std::string& rel) {
  std::vector<std::string> names;
  const std::string here = rel.empty() ? root : root + "/" + rel;
  if (DIR* d = opendir(here.c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.')) names.push_back(e->d_name);
    closedir(d);
  }
  for (const std::string& n : names) {
    const std::string path = here + "/" + n, name = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_mtime(e, st.st_mtime, 0);
    if (S_ISDIR(st.st_mode)) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
      archive_write_header(a, e);
      archive_entry_free(e);
      AddTree(a, root, name);
      continue;
    }
    const std::string data = test_support::ReadFileBytes(path);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
}

inline bool WriteImage(const std::string& image, const std::string& root, const std::string& options) {
  struct archive* a = archive_write_new();
  archive_write_set_format_iso9660(a);
  bool ok = archive_write_set_options(a, options.c_str()) == ARCHIVE_OK;
  if (!ok) std::fprintf(stderr, "%s\n", archive_error_string(a));
  ok = ok && archive_write_open_filename(a, image.c_str()) == ARCHIVE_OK;
  if (ok) AddTree(a, root, "");
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

inline std::string Kormake() { return LISTMILL_BINARY_DIR "/kormake"; }

}  // namespace kormake_test
