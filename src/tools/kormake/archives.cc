#include "tools/kormake/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host.h"
#include "tools/kormake/describe.h"

namespace kormake {
namespace {

using Clock = std::chrono::steady_clock;

std::string Extension(const std::string& upperName) {
  const std::size_t dot = upperName.rfind('.');
  return dot == std::string::npos ? "" : upperName.substr(dot + 1);
}

// What libarchive reads from: a file or bytes in memory, with the bytes
// and the time it may take counted.
struct Input {
  std::FILE* file = nullptr;
  const unsigned char* data = nullptr;
  std::size_t size = 0, pos = 0;
  uint64_t readSoFar = 0;
  const ArchiveBounds* bounds = nullptr;
  Clock::time_point deadline;
  bool overBytes = false, overTime = false;
  unsigned char buffer[64 * 1024];
};

bool Exhausted(Input* in, std::size_t more) {
  if (Clock::now() > in->deadline) in->overTime = true;
  if (in->readSoFar + more > in->bounds->maxInputBytes) in->overBytes = true;
  return in->overTime || in->overBytes;
}

la_ssize_t ReadCallback(struct archive* a, void* client, const void** out) {
  Input* in = static_cast<Input*>(client);
  if (Exhausted(in, 0)) {
    archive_set_error(a, EIO, "bound reached");
    return -1;
  }
  std::size_t n = 0;
  if (in->file != nullptr) {
    n = std::fread(in->buffer, 1, sizeof in->buffer, in->file);
    if (n == 0 && std::ferror(in->file)) {
      archive_set_error(a, EIO, "read error");
      return -1;
    }
    *out = in->buffer;
  } else {
    n = std::min(sizeof in->buffer, in->size - in->pos);
    *out = in->data + in->pos;
    in->pos += n;
  }
  in->readSoFar += n;
  return static_cast<la_ssize_t>(n);
}

la_int64_t SeekCallback(struct archive*, void* client, la_int64_t offset, int whence) {
  Input* in = static_cast<Input*>(client);
  if (Exhausted(in, 0)) return ARCHIVE_FATAL;
  if (in->file != nullptr) {
    if (std::fseek(in->file, static_cast<long>(offset), whence) != 0) return ARCHIVE_FATAL;
    return std::ftell(in->file);
  }
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(in->pos)
                                                             : static_cast<int64_t>(in->size);
  int64_t to = base + offset;
  if (to < 0 || to > static_cast<int64_t>(in->size)) return ARCHIVE_FATAL;
  in->pos = static_cast<std::size_t>(to);
  return to;
}

la_int64_t SkipCallback(struct archive* a, void* client, la_int64_t request) {
  const la_int64_t now = SeekCallback(a, client, 0, SEEK_CUR);
  if (now < 0) return 0;
  const la_int64_t to = SeekCallback(a, client, request, SEEK_CUR);
  return to < 0 ? 0 : to - now;
}

// A path that would reach outside the directory it is extracted into.
bool UnsafePath(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  if (path.size() >= 2 && path[1] == ':') return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.compare(start, i - start, "..") == 0) return true;
      start = i + 1;
    }
  }
  return false;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

// Reads the current entry's data, at most limit + 1 bytes.
bool ReadEntryData(struct archive* a, uint32_t limit, std::string* text) {
  text->clear();
  char buf[4096];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<std::size_t>(n));
    if (text->size() > limit) return true;
  }
}

DizResult ReadWithLibarchive(Input* in, const ArchiveBounds& bounds) {
  DizResult result;
  in->bounds = &bounds;
  in->deadline = Clock::now() + std::chrono::milliseconds(bounds.maxMs);
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_cab(a);
  archive_read_set_read_callback(a, ReadCallback);
  archive_read_set_seek_callback(a, SeekCallback);
  archive_read_set_skip_callback(a, SkipCallback);
  archive_read_set_callback_data(a, in);
  std::string diz, sdi;
  bool haveDiz = false, haveSdi = false;
  auto refuse = [&](const std::string& why) {
    result.outcome = DizOutcome::kRefused;
    result.problem = why;
  };
  auto bound = [&]() -> bool {
    if (in->overTime) refuse("took longer than " + std::to_string(bounds.maxMs / 1000) + " s");
    else if (in->overBytes)
      refuse("needs more than " + std::to_string(bounds.maxInputBytes) + " bytes read");
    return in->overTime || in->overBytes;
  };
  if (archive_read_open1(a) != ARCHIVE_OK) {
    if (!bound()) {
      const char* e = archive_error_string(a);
      result.outcome = DizOutcome::kUnreadable;
      result.problem = std::string("not an archive libarchive reads (") + (e ? e : "?") + ")";
    }
    archive_read_free(a);
    return result;
  }
  uint32_t entries = 0;
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      if (!bound()) {
        const char* msg = archive_error_string(a);
        if (entries == 0 && archive_format(a) == 0) {
          result.outcome = DizOutcome::kUnreadable;
          result.problem = std::string("not an archive libarchive reads (") + (msg ? msg : "?") + ")";
        } else {
          refuse(std::string("damaged (") + Printable(msg ? msg : "read error") + ")");
        }
      }
      archive_read_free(a);
      return result;
    }
    if (++entries > bounds.maxEntries) {
      refuse("holds more than " + std::to_string(bounds.maxEntries) + " entries");
      archive_read_free(a);
      return result;
    }
    const char* p = archive_entry_pathname(e);
    std::string path = p ? p : "";
    if (UnsafePath(path)) {
      refuse("holds the path \"" + Printable(path) + "\", which leads outside it");
      archive_read_free(a);
      return result;
    }
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    const std::string upper = UpperCase(path);
    const bool isDiz = upper == "FILE_ID.DIZ" && !haveDiz;
    const bool isSdi = upper == "DESC.SDI" && !haveSdi;
    if ((isDiz || isSdi) && archive_entry_filetype(e) == AE_IFREG) {
      if (archive_entry_size_is_set(e) && archive_entry_size(e) > bounds.maxDizBytes) {
        refuse(upper + " of " + std::to_string(archive_entry_size(e)) + " bytes (more than " +
               std::to_string(bounds.maxDizBytes) + ")");
        archive_read_free(a);
        return result;
      }
      std::string text;
      if (!ReadEntryData(a, bounds.maxDizBytes, &text)) {
        if (!bound()) {
          const char* msg = archive_error_string(a);
          refuse(upper + " cannot be read (" + Printable(msg ? msg : "read error") + ")");
        }
        archive_read_free(a);
        return result;
      }
      if (text.size() > bounds.maxDizBytes) {
        refuse(upper + " of more than " + std::to_string(bounds.maxDizBytes) + " bytes");
        archive_read_free(a);
        return result;
      }
      (isDiz ? diz : sdi) = text;
      (isDiz ? haveDiz : haveSdi) = true;
    }
    if (bound()) {
      archive_read_free(a);
      return result;
    }
  }
  archive_read_free(a);
  if (haveDiz || haveSdi) {
    result.outcome = DizOutcome::kFound;
    result.text = haveDiz ? diz : sdi;
    result.from = haveDiz ? "FILE_ID.DIZ" : "DESC.SDI";
  }
  return result;
}

// The installed program of that name in /usr/bin or /bin, or empty.
std::string FindTool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    platform::HostFileInfo info;
    std::string path = std::string(dir) + name;
    if (platform::HostStat(path, &info, nullptr) && info.regular) return path;
  }
  return "";
}

// Reads at most limit + 1 bytes of the file.
bool ReadSmallFile(const std::string& path, uint32_t limit, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  text->assign(limit + 1, '\0');
  const std::size_t n = std::fread(&(*text)[0], 1, limit + 1, f);
  std::fclose(f);
  text->resize(n);
  return true;
}

// Runs an extractor in a private directory on a link to the archive, asking
// it for the two description names only, and reads what it left there.
DizResult ReadWithTool(const std::string& tool, const std::string& path,
                       std::vector<std::string> args, int noneCode, const ArchiveBounds& bounds) {
  DizResult result;
  const std::string dir = platform::HostMakePrivateDir("kormake");
  if (dir.empty()) {
    result.outcome = DizOutcome::kUnreadable;
    result.problem = "no private temporary directory could be made";
    return result;
  }
  const std::string link = "archive.in";
  if (!platform::HostSymlink(platform::HostAbsolutePath(path), dir + "/" + link)) {
    platform::HostRemoveTree(dir);
    result.outcome = DizOutcome::kUnreadable;
    result.problem = "no link to it could be made";
    return result;
  }
  for (std::string& a : args)
    if (a == "@") a = link;
  platform::ChildBounds cb;
  cb.wallMs = bounds.maxMs;
  cb.cpuSeconds = bounds.maxMs / 1000 + 1;
  cb.fileBytes = bounds.maxDizBytes + 1;
  int code = 0;
  const platform::ChildEnd end = platform::HostRunBounded(tool, args, dir, cb, &code);
  std::vector<std::string> names;
  platform::HostListDirectory(dir, &names, nullptr);
  std::string found, foundName;
  for (const char* want : {"FILE_ID.DIZ", "DESC.SDI"}) {
    for (const std::string& n : names)
      if (UpperCase(n) == want && foundName.empty()) {
        foundName = want;
        found = dir + "/" + n;
      }
  }
  const std::string toolName = tool.substr(tool.rfind('/') + 1);
  if (end == platform::ChildEnd::kTimedOut) {
    result.outcome = DizOutcome::kRefused;
    result.problem = toolName + " took longer than " + std::to_string(bounds.maxMs / 1000) + " s";
  } else if (end == platform::ChildEnd::kNotStarted) {
    result.outcome = DizOutcome::kUnreadable;
    result.problem = toolName + " could not be started";
  } else if (!foundName.empty()) {
    std::string text;
    platform::HostFileInfo info;
    if (!platform::HostStat(found, &info, nullptr) || !info.regular ||
        !ReadSmallFile(found, bounds.maxDizBytes, &text)) {
      result.outcome = DizOutcome::kRefused;
      result.problem = foundName + " extracted by " + toolName + " cannot be read";
    } else if (text.size() > bounds.maxDizBytes || end == platform::ChildEnd::kSignalled) {
      result.outcome = DizOutcome::kRefused;
      result.problem = foundName + " of more than " + std::to_string(bounds.maxDizBytes) + " bytes";
    } else {
      result.outcome = DizOutcome::kFound;
      result.text = text;
      result.from = foundName;
    }
  } else if (end == platform::ChildEnd::kSignalled) {
    result.outcome = DizOutcome::kRefused;
    result.problem = toolName + " ended by signal " + std::to_string(code);
  } else if (code != 0 && code != noneCode) {
    result.outcome = DizOutcome::kRefused;
    result.problem = "damaged (" + toolName + " ended with " + std::to_string(code) + ")";
  }
  platform::HostRemoveTree(dir);
  return result;
}

}  // namespace

bool IsArchiveName(const std::string& upperName) {
  const std::string ext = Extension(upperName);
  for (const char* e : {"ZIP", "LZH", "LHA", "RAR", "7Z", "CAB", "ARJ", "ARC", "PAK", "ZOO"})
    if (ext == e) return true;
  return false;
}

DizResult ReadLibarchiveDizFromMemory(const void* data, std::size_t size,
                                      const ArchiveBounds& bounds) {
  Input* in = new Input;
  in->data = static_cast<const unsigned char*>(data);
  in->size = size;
  DizResult r = ReadWithLibarchive(in, bounds);
  delete in;
  return r;
}

DizResult ReadArchiveDiz(const std::string& path, const std::string& upperName,
                         const ArchiveBounds& bounds) {
  const std::string ext = Extension(upperName);
  DizResult result;
  if (ext == "ZOO") {
    // Debian has no ZOO extractor, so none is looked for.
    result.outcome = DizOutcome::kUnreadable;
    result.problem = "a ZOO archive, which nothing here reads";
    return result;
  }
  if (ext == "ARJ" || ext == "ARC" || ext == "PAK") {
    const char* toolName = ext == "ARJ" ? "arj" : "nomarch";
    const std::string tool = FindTool(toolName);
    if (tool.empty()) {
      result.outcome = DizOutcome::kUnreadable;
      result.problem = std::string("an ") + ext + " archive, and " + toolName +
                       " is not installed (/usr/bin, /bin)";
      return result;
    }
    // Names are matched as spelled: both spellings are asked for. "e"
    // extracts without the archive's paths; arj ends with 1 when none of
    // the names is there, nomarch with 0 (and with 1 on a damaged archive).
    if (ext == "ARJ")
      return ReadWithTool(tool, path,
                          {"e", "-y", "@", "FILE_ID.DIZ", "DESC.SDI", "file_id.diz", "desc.sdi"},
                          1, bounds);
    return ReadWithTool(tool, path,
                        {"-U", "@", "FILE_ID.DIZ", "DESC.SDI", "file_id.diz", "desc.sdi"}, 0,
                        bounds);
  }
  Input* in = new Input;
  in->file = std::fopen(path.c_str(), "rb");
  if (in->file == nullptr) {
    delete in;
    result.outcome = DizOutcome::kRefused;
    result.problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return result;
  }
  result = ReadWithLibarchive(in, bounds);
  std::fclose(in->file);
  delete in;
  return result;
}

}  // namespace kormake
