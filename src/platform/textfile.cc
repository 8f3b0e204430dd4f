// Text files read line by line, as the DOS run-time library read them: a
// line ends at CR LF, a lone LF or a lone CR; a Ctrl-Z byte ends the file; a
// line longer than 255 characters is cut and the rest of it skipped; a last
// line without a line end is still a line, and an empty file has no lines.
#include <cstring>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr size_t kMaxLine = 255;
// The file is read in large pieces: a listing of a million entries takes a
// few hundred reads, not tens of thousands.
constexpr size_t kPiece = 256 * 1024;
constexpr int kEnd = -1;
constexpr int kCtrlZ = 0x1A;

// The next byte without consuming it (kEnd at the end of the file).
int Peek(TextFile* f, int* c) {
  if (f->pos >= f->fill) {
    if (f->end) {
      *c = kEnd;
      return kDosOk;
    }
    uint32_t done = 0;
    if (f->buffer.size() != kPiece) f->buffer.resize(kPiece);
    int rc = CurrentEnv()->Read(f->handle, f->buffer.data(),
                                static_cast<uint32_t>(f->buffer.size()), &done);
    if (rc != kDosOk) return rc;
    f->pos = 0;
    f->fill = done;
    if (done == 0) {
      f->end = true;
      *c = kEnd;
      return kDosOk;
    }
  }
  *c = f->buffer[f->pos];
  return kDosOk;
}

// The first byte c in [from, stop), or stop.
const unsigned char* Find(const unsigned char* from, const unsigned char* stop, int c) {
  const void* hit = std::memchr(from, c, static_cast<size_t>(stop - from));
  return hit ? static_cast<const unsigned char*>(hit) : stop;
}

// Consumes the LF that belongs to a CR ending the previous line.
int SkipPendingLf(TextFile* f) {
  if (!f->pendingCr) return kDosOk;
  int c;
  int rc = Peek(f, &c);
  if (rc != kDosOk) return rc;
  f->pendingCr = false;
  if (c == '\n') ++f->pos;
  return kDosOk;
}

}  // namespace

int TextOpen(TextFile* f, const std::string& name, uint8_t access) {
  f->name = name;
  f->fill = f->pos = 0;
  f->eof = f->ctrlz = f->pendingCr = f->end = false;
  f->handle = kNoHandle;
  int rc = CurrentEnv()->Open(name, access, &f->handle);
  if (rc != kDosOk) {
    f->handle = kNoHandle;
    f->eof = true;
  }
  return rc;
}

int TextReadLine(TextFile* f, std::string* line, bool* got) {
  line->clear();
  *got = false;
  if (f->eof || f->handle == kNoHandle) return kDosOk;
  int rc = SkipPendingLf(f);
  if (rc != kDosOk) return rc;
  bool started = false;
  for (;;) {
    int c;
    rc = Peek(f, &c);  // refills the buffer when it is used up
    if (rc != kDosOk) return rc;
    if (c == kEnd) {
      f->eof = true;
      *got = started;
      return kDosOk;
    }
    // The run of ordinary bytes up to the next line end or Ctrl-Z in the
    // buffer is taken in one piece.
    const unsigned char* from = f->buffer.data() + f->pos;
    const unsigned char* stop = f->buffer.data() + f->fill;
    const unsigned char* p = Find(from, stop, '\n');
    p = Find(from, p, '\r');
    p = Find(from, p, kCtrlZ);
    size_t run = static_cast<size_t>(p - from);
    if (run > 0) {
      started = true;
      size_t room = line->size() < kMaxLine ? kMaxLine - line->size() : 0;
      line->append(reinterpret_cast<const char*>(from), run < room ? run : room);
      f->pos += static_cast<uint32_t>(run);
    }
    if (p == stop) continue;
    if (*p == kCtrlZ) {  // the end of the text; the byte stays unread
      f->eof = true;
      f->ctrlz = true;
      *got = started;
      return kDosOk;
    }
    ++f->pos;
    f->pendingCr = *p == '\r';
    *got = true;
    return kDosOk;
  }
}

bool TextEof(TextFile* f) {
  if (f->eof || f->handle == kNoHandle) return true;
  // A failing read is not the end: the next TextReadLine reports it.
  if (SkipPendingLf(f) != kDosOk) return false;
  int c;
  if (Peek(f, &c) != kDosOk) return false;
  return c == kEnd || c == kCtrlZ;
}

int TextClose(TextFile* f) {
  int rc = kDosOk;
  if (f->handle != kNoHandle) rc = CurrentEnv()->Close(f->handle);
  f->handle = kNoHandle;
  f->eof = true;
  return rc;
}

}  // namespace platform
