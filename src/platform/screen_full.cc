// The full-screen terminal of the program's screens: output through
// ncursesw on the controlling terminal, keys read as raw bytes from it and
// decoded by the keyboard's translation table.
//
// Curses is started when the screen is first updated in full-screen mode,
// and ended by an exit hook (or when the program leaves full-screen mode),
// so every end of the program gives the terminal back as it was: a regular
// end, a run-time error (the console report ends the full screen first),
// SIGINT, SIGTERM and SIGHUP (at the next safe point), and the signals that
// end a program at once (SIGQUIT, SIGABRT, SIGSEGV, ...), whose handler puts
// the terminal modes back and leaves the alternate screen before the signal
// takes its course.
//
// The 80x25 cells are drawn at the top left of a larger terminal. When the
// terminal is made smaller than 80x25, a short notice replaces the screen
// (and keys are dropped) until it is big enough again; every resize repaints
// all cells. Waits for keys block in poll() on the terminal and on the
// signal pipe: the program never spins.
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/console_internal.h"
#include "platform/screen_internal.h"

namespace platform {
namespace screen_internal {
namespace {

// Cursor shapes, and their numbers for the cursor-style capability (Ss,
// DECSCUSR): blinking, as the PC's cursor blinks.
enum Shape { kShapeUnknown = -1, kShapeHidden = 0, kShapeUnderline = 3, kShapeBlock = 1, kShapeBar = 5 };

SCREEN* g_screen = nullptr;
FILE* g_tty = nullptr;
int g_fd = -1;
bool g_utf8 = true;
int g_pairMode = 0;  // 16: a pair per PC colour; 8: a pair per base colour; 0: none
bool g_hookAdded = false;
struct termios g_shellModes;
bool g_haveShellModes = false;
std::string g_restore;  // bytes that give the terminal back, for the crash handler
// Sent after the end of the full screen on a terminal without an alternate
// screen (the Linux console): the screen cleared in the plain colours, the
// cursor at the top, as a terminal that has one shows the screen from
// before. Empty where there is an alternate screen.
std::string g_leave;
const char* g_setStyle = nullptr;    // Ss
const char* g_resetStyle = nullptr;  // Se
int g_styleSent = kShapeUnknown;
bool g_small = false;
int g_rows = 0, g_cols = 0;
volatile sig_atomic_t g_resized = 0;
KeyBytes g_in;  // bytes read from the terminal that are no whole key yet
std::deque<Key> g_keys;

struct sigaction g_oldWinch;
constexpr int kCrashSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kCrashCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction g_oldCrash[kCrashCount];

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void StopHook() { FullStop(); }

std::string* g_capOut = nullptr;
int PutToString(int c) {
  g_capOut->push_back(static_cast<char>(c));
  return c;
}
void AppendCap(std::string* out, const char* s) {
  if (!s) return;
  g_capOut = out;
  tputs(s, 1, PutToString);
  g_capOut = nullptr;
}

void SendToTerminal(const std::string& bytes) {
  if (!g_tty || bytes.empty()) return;
  std::fflush(g_tty);
  WriteAll(g_fd, bytes.data(), bytes.size());
}

extern "C" void NoteResize(int) {
  int savedErrno = errno;
  g_resized = 1;
  WakeFromSignal();
  errno = savedErrno;
}

extern "C" void RestoreOnCrash(int sig, siginfo_t* info, void*) {
  if (g_fd >= 0) {
    if (g_haveShellModes) tcsetattr(g_fd, TCSANOW, &g_shellModes);
    ssize_t n = ::write(g_fd, g_restore.data(), g_restore.size());
    (void)n;
  }
  for (int i = 0; i < kCrashCount; ++i)
    if (kCrashSignals[i] == sig) sigaction(sig, &g_oldCrash[i], nullptr);
  // A fault runs its instruction again on return and then meets the handler
  // that was there before; a signal sent by someone is raised again.
  bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info &&
               info->si_code > 0;
  if (!fault) raise(sig);
}

void InstallHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = NoteResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGWINCH, &sa, &g_oldWinch);
  struct sigaction crash = {};
  crash.sa_sigaction = RestoreOnCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_SIGINFO;
  for (int i = 0; i < kCrashCount; ++i) sigaction(kCrashSignals[i], &crash, &g_oldCrash[i]);
}

void RemoveHandlers() {
  sigaction(SIGWINCH, &g_oldWinch, nullptr);
  for (int i = 0; i < kCrashCount; ++i) sigaction(kCrashSignals[i], &g_oldCrash[i], nullptr);
}

// Colour pairs. With 16 colours or more every PC foreground (0-15) on every
// background (0-7) has a pair of its own. With 8 the 64 base combinations
// need all pairs, 0 included, which curses keeps for the terminal's default
// colours: black on black (needed for the shadows) takes pair 45, and the
// combination of pair 45, magenta on magenta, which no screen uses, is left
// to the default colours.
constexpr int kSpareCombination = 5 * 8 + 5;

int PairOf(const TermAttr& t) {
  if (t.fg < 0 || t.bg < 0) return 0;
  if (g_pairMode == 16) return 1 + t.bg * 16 + t.fg;
  if (g_pairMode == 8) {
    int i = t.bg * 8 + (t.fg & 7);
    if (i == 0) return kSpareCombination;
    if (i == kSpareCombination) return 0;
    return i;
  }
  return 0;
}

void SetUpColours() {
  g_pairMode = 0;
  if (!has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS > 128) {
    g_pairMode = 16;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(fg),
                  static_cast<short>(bg));
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    g_pairMode = 8;
    for (int i = 1; i < 64; ++i) {
      int combo = i == kSpareCombination ? 0 : i;
      init_pair(static_cast<short>(i), static_cast<short>(combo % 8),
                static_cast<short>(combo / 8));
    }
  }
}

int MapperColours() { return g_pairMode; }

attr_t CursesAttr(const TermAttr& t) {
  attr_t a = A_NORMAL;
  if (t.bold) a |= A_BOLD;
  if (t.blink) a |= A_BLINK;
  if (t.reverse) a |= A_REVERSE;
  if (t.underline) a |= A_UNDERLINE;
  return a;
}

void DrawCell(int index, const Cell& cell) {
  TermAttr t = MapAttribute(cell.attr, MapperColours(), ScreenIsMonochrome());
  attr_t a = CursesAttr(t);
  int pair = PairOf(t);
  int y = index / kScreenCols, x = index % kScreenCols;
  if (g_utf8) {
    wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), 0};
    cchar_t cc;
    setcchar(&cc, wc, a, static_cast<short>(pair), nullptr);
    mvadd_wch(y, x, &cc);
    return;
  }
  char letter = AcsLetter(cell.ch);
  chtype ch = letter ? NCURSES_ACS(letter)
                     : static_cast<chtype>(static_cast<unsigned char>(AsciiStandIn(cell.ch)));
  mvaddch(y, x, ch | a | static_cast<attr_t>(COLOR_PAIR(pair)));
}

Shape ShapeOf(const CursorState& c) {
  if (c.startLine & 0x20) return kShapeHidden;
  if (c.startLine == 0) return kShapeBlock;
  if (c.startLine == 4 && c.endLine == 7) return kShapeBar;  // the insert cursor
  return kShapeUnderline;
}

void ReadSize() {
  struct winsize ws;
  if (ioctl(g_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    g_rows = ws.ws_row;
    g_cols = ws.ws_col;
  } else {
    g_rows = LINES;
    g_cols = COLS;
  }
  g_small = g_rows < kScreenRows || g_cols < kScreenCols;
}

void ShowSmallNotice() {
  std::string text = "LISTMILL needs a terminal of 80 x 25 or more; this one is now " +
                     std::to_string(g_cols) + " x " + std::to_string(g_rows) + ".";
  erase();
  curs_set(0);
  mvaddnstr(0, 0, text.c_str(), g_cols);
  refresh();
}

void HandleResize() {
  if (!g_resized) return;
  g_resized = 0;
  ReadSize();
  resize_term(g_rows, g_cols);
  if (g_small) {
    ShowSmallNotice();
    return;
  }
  erase();
  clearok(curscr, TRUE);
  RepaintAll();
  ScreenUpdate();
}

// The terminal went away (hang-up): the program ends as on SIGHUP.
[[noreturn]] void TerminalGone() { Exit(128 + SIGHUP); }

// The keys whole by now (those that come while the terminal is too small
// are dropped).
void DecodeInput() {
  const int64_t now = NowMs();
  Key k;
  while (TakeKey(&g_in, g_utf8, now, &k))
    if (!g_small) g_keys.push_back(k);
}

// Reads and decodes what the terminal sends until a key is waiting (true) or
// waitMs have passed (false; -1 waits for ever).
bool Pump(int waitMs) {
  const int64_t deadline = waitMs < 0 ? -1 : NowMs() + waitMs;
  bool timedOut = false;
  for (;;) {
    DecodeInput();
    if (!g_keys.empty()) return true;
    if (timedOut) return false;
    int64_t now = NowMs();
    int64_t timeout = deadline < 0 ? -1 : (deadline > now ? deadline - now : 0);
    // Bytes that may be the start of a key wait for the rest, but not longer
    // than kEscWaitMs after the last of them.
    int64_t esc = KeyBytesWaitMs(g_in, now);
    if (esc >= 0 && (timeout < 0 || esc < timeout)) timeout = esc;
    struct pollfd fds[2] = {{g_fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    int r = poll(fds, 2, static_cast<int>(timeout));
    if (r < 0 && errno != EINTR) TerminalGone();
    if (r > 0 && (fds[1].revents & POLLIN)) DrainWake();
    SafePoint();  // a signal ends the program here, the exit hooks restoring the terminal
    HandleResize();
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[256];
      ssize_t n = ::read(g_fd, buf, sizeof buf);
      if (n > 0) {
        AddKeyBytes(&g_in, std::string_view(buf, static_cast<size_t>(n)), NowMs());
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        TerminalGone();
      }
    }
    if (deadline >= 0 && NowMs() >= deadline) timedOut = true;
  }
}

void CloseTty() {
  if (g_tty) std::fclose(g_tty);
  g_tty = nullptr;
  g_fd = -1;
}

}  // namespace

bool FullActive() { return g_screen != nullptr; }

bool FullStart() {
  if (g_screen) return true;
  g_tty = std::fopen("/dev/tty", "r+");
  if (!g_tty) return false;
  g_fd = fileno(g_tty);
  if (!isatty(g_fd)) {
    CloseTty();
    return false;
  }
  g_utf8 = LocaleIsUtf8();
  g_haveShellModes = tcgetattr(g_fd, &g_shellModes) == 0;
  WakeFd();
  // Installed before curses starts, so that curses keeps them.
  InstallHandlers();
  g_screen = newterm(nullptr, g_tty, g_tty);
  if (!g_screen) {
    RemoveHandlers();
    CloseTty();
    return false;
  }
  set_term(g_screen);
  cbreak();
  noecho();
  nonl();
  // Keys are read as raw bytes and decoded here; the terminal is not put
  // into 8-bit meta mode (in a UTF-8 xterm that makes Alt-e a typed "å").
  keypad(stdscr, FALSE);
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  // Raw input: Ctrl-S, Ctrl-Q and Ctrl-V reach the program instead of
  // stopping the output or quoting the next key; CR stays CR. Ctrl-C still
  // interrupts.
  struct termios t;
  if (tcgetattr(g_fd, &t) == 0) {
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(g_fd, TCSANOW, &t);
    def_prog_mode();
  }
  SetUpColours();
  g_setStyle = Cap("Ss");
  g_resetStyle = Cap("Se");
  g_styleSent = kShapeUnknown;
  g_restore.clear();
  if (g_setStyle) AppendCap(&g_restore, g_resetStyle);
  AppendCap(&g_restore, Cap("sgr0"));
  AppendCap(&g_restore, Cap("cnorm"));
  AppendCap(&g_restore, Cap("rmcup"));
  g_leave.clear();
  if (Cap("rmcup") == nullptr) {
    AppendCap(&g_leave, Cap("sgr0"));
    AppendCap(&g_leave, Cap("clear"));
  }
  g_restore += g_leave;
  g_in = KeyBytes();
  g_keys.clear();
  g_resized = 0;
  ReadSize();
  if (g_small) ShowSmallNotice();
  if (!g_hookAdded) {
    AddExitHook(StopHook);
    g_hookAdded = true;
  }
  return true;
}

void FullDraw(const Cell* cells, const std::vector<int>& changed,
              const CursorState& cursor) {
  if (!g_screen || g_small) return;
  for (int i : changed) DrawCell(i, cells[i]);
  Shape shape = ShapeOf(cursor);
  if (shape == kShapeHidden) {
    curs_set(0);
  } else {
    curs_set(g_setStyle || shape == kShapeUnderline ? 1 : 2);
    move(cursor.row - 1, cursor.col - 1);
  }
  refresh();
  if (shape != kShapeHidden && g_setStyle && shape != g_styleSent) {
    std::string s;
    AppendCap(&s, tiparm(g_setStyle, static_cast<int>(shape)));
    SendToTerminal(s);
    g_styleSent = shape;
  }
}

void FullStop() {
  if (!g_screen) return;
  if (g_setStyle && g_styleSent != kShapeUnknown) {
    std::string s;
    AppendCap(&s, g_resetStyle);
    SendToTerminal(s);
  }
  curs_set(1);
  endwin();
  SendToTerminal(g_leave);
  delscreen(g_screen);
  g_screen = nullptr;
  RemoveHandlers();
  CloseTty();
  g_in = KeyBytes();
  g_keys.clear();
  g_small = false;
}

bool FullReadKey(Key* key) {
  if (!g_screen) return false;
  Pump(-1);
  *key = g_keys.front();
  g_keys.pop_front();
  return true;
}

bool FullWaitKey(uint32_t ms) {
  if (!g_screen) return false;
  return Pump(static_cast<int>(ms));
}

void FullBeep() {
  if (g_screen) beep();
}

}  // namespace screen_internal

std::string FullScreenProblem() {
  const std::string need = "LISTMILL CONFIG needs a terminal of 80 x 25 or more";
  if (!isatty(0)) return need + "; its standard input is not a terminal.";
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return need + "; it has no controlling terminal (/dev/tty).";
  std::string problem;
  const char* type = std::getenv("TERM");
  TERMINAL* saved = cur_term;
  int err = 0;
  if (!type || !*type) {
    problem = need + "; TERM is not set.";
  } else if (setupterm(type, fd, &err) != OK) {
    problem = need + " whose type terminfo knows; TERM is \"" + std::string(type) + "\".";
  } else {
    bool canMove = screen_internal::Cap("cup") != nullptr;
    TERMINAL* checked = cur_term;
    set_curterm(saved);
    del_curterm(checked);
    struct winsize ws;
    if (!canMove) {
      problem = need + " that can place the cursor; TERM \"" + std::string(type) + "\" cannot.";
    } else if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
               (ws.ws_row < kScreenRows || ws.ws_col < kScreenCols)) {
      problem = need + "; this one is " + std::to_string(ws.ws_col) + " x " +
                std::to_string(ws.ws_row) + ".";
    }
  }
  ::close(fd);
  return problem;
}

}  // namespace platform
