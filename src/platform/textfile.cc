// Text files read line by line, as the DOS run-time library read them: a
// line ends at CR LF, a lone LF or a lone CR; a Ctrl-Z byte ends the file; a
// line longer than 255 characters is cut and the rest of it skipped; a last
// line without a line end is still a line, and an empty file has no lines.
#include "platform/platform.h"

namespace platform {
namespace {

constexpr size_t kMaxLine = 255;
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
    int rc = CurrentEnv()->Read(f->handle, f->buffer, sizeof f->buffer, &done);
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
    rc = Peek(f, &c);
    if (rc != kDosOk) return rc;
    if (c == kEnd || c == kCtrlZ) {
      f->eof = true;
      if (c == kCtrlZ) f->ctrlz = true;
      *got = started;
      return kDosOk;
    }
    ++f->pos;
    if (c == '\r' || c == '\n') {
      f->pendingCr = c == '\r';
      *got = true;
      return kDosOk;
    }
    started = true;
    if (line->size() < kMaxLine) line->push_back(static_cast<char>(c));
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
