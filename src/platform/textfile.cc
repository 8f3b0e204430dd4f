// Text files read line by line, as the DOS run-time library read them: a
// line ends at CR LF, a lone LF or a lone CR; a Ctrl-Z byte ends the file; a
// line longer than 255 characters is cut and the rest of it skipped; a last
// line without a line end is still a line, and an empty file has no lines.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"

namespace platform {
namespace {

constexpr size_t kMaxLine = 255;
// The file is read in large pieces: a listing of a million entries takes a
// few hundred reads, not tens of thousands.
constexpr size_t kPiece = 256 * 1024;
// Bytes behind a piece that the scan for line ends may load (and ignore), so
// that it reads whole 16-byte blocks up to the end of what was read.
constexpr size_t kScanSlack = 16;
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
    if (f->buffer.size() != kPiece + kScanSlack) f->buffer.resize(kPiece + kScanSlack);
    int rc = CurrentEnv()->Read(f->handle, f->buffer.data(), static_cast<uint32_t>(kPiece), &done);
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

// The first LF, CR or Ctrl-Z in [from, stop), or stop: one pass over the
// bytes. The buffer holds kScanSlack bytes past stop, which may be loaded.
const unsigned char* FindLineStop(const unsigned char* from, const unsigned char* stop) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i ctrlZ = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  for (const unsigned char* p = from; p < stop; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
                                      _mm_cmpeq_epi8(bytes, ctrlZ));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) {
      const unsigned char* hit = p + __builtin_ctz(mask);
      return hit < stop ? hit : stop;
    }
  }
  return stop;
#else
  for (const unsigned char* p = from; p < stop; ++p)
    if (*p == '\n' || *p == '\r' || *p == kCtrlZ) return p;
  return stop;
#endif
}

// Consumes the line end at p (LF or CR, before stop, the end of what the
// buffer holds). The LF of a CR LF is taken at once when it is at hand; a CR
// that ends the buffer leaves the question to the next read.
void TakeLineEnd(TextFile* f, const unsigned char* p, const unsigned char* stop) {
  ++f->pos;
  if (*p != '\r') return;
  if (p + 1 < stop) {
    if (p[1] == '\n') ++f->pos;
  } else {
    f->pendingCr = true;
  }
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
    const unsigned char* p = FindLineStop(from, stop);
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
    TakeLineEnd(f, p, stop);
    *got = true;
    return kDosOk;
  }
}

int TextReadLineView(TextFile* f, std::string* scratch, std::string_view* line, bool* got) {
  // A line that ends inside the buffer is not copied.
  if (!f->eof && f->handle != kNoHandle && !f->pendingCr && f->pos < f->fill) {
    const unsigned char* from = f->buffer.data() + f->pos;
    const unsigned char* stop = f->buffer.data() + f->fill;
    const unsigned char* p = FindLineStop(from, stop);
    if (p < stop && *p != kCtrlZ) {
      const size_t run = static_cast<size_t>(p - from);
      *line = std::string_view(reinterpret_cast<const char*>(from), run < kMaxLine ? run : kMaxLine);
      f->pos += static_cast<uint32_t>(run);
      TakeLineEnd(f, p, stop);
      *got = true;
      return kDosOk;
    }
  }
  const int rc = TextReadLine(f, scratch, got);
  *line = *scratch;
  return rc;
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
