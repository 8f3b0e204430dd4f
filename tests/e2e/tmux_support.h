// A real terminal for end-to-end tests: a tmux server of its own (its own
// socket, so parallel runs never meet), one session of a given size with a
// shell of a given TERM, keys sent with send-keys, the screen read with
// capture-pane (with -e: the colours as SGR sequences, parsed back into
// cells here).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Runs a program with the arguments; its standard output (and error) as
// text; *code gets its exit code.
inline std::string RunCapture(const std::vector<std::string>& argv, int* code = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

inline bool TmuxAvailable() {
  int code = -1;
  RunCapture({"tmux", "-V"}, &code);
  return code == 0;
}

// One cell of a captured pane: its glyph (UTF-8) and how it was shown.
struct PaneCell {
  std::string glyph = " ";
  int fg = -1, bg = -1;  // -1: the default colour
  bool bold = false, blink = false, reverse = false;
};

// Parses capture-pane -p -e output into rows of cells.
inline std::vector<std::vector<PaneCell>> ParsePane(const std::string& text, int cols) {
  std::vector<std::vector<PaneCell>> rows;
  PaneCell pen;
  std::vector<PaneCell> row;
  auto endRow = [&]() {
    row.resize(static_cast<size_t>(cols), PaneCell());
    rows.push_back(row);
    row.clear();
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      endRow();
      ++i;
      continue;
    }
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
      if (j < text.size() && text[j] == 'm') {
        std::vector<int> params;
        std::string num;
        for (size_t k = i + 2; k <= j; ++k) {
          if (k == j || text[k] == ';') {
            params.push_back(num.empty() ? 0 : std::atoi(num.c_str()));
            num.clear();
          } else {
            num.push_back(text[k]);
          }
        }
        for (size_t k = 0; k < params.size(); ++k) {
          int p = params[k];
          if (p == 0) pen = PaneCell();
          else if (p == 1) pen.bold = true;
          else if (p == 22) pen.bold = false;
          else if (p == 5) pen.blink = true;
          else if (p == 25) pen.blink = false;
          else if (p == 7) pen.reverse = true;
          else if (p == 27) pen.reverse = false;
          else if (p >= 30 && p <= 37) pen.fg = p - 30;
          else if (p >= 90 && p <= 97) pen.fg = p - 90 + 8;
          else if (p == 39) pen.fg = -1;
          else if (p >= 40 && p <= 47) pen.bg = p - 40;
          else if (p >= 100 && p <= 107) pen.bg = p - 100 + 8;
          else if (p == 49) pen.bg = -1;
          else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            (p == 38 ? pen.fg : pen.bg) = params[k + 2];
            k += 2;
          }
        }
      }
      i = j + 1;
      continue;
    }
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    PaneCell cell = pen;
    cell.glyph = text.substr(i, n);
    row.push_back(cell);
    i += n;
  }
  if (!row.empty()) endRow();
  return rows;
}

class Tmux {
 public:
  // A session of cols x rows in dir running sh with the TERM given.
  Tmux(const std::string& dir, int cols, int rows, const std::string& term) : cols_(cols) {
    static int serial = 0;
    socket_ = "lmtest-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const char* path = std::getenv("PATH");
    int code = -1;
    RunCapture({"tmux", "-u", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "main",
                "-x", std::to_string(cols), "-y", std::to_string(rows), "-c", dir,
                "env -i PATH='" + std::string(path ? path : "/usr/bin:/bin") +
                    "' HOME=/tmp LC_ALL=C.UTF-8 TERM=" + term + " PS1='$ ' sh"},
               &code);
    ok_ = code == 0;
    if (ok_) Tmux::Command({"set-option", "-g", "status", "off"});
  }
  ~Tmux() { Command({"kill-server"}); }
  bool ok() const { return ok_; }

  std::string Command(std::vector<std::string> args, int* code = nullptr) {
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapture(argv, code);
  }
  // Keys by tmux's names (Enter, Escape, IC, DC, F1, Up, ...).
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "main"};
    args.insert(args.end(), keys.begin(), keys.end());
    Command(args);
  }
  void Key(const std::string& key) { Keys({key}); }
  // Esc stands alone only when nothing follows it within 50 ms.
  void Escape() {
    Key("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  void Type(const std::string& text) { Command({"send-keys", "-t", "main", "-l", text}); }
  void Line(const std::string& text) {
    Type(text);
    Key("Enter");
  }
  std::string Screen() { return Command({"capture-pane", "-p", "-t", "main"}); }
  std::vector<std::vector<PaneCell>> Cells() {
    return ParsePane(Command({"capture-pane", "-p", "-e", "-t", "main"}), cols_);
  }
  // Waits (up to 20 s) until the screen shows the text.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits (up to 20 s) until the cell (row, col from 1) shows the glyph.
  bool WaitForAt(int row, int col, const std::string& glyph) {
    for (int i = 0; i < 400; ++i) {
      auto cells = Cells();
      if (cells.size() >= static_cast<size_t>(row) &&
          cells[static_cast<size_t>(row - 1)][static_cast<size_t>(col - 1)].glyph == glyph)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The process the pane's shell runs in the foreground (0 when none).
  pid_t Foreground() {
    std::string pid = Command({"display-message", "-p", "-t", "main", "#{pane_pid}"});
    pid_t shell = static_cast<pid_t>(std::atoi(pid.c_str()));
    std::string children = RunCapture({"sh", "-c", "cat /proc/" + std::to_string(shell) + "/task/*/children"});
    return static_cast<pid_t>(std::atoi(children.c_str()));
  }

 private:
  std::string socket_;
  int cols_;
  bool ok_ = false;
};

}  // namespace e2e
