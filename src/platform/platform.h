// The stand-in for DOS and the PC. Everything above src/platform reaches the
// operating system only through this header: files with DOS semantics and DOS
// error numbers, byte-range locks, the disk cache, text files, the clock, the
// network shell's services, the 80x25 cell screen, the keyboard as PC
// character/scan codes, the speaker, console lines, the run-time error report
// and the exit hooks.
//
// File access goes through one replaceable interface, Env (in the manner of
// LevelDB's Env), so that tests can put a fault-injecting layer in front of
// the real one (tests/support/fault_env.h) or below a disk cache of their own
// (disk_cache.h); env_wrapper.h is the base of such layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------
// DOS error numbers, as returned by every file call (0 = success): the one
// table of them; code everywhere uses these names, never the numbers.
// ---------------------------------------------------------------------------
enum DosError : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,   // bad seek origin, bad lock range
  kDosFileNotFound = 2,      // ENOENT
  kDosPathNotFound = 3,      // a directory on the way is missing; ENOTDIR
  kDosTooManyOpenFiles = 4,  // EMFILE, ENFILE
  kDosAccessDenied = 5,      // EACCES, EPERM, EROFS, EISDIR
  kDosInvalidHandle = 6,     // EBADF
  kDosInvalidAccess = 12,    // a bad access code
  kDosNotSameDevice = 17,    // rename across file systems (EXDEV)
  // The critical errors, 19 (13h) to 31 (1Fh): what a failing disk gave.
  kDosWriteProtected = 19,   // the first of them; not given by this platform
  kDosNotReady = 21,         // no medium in the drive (ENOMEDIUM)
  kDosSeekError = 25,        // seek before the start of the file
  kDosWriteFault = 29,       // the disk failed a write (EIO), also of a length
  kDosReadFault = 30,        // the disk failed a read (EIO)
  kDosGeneralFailure = 31,   // any other system error; the last critical error
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,         // a file length the disk cannot give (ENOSPC, EDQUOT, EFBIG)
  kDosFileExists = 80,       // a rename's new name is taken by another file
  kDosFailOnCritical = 83,   // "fail" answered to a critical error; not given here
};

// Access byte of DOS function 3Dh. Low bits: 0 read, 1 write, 2 read/write.
// Sharing bits: 00h compatibility mode, 40h deny none.
constexpr uint8_t kAccessRead = 0x00;
constexpr uint8_t kAccessWrite = 0x01;
constexpr uint8_t kAccessReadWrite = 0x02;
constexpr uint8_t kShareDenyNone = 0x40;
constexpr uint8_t kOpenSharedRead = 0x40;       // deny none, read only
constexpr uint8_t kOpenSharedReadWrite = 0x42;  // deny none, read/write

using Handle = int;  // DOS-style handle; -1 = none
constexpr Handle kNoHandle = -1;

// Seek origins of DOS function 42h.
enum SeekOrigin : int { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Counts of the operating-system calls made through the default Env, for
// benchmarks ("system calls per operation").
struct IoCounters {
  uint64_t opens = 0, creates = 0, closes = 0, reads = 0, writes = 0,
           commits = 0, locks = 0, unlocks = 0, deletes = 0, renames = 0,
           sizes = 0, other = 0;
  uint64_t Total() const {
    return opens + creates + closes + reads + writes + commits + locks +
           unlocks + deletes + renames + sizes + other;
  }
};

// The file interface. Names are in DOS form: "\" and "/" both separate
// directories, and an existing file whose name differs only in letter case
// is found. A handle carries a file position; Read and Write transfer at the
// position and move it (the position is kept here, so a Seek costs no system
// call and a Write after a Seek is one positioned write).
class Env {
 public:
  virtual ~Env() = default;

  // 3Ch: creates or truncates, opened read/write in compatibility mode.
  virtual int Create(const std::string& name, Handle* out) = 0;
  // 3Dh with the given access byte.
  virtual int Open(const std::string& name, uint8_t access, Handle* out) = 0;
  virtual int Close(Handle h) = 0;
  // Read/Write at the handle's position. A Read that meets a disk error
  // fails with kDosReadFault; a Read that ends short (*done < count) with
  // result 0 has met the end of the file. A Write that meets a disk error or
  // a full disk ends short with result 0, as DOS did.
  // A Write of 0 bytes sets the file length to the current position; when
  // the length cannot be set it fails with kDosDiskFull or kDosWriteFault.
  virtual int Read(Handle h, void* buf, uint32_t count, uint32_t* done) = 0;
  virtual int Write(Handle h, const void* buf, uint32_t count,
                    uint32_t* done) = 0;
  virtual int Seek(Handle h, int64_t offset, SeekOrigin origin,
                   int64_t* newpos) = 0;
  virtual int FileSize(Handle h, int64_t* size) = 0;  // position unchanged
  virtual int Commit(Handle h) = 0;                   // 68h: fsync
  virtual int Duplicate(Handle h, Handle* out) = 0;   // 45h
  virtual int Delete(const std::string& name) = 0;
  // 56h: gives a file a new name, in its directory or another one on the
  // same disk. It never replaces a file: when the new name is taken (in any
  // letter case, by another file) it fails with 80 and changes nothing;
  // renaming a file to another spelling of its own name is allowed. Before
  // it returns, the directories of both names are synced, so that the
  // rename survives a power loss (Linux keeps a rename through one only
  // then); a sync that fails is reported (kDosWriteFault), the rename made.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // The two halves of Rename, for a layer in front of the real Env (the
  // fault layer counts and cuts them apart): the rename alone, and the sync
  // of the directory that holds the file `name`.
  virtual int RenameUnsynced(const std::string& from, const std::string& to) {
    return Rename(from, to);
  }
  virtual int SyncDirectory(const std::string& name) {
    (void)name;
    return kDosOk;
  }
  // 5Ch: lock/unlock a byte range. A conflict with a lock held through any
  // other open (also in this process) fails at once with 33; so does a range
  // overlapping one locked through the same open, and an Unlock of a range
  // that was not locked exactly so (as under DOS).
  virtual int Lock(Handle h, int64_t start, int64_t length) = 0;
  virtual int Unlock(Handle h, int64_t start, int64_t length) = 0;
  // Reserves disk space for the bytes from start to start + length without
  // changing the file's length (fallocate with keep-size), so that a later
  // write there cannot meet a full disk. kDosDiskFull when the disk has no
  // room; kDosInvalidFunction where the file system cannot reserve. The
  // real Env gives back what is still reserved beyond the file's end when
  // the last handle of the open is closed.
  virtual int Reserve(Handle h, int64_t start, int64_t length) {
    (void)h, (void)start, (void)length;
    return kDosInvalidFunction;
  }
  // A file opened deny-none is shared with other programs and never cached.
  // While a program holds a lock that keeps every other one out of it (the
  // Fileblock lock of a networked catalogue), a layer with a disk cache may
  // cache it all the same (on); told off, it writes back and forgets what it
  // holds of it, so that the next reader finds everything in the file.
  // Returns 0, or the DOS error of a write-back that failed.
  virtual int CacheWhileLocked(Handle h, bool on) {
    (void)h, (void)on;
    return kDosOk;
  }

  // An ordered write-back: the bytes [start, start + length) of the file,
  // as they are now, reach the system before any change made later (to any
  // file), so that a process killed at any moment never leaves a later
  // change without them (a power loss may still reorder what the disk
  // writes). No sync. The disk cache keeps them, and writes them out ahead
  // of the changes that came after them. The real Env holds nothing back; a
  // forwarding layer passes it on.
  virtual int WriteBack(Handle h, int64_t start, uint32_t length) {
    (void)h, (void)start, (void)length;
    return kDosOk;
  }

  // Starts the disk writing the file's changes, without waiting for it: a
  // Commit soon after has less left to wait for. It promises nothing (a
  // power loss may keep any part of it). A layer in front of the system
  // first hands it what it holds, as a Commit would (the disk cache: of
  // every file, in its order). Failures are left to the Commit.
  virtual void StartWriteOut(Handle h) { (void)h; }

  virtual IoCounters& Counters() = 0;
};

// The Env in use; starts as the disk cache in front of the real one
// (PosixEnv), or as the real one alone when the cache is off (SetDiskCache).
// DefaultEnv is the real one. SetEnv returns the previous one; nullptr puts
// the starting one back. Tests install a FaultEnv in front of the Env in use.
Env* CurrentEnv();
Env* DefaultEnv();
Env* SetEnv(Env* env);

// Maps a Linux errno to its DOS error number (one table).
int DosErrorFromErrno(int err);

// ---------------------------------------------------------------------------
// The disk cache. DOS machines ran with a write-behind disk cache, and this
// one stands in for it: files opened in compatibility mode (Create, and Open
// without the deny-none bit: no other open of the file can exist meanwhile)
// are read and written through a bounded cache of blocks in memory, least
// recently used first out. A block is written back when it is evicted, when
// its file's changed blocks reach 1 MB (every file's changes then), at
// every Commit (every file's changes, then the file is synced), at Close
// (that file's changes), and before any call that needs the file's true
// length or content (FileSize, a seek to the end, a write of 0 bytes,
// Duplicate) or changes names (Create, Rename, Delete: every file's
// changes). Deny-none opens never go through it. A write that lengthens a
// file first reserves the space (Reserve), so that a full disk shows at that
// write. When a write-back fails, the next call on that file and every later
// one fails with kDosWriteFault, and nothing more of that file is written;
// its Close reports it too. Every 1 MB written back to a file starts the disk
// writing it (StartWriteOut of the Env below), so that the Commit at the end
// of a long run waits only for what the disk has not caught up with.
// ---------------------------------------------------------------------------
constexpr uint32_t kDiskCacheBlockSize = 16384;
constexpr uint32_t kDiskCacheBlocks = 256;                 // 4 MB in all
constexpr uint32_t kDiskCacheDirtyLimit = 1024 * 1024;     // per file
constexpr uint32_t kDiskCacheWriteOutStep = 1024 * 1024;   // per file
// Whether CurrentEnv starts with the cache in front of the real Env (the
// default) or without it. Switching writes back everything first; it takes
// effect where the Env in use is the default one.
void SetDiskCache(bool on);
bool DiskCacheOn();
// Every changed block of every cached file is written to its file (no sync).
// Returns 0 or the DOS error of the first write-back that failed.
int DiskCacheWriteBackAll();
// Writes back every changed block, then forgets every block and takes each
// file's length from the file again: what is read next comes from the
// files (for tests that change a file behind the program's back).
void DiskCacheForget();
// Written back at the end of every stored entry as well (measured by the
// benchmark; off by default).
void SetDiskCacheWriteBackAtEntry(bool on);
// Called by the import at the end of every stored entry.
void DiskCacheEntryEnd();
// From DiskCacheChangeAhead(true) to DiskCacheChangeAhead(false) the
// program makes a change that a console line shown meanwhile already
// reports (an entry's update, whose status line comes first): such lines
// wait as if the cache held changes, and go out only once everything the
// change wrote has been written back.
void DiskCacheChangeAhead(bool on);
struct DiskCacheStats {
  uint64_t hits = 0, misses = 0, evictions = 0, writeBacks = 0,
           blocksWritten = 0, reservations = 0, failures = 0,
           orderedWriteBacks = 0;  // WriteBack calls of the engine on a cached file
};
DiskCacheStats GetDiskCacheStats();  // of the default cache

// ---------------------------------------------------------------------------
// Text files, read the way the DOS run-time library read them: a line ends
// at CR LF, a lone LF or a lone CR; a Ctrl-Z byte ends the file; a line
// longer than 255 characters is cut and the rest of it skipped.
// ---------------------------------------------------------------------------
struct TextFile {
  Handle handle = kNoHandle;
  std::string name;
  std::vector<unsigned char> buffer;  // the file read in pieces of this size (TextOpen)
  uint32_t fill = 0, pos = 0;
  bool eof = false;       // no more lines
  bool ctrlz = false;     // a Ctrl-Z was met
  bool pendingCr = false;  // last byte seen was CR (an LF right after it belongs to it)
  bool end = false;        // the end of the file's bytes was reached
};
// Opens for reading with the given access byte (normally kOpenSharedRead).
// Returns a DOS error number.
int TextOpen(TextFile* f, const std::string& name,
             uint8_t access = kOpenSharedRead);
// Reads the next line into *line (without its end). Sets *got to false at the
// end of the file. Returns a DOS error number (a failing read gives its error).
int TextReadLine(TextFile* f, std::string* line, bool* got);
// The same line as a view: into the file's buffer when the line ends inside
// it, otherwise into *scratch. Valid until the next read of f or of scratch.
int TextReadLineView(TextFile* f, std::string* scratch, std::string_view* line, bool* got);
bool TextEof(TextFile* f);  // true when no further line can be read
int TextClose(TextFile* f);

// ---------------------------------------------------------------------------
// Clock. All waits of the program run on this clock; tests install a manual
// clock (tests/support/manual_clock.h) and advance it by hand (including
// across midnight).
// ---------------------------------------------------------------------------
struct Date {
  int year, month, day;
};
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int32_t TimeOfDayMs() = 0;  // milliseconds since midnight
  virtual Date Today() = 0;
  virtual void SleepMs(uint32_t ms) = 0;  // a real clock sleeps; a manual one advances
};
Clock* CurrentClock();
Clock* SetClock(Clock* clock);  // returns the previous one

int32_t TimeOfDayMs();
// BIOS-style tick counter: about 18.2 per second, 1,573,040 a day, 0 at midnight.
uint32_t Ticks();
Date Today();
// Waits n milliseconds on the current clock, sleeping rather than spinning.
// A pending signal ends the program from inside the wait (see SafePoint).
void DelayMs(uint32_t ms);

// ---------------------------------------------------------------------------
// Network services. Network mode 1 asks the NetWare shell for this
// workstation's connection number and for the file server's number of
// connections. Linux has no NetWare shell; the shell here stands in for it:
// its connection number is the station number the program declared
// (DeclareStation; 0, as without a shell, when none was declared), and the
// file server's connection count cannot be asked. Tests install shells of
// their own.
// ---------------------------------------------------------------------------
class NetShell {
 public:
  virtual ~NetShell() = default;
  // This workstation's connection number; 0 when there is no shell.
  virtual int ConnectionNumber() = 0;
  // The file server's maximum number of connections; false when it cannot
  // be asked.
  virtual bool MaxConnections(int* count) = 0;
};
NetShell* CurrentNetShell();
// nullptr puts the stand-in back; returns the previous shell.
NetShell* SetNetShell(NetShell* shell);
// The station number the program runs as (before the engine starts).
void DeclareStation(int number);
int DeclaredStation();

// Gives the processor to any other process that is ready to run: a retry
// loop that met a lock held by another process calls it before trying again.
void YieldProcessor();

// ---------------------------------------------------------------------------
// Program end: exit hooks, the run-time error report, signals.
// ---------------------------------------------------------------------------
using ExitHook = void (*)();
// Hooks run in reverse order of registration at every end of the program.
void AddExitHook(ExitHook hook);
// Runs the exit hooks (once) and ends the process with the code.
[[noreturn]] void Exit(int code);
// While the exit hooks run: the code the program ends with; -1 before.
int ExitingCode();
// Writes "Runtime error <code> at <where>." as a console line, runs the exit
// hooks and ends with <code> as exit code. The code is a DOS error number,
// or one of the run-time library's own numbers for the program's record
// files:
constexpr int kRuntimeReadPastEnd = 100;  // a record read past the end of its file
constexpr int kRuntimeShortWrite = 101;   // a record write that ended short (disk full)
[[noreturn]] void RuntimeError(int code, const char* where);
// Installs the handlers of SIGINT, SIGTERM and SIGHUP (which only note the
// signal) and ignores SIGPIPE.
void InstallSignalHandlers();
int PendingSignal();  // 0 when none
// Called at safe points: with a signal pending, runs the exit hooks and ends
// with 128 + the signal number.
void SafePoint();

// ---------------------------------------------------------------------------
// Console lines on standard output; texts are CP437 and shown as UTF-8. A
// console write ends the full screen first. When standard output is not a
// terminal, lines wait while the disk cache holds changes and go out once
// everything is written back (before every wait, at the end and before a
// fork too).
// ---------------------------------------------------------------------------
void ConsoleWrite(std::string_view cp437);
void ConsoleLine(std::string_view cp437);  // text + line break
bool ConsoleIsTerminal();
std::string Cp437ToUtf8(std::string_view cp437);
char32_t Cp437ToUnicode(uint8_t c);
// The glyphs of bytes 80h-FFh in the code page iconv knows as name (CP437,
// CP850, CP866, CP1251, ISO-8859-1, ...): one per byte, U+FFFD for a byte
// the code page leaves undefined or gives as a control character. False
// when iconv does not know the name.
bool CodePageHighGlyphs(const std::string& name, char32_t out[128]);
// Later console writes show bytes 80h-FFh as these 128 glyphs (copied);
// nullptr gives back the CP437 glyphs. Bytes below 80h are never affected.
void SetConsoleHighGlyphs(const char32_t* glyphs);

// ---------------------------------------------------------------------------
// The 80x25 screen: a cell buffer (CP437 character, attribute), the video
// mode, the cursor shape and position. Nothing reaches the terminal until
// ScreenUpdate, which sends only the cells changed since the last update.
// ---------------------------------------------------------------------------
constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};
Cell& ScreenCell(int row, int col);  // row 1..25, col 1..80
void ScreenPut(int row, int col, uint8_t ch, uint8_t attr);
bool ScreenIsMonochrome();  // the recorded video mode is 7
void SetScreenMonochrome(bool mono);
struct CursorState {
  int row = 1, col = 1;         // 1-based
  uint8_t startLine = 6, endLine = 7;  // scan lines; start bit 5 set = hidden
};
CursorState& Cursor();
// How the cell buffer reaches the terminal:
//  kScreenNone: nowhere (no terminal, or tests);
//  kScreenInline: only the changed cells, as positioned writes on the
//    controlling terminal, without clearing or scrolling it (KORBILD status);
//  kScreenFull: full-screen through ncursesw (the CONFIG screens).
enum ScreenOutput { kScreenNone, kScreenInline, kScreenFull };
void SetScreenOutput(ScreenOutput mode);
ScreenOutput GetScreenOutput();
void ScreenUpdate();
// Whether the full screen can run here: empty when it can, else one line
// that says what is needed and what was found (standard input or /dev/tty
// not a terminal, TERM unset or unknown to terminfo, a terminal that cannot
// place the cursor, a terminal smaller than 80x25).
std::string FullScreenProblem();
// The cursor row of the console (for texts written "at the cursor's row").
int ConsoleCursorRow();

// ---------------------------------------------------------------------------
// Keyboard as PC codes: a plain key has its character code and scan code; an
// extended key has character 0 and its scan code.
// ---------------------------------------------------------------------------
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
};
// Every key wait first shows the screen (ScreenUpdate) in full-screen mode.
Key ReadKey();      // waits for a key
bool KeyPressed();  // a key is waiting
// Waits up to ms milliseconds for a key, without taking it: true when one is
// waiting. On the terminal it blocks until a key comes or the time is up;
// without one the time passes on the clock (a test's manual clock advances).
bool WaitForKey(uint32_t ms);
// Tests feed keys here; they are read before the terminal.
void PushKey(Key k);
// Tests: when no pushed key is waiting and there is no terminal to read,
// ReadKey takes its key from this function (which may look at the screen
// as it stands at that wait); nullptr: ReadKey answers Esc.
using KeySource = Key (*)();
void SetKeySource(KeySource source);

// The speaker.
void Beep(uint32_t frequencyHz, uint32_t ms);

}  // namespace platform
