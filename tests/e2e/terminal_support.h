// A built program in a real pseudo-terminal (a detached tmux session of
// 80 x 25 on a private server), and what that terminal shows read back as
// cells, colours included, to compare with the program's own screen dump.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"

// One cell as the terminal shows it. Colours are PC colour numbers (fg 0-15,
// bg 0-7; 8-15 for a bright background), -1 for the terminal's default;
// `extras` names any other rendition in force (bold, underline, ...), which
// a PC's text screen has no way to show.
struct TerminalCell {
  std::string ch = " ";
  int fg = -1, bg = -1;
  bool isBlinking = false;
  std::string extras;
};
using TerminalScreen = std::vector<std::vector<TerminalCell>>;  // [row][column], 0-based

// The text of `capture-pane -p -e -N` as 25 rows of 80 cells; cells the
// capture leaves out are blanks in the default colours.
inline TerminalScreen parseCapture(const std::string& text);

// The cells of `rows` (1-based) where the terminal differs from the dump:
// "" when none, else the first few, each with what both show. With
// `isColoured` false the terminal must show every cell in its default colours
// (blink still shown).
inline std::string screenDifferences(const TerminalScreen& terminal, const Dump& dump,
                                     const std::vector<int>& rows, bool isColoured = true);

// Rows 1 to 25.
inline std::vector<int> allRows();

// A private tmux server whose only session runs one shell command in a pane of
// exactly 80 x 25; the server is killed with everything in it at the end.
struct TerminalSession {
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Empty when tmux is there, else why the test cannot run.
  static std::string whyUnavailable();

  // Runs `program` (a name in build/bin) in `workDir` with the test settings
  // (KESTREL_DRIVES, KESTREL_FAST=1, KESTREL_SCREEN_DUMP, COMSPEC = built
  // doscmd, PATH reaching build/bin) and `env` (NAME=VALUE). The pane stays
  // as the program left it after it ends. False (with `error`) when tmux
  // could not start it.
  bool start(const std::string& program, const std::string& workDir, const std::string& drives,
             const std::vector<std::string>& env = {});
  // tmux key names (Enter, Escape, ...) as `send-keys` takes them; `literal`
  // sends the characters of the text instead.
  void sendKeys(const std::vector<std::string>& keys);
  void sendText(const std::string& literal);

  // What the pane shows, with its SGR sequences when `withColours`.
  std::string captureText(bool withColours = true);
  TerminalScreen capture() { return parseCapture(captureText()); }
  // The terminal's cursor, 1-based as the dump gives it.
  bool cursor(int& column, int& row);

  // Polls until the program has ended (its exit code then in `exitCode`);
  // false after `timeoutSeconds`.
  bool waitForExit(int& exitCode, int timeoutSeconds = 20);
  // Polls until some row of the terminal holds `text`; false after the timeout.
  bool waitForText(const std::string& text, int timeoutSeconds = 20);
  std::string dump() const { return readFile(dir.path("screen.dump")); }
  // One of tmux's pane formats, e.g. "#{pane_tty}", without its line end.
  std::string paneValue(const std::string& format);

  TempDir dir;
  std::string error;

 private:
  std::string tmux(const std::string& arguments, int* status = nullptr);
  std::string socket;
  bool isStarted = false;
};

// Defined here: the test build compiles only the *_test.cc files of this
// folder besides e2e_support.cc.

namespace terminal_detail {

inline std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string runShell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int result = pclose(pipe);
  if (status != nullptr) *status = result;
  return output;
}

// The host path of tmux, or "" when it is not on PATH.
inline std::string tmuxPath() {
  int status = 0;
  std::string path = runShell("command -v tmux 2>/dev/null", &status);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return status == 0 ? path : "";
}

// The PC palette orders its colours blue-green-red, ANSI red-green-blue.
inline int pcColourOf(int ansi) {
  static const int pcOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return pcOf[ansi & 7];
}

struct Rendition {
  int fg = -1, bg = -1;
  bool isBlinking = false;
  bool isBold = false, isDim = false, isItalic = false, isUnderlined = false, isReversed = false,
       isHidden = false, isStruck = false;
  bool hasOtherColour = false;  // a 256-colour or RGB value beyond the PC's sixteen
};

inline std::string extrasOf(const Rendition& r) {
  std::string extras;
  auto add = [&](bool on, const char* name) {
    if (on) extras += extras.empty() ? name : std::string(",") + name;
  };
  add(r.isBold, "bold");
  add(r.isDim, "dim");
  add(r.isItalic, "italic");
  add(r.isUnderlined, "underline");
  add(r.isReversed, "reverse");
  add(r.isHidden, "hidden");
  add(r.isStruck, "strike");
  add(r.hasOtherColour, "non-PC colour");
  return extras;
}

// 38;5;N / 48;5;N and 38;2;R;G;B: the sixteen first indices are the PC's.
inline int extendedColour(const std::vector<int>& p, std::size_t& i, Rendition& r) {
  if (i + 1 < p.size() && p[i + 1] == 5 && i + 2 < p.size()) {
    int index = p[i + 2];
    i += 2;
    if (index < 8) return pcColourOf(index);
    if (index < 16) return 8 + pcColourOf(index - 8);
    r.hasOtherColour = true;
    return -1;
  }
  if (i + 1 < p.size() && p[i + 1] == 2) {
    i += 4;
    r.hasOtherColour = true;
    return -1;
  }
  return -1;
}

inline void applySgr(const std::vector<int>& params, Rendition& r) {
  if (params.empty()) {
    r = Rendition();
    return;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int p = params[i];
    if (p == 0) r = Rendition();
    else if (p == 1) r.isBold = true;
    else if (p == 2) r.isDim = true;
    else if (p == 3) r.isItalic = true;
    else if (p == 4) r.isUnderlined = true;
    else if (p == 5 || p == 6) r.isBlinking = true;
    else if (p == 7) r.isReversed = true;
    else if (p == 8) r.isHidden = true;
    else if (p == 9) r.isStruck = true;
    else if (p == 22) r.isBold = r.isDim = false;
    else if (p == 23) r.isItalic = false;
    else if (p == 24) r.isUnderlined = false;
    else if (p == 25) r.isBlinking = false;
    else if (p == 27) r.isReversed = false;
    else if (p == 28) r.isHidden = false;
    else if (p == 29) r.isStruck = false;
    else if (p >= 30 && p <= 37) r.fg = pcColourOf(p - 30);
    else if (p == 38) r.fg = extendedColour(params, i, r);
    else if (p == 39) r.fg = -1;
    else if (p >= 40 && p <= 47) r.bg = pcColourOf(p - 40);
    else if (p == 48) r.bg = extendedColour(params, i, r);
    else if (p == 49) r.bg = -1;
    else if (p >= 90 && p <= 97) r.fg = 8 + pcColourOf(p - 90);
    else if (p >= 100 && p <= 107) r.bg = 8 + pcColourOf(p - 100);
  }
}

inline std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

inline std::string colourName(int colour) { return colour < 0 ? "default" : std::to_string(colour); }

inline std::string describe(const std::string& ch, int fg, int bg, bool isBlinking,
                            const std::string& extras) {
  std::string text = "'" + ch + "' fg " + colourName(fg) + " bg " + colourName(bg);
  if (isBlinking) text += " blinking";
  if (!extras.empty()) text += " " + extras;
  return text;
}

inline std::string terminalRowText(const TerminalScreen& screen, int row) {
  std::string text;
  for (const TerminalCell& cell : screen[std::size_t(row - 1)]) text += cell.ch;
  return text;
}

// The dump row as one UTF-8 string per cell.
inline std::vector<std::string> dumpCells(const Dump& dump, int row) {
  std::vector<std::string> cells;
  std::string text = dumpRow(dump, row);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8Length((unsigned char)text[at]);
    cells.push_back(text.substr(at, length));
    at += length;
  }
  cells.resize(80, "");
  return cells;
}

}  // namespace terminal_detail

inline TerminalScreen parseCapture(const std::string& text) {
  using namespace terminal_detail;
  TerminalScreen screen(25, std::vector<TerminalCell>(80));
  Rendition r;
  std::size_t row = 0, column = 0;
  for (std::size_t at = 0; at < text.size() && row < 25;) {
    unsigned char c = (unsigned char)text[at];
    if (c == '\n') {
      ++row;
      column = 0;
      ++at;
      continue;
    }
    if (c == 0x1B) {
      // CSI: parameters, then one final byte; only SGR ('m') matters here.
      if (at + 1 < text.size() && text[at + 1] == '[') {
        std::size_t end = at + 2;
        while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
        if (end < text.size() && text[end] == 'm') {
          std::vector<int> params;
          std::string body = text.substr(at + 2, end - at - 2);
          std::size_t start = 0;
          for (;;) {
            std::size_t sep = body.find_first_of(";:", start);
            std::string part = body.substr(start, sep == std::string::npos ? sep : sep - start);
            params.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
            if (sep == std::string::npos) break;
            start = sep + 1;
          }
          if (body.empty()) params.clear();
          applySgr(params, r);
        }
        at = end + 1;
      } else {
        at += 2;
      }
      continue;
    }
    std::size_t length = utf8Length(c);
    if (column < 80) {
      TerminalCell& cell = screen[row][column];
      cell.ch = text.substr(at, length);
      cell.fg = r.fg;
      cell.bg = r.bg;
      cell.isBlinking = r.isBlinking;
      cell.extras = extrasOf(r);
    }
    ++column;
    at += length;
  }
  return screen;
}

inline std::string screenDifferences(const TerminalScreen& terminal, const Dump& dump,
                                     const std::vector<int>& rows, bool isColoured) {
  using namespace terminal_detail;
  const int shownAtMost = 8;
  std::string report;
  int differences = 0, firstRow = 0;
  for (int row : rows) {
    std::vector<std::string> expected = dumpCells(dump, row);
    for (int column = 1; column <= 80; ++column) {
      const TerminalCell& cell = terminal[std::size_t(row - 1)][std::size_t(column - 1)];
      int attr = dumpAttr(dump, column, row);
      if (attr < 0) attr = 0x07;
      int fg = isColoured ? attr & 15 : -1;
      int bg = isColoured ? (attr >> 4) & 7 : -1;
      bool isBlinking = (attr & 0x80) != 0;
      const std::string& ch = expected[std::size_t(column - 1)];
      if (cell.ch == ch && cell.fg == fg && cell.bg == bg && cell.isBlinking == isBlinking &&
          cell.extras.empty())
        continue;
      if (differences == 0) firstRow = row;
      if (++differences > shownAtMost) continue;
      char hex[16];
      std::snprintf(hex, sizeof hex, "%02X", attr);
      report += "row " + std::to_string(row) + " column " + std::to_string(column) +
                ": terminal " + describe(cell.ch, cell.fg, cell.bg, cell.isBlinking, cell.extras) +
                ", screen " + describe(ch, fg, bg, isBlinking, "") + " (attribute " + hex + ")\n";
    }
  }
  if (differences == 0) return "";
  if (differences > shownAtMost)
    report += "... " + std::to_string(differences - shownAtMost) + " more cells differ\n";
  report += "row " + std::to_string(firstRow) + " on the terminal: [" +
            terminalRowText(terminal, firstRow) + "]\n";
  report += "row " + std::to_string(firstRow) + " in the dump:     [" + dumpRow(dump, firstRow) +
            "]\n";
  return report;
}

inline std::vector<int> allRows() {
  std::vector<int> rows;
  for (int row = 1; row <= 25; ++row) rows.push_back(row);
  return rows;
}

inline TerminalSession::TerminalSession() {
  static int sessions = 0;
  socket = "kestrel-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
}

inline TerminalSession::~TerminalSession() {
  if (isStarted) tmux("kill-server");
}

inline std::string TerminalSession::whyUnavailable() {
  if (terminal_detail::tmuxPath().empty())
    return "tmux is not installed (scripts/install-deps installs it)";
  return "";
}

inline std::string TerminalSession::tmux(const std::string& arguments, int* status) {
  using terminal_detail::shellQuote;
  // A clean environment: nothing of the caller's (NO_COLOR, TERM, TMUX) may
  // reach the server, and its socket lives in the session's own folder.
  std::string command = "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=" + shellQuote(dir.root) +
                        " TMUX_TMPDIR=" + shellQuote(dir.root) + " " +
                        shellQuote(terminal_detail::tmuxPath()) + " -u -L " + socket + " -f " +
                        shellQuote(dir.path("tmux.conf")) + " " + arguments + " 2>" +
                        shellQuote(dir.path("tmux.errors"));
  return terminal_detail::runShell(command, status);
}

inline bool TerminalSession::start(const std::string& program, const std::string& workDir,
                                   const std::string& drives, const std::vector<std::string>& env) {
  using terminal_detail::shellQuote;
  // No status line (the pane keeps all 25 rows), the shell that runs the
  // command fixed, no scroll-back to keep.
  writeFile(dir.path("tmux.conf"),
            "set -g status off\n"
            "set -g default-shell /bin/sh\n"
            "set -g default-terminal tmux-256color\n"
            "set -g history-limit 0\n");
  std::string settings = "KESTREL_DRIVES=" + shellQuote(drives) + " KESTREL_FAST=1" +
                         " KESTREL_SCREEN_DUMP=" + shellQuote(dir.path("screen.dump")) +
                         " COMSPEC=" + shellQuote(binPath("doscmd")) +
                         " PATH=" + shellQuote(binPath("") + ":/usr/bin:/bin");
  for (const std::string& e : env) settings += " " + shellQuote(e);
  // The exit code goes to a file, then the pane waits silently: no prompt
  // or message may touch the screen the program left.
  std::string line = "cd " + shellQuote(workDir) + " && env " + settings + " " +
                     shellQuote(binPath(program)) + "; echo $? >" +
                     shellQuote(dir.path("exit.code")) + "; exec sleep 600";
  int status = 0;
  tmux("new-session -d -s k -x 80 -y 25 " + shellQuote(line), &status);
  isStarted = true;
  if (status != 0) {
    error = "tmux new-session failed: " + readFile(dir.path("tmux.errors"));
    return false;
  }
  std::string size = tmux("display-message -p -t k '#{pane_width}x#{pane_height}'");
  if (size != "80x25\n") {
    error = "the pane is " + size + ", not 80x25";
    return false;
  }
  return true;
}

inline void TerminalSession::sendKeys(const std::vector<std::string>& keys) {
  std::string arguments = "send-keys -t k";
  for (const std::string& key : keys) {
    // Appended in two steps: g++ 12 warns falsely (-Wrestrict) on " " + a
    // temporary string here.
    arguments += ' ';
    arguments += terminal_detail::shellQuote(key);
  }
  tmux(arguments);
}

inline void TerminalSession::sendText(const std::string& literal) {
  tmux("send-keys -t k -l " + terminal_detail::shellQuote(literal));
}

inline std::string TerminalSession::captureText(bool withColours) {
  return tmux(withColours ? "capture-pane -p -e -N -t k" : "capture-pane -p -t k");
}

inline bool TerminalSession::cursor(int& column, int& row) {
  std::string position = tmux("display-message -p -t k '#{cursor_x} #{cursor_y}'");
  if (std::sscanf(position.c_str(), "%d %d", &column, &row) != 2) return false;
  ++column;
  ++row;
  return true;
}

inline std::string TerminalSession::paneValue(const std::string& format) {
  std::string value = tmux("display-message -p -t k " + terminal_detail::shellQuote(format));
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

inline bool TerminalSession::waitForExit(int& exitCode, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string code = readFile(dir.path("exit.code"));
    if (!code.empty() && code.back() == '\n') {
      exitCode = std::atoi(code.c_str());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline bool TerminalSession::waitForText(const std::string& text, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (tmux("capture-pane -p -t k").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
