/*
 * Runs a program inside a private tmux server and reads back what the terminal shows, so that a
 * test can compare it with the program's own screen dump. start and startShell build a shell line,
 * startPane runs it in a new tmux session, and keys, captures and resizing then go through tmux(),
 * which puts the isolating options before each command. Text from captureText(true) becomes cells
 * in parseCapture, and screenDifferences holds those against the Dump. The session's folder joins
 * the parts: it has the tmux configuration, the last error text, the exit code and the recording.
 * Set columns, rows and isRecording before starting, as they are read there.
 */
#include "terminal_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The host path of tmux, or "" when it is not on PATH.
std::string tmuxPath() {
  int status = 0;
  // Looked up with the caller's PATH; tmux() then runs the result by its full path, as the
  // environment it sets up has only /usr/bin and /bin.
  std::string path = shellOutput("command -v tmux 2>/dev/null", &status);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return status == 0 ? path : "";
}

// The PC palette orders its colours blue-green-red, ANSI red-green-blue.
int pcColourOf(int ansi) {
  // Swaps bit 0 with bit 2 and leaves bit 1: ANSI 1 (red) gives 4, ANSI 3 (yellow) gives 6, and 0,
  // 2, 5 and 7 stay as they are.
  static const int pcOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return pcOf[ansi & 7];
}

// The drawing state that SGR sequences build up; -1 in fg or bg is the terminal's default colour,
// which differs from PC colour 0.
struct Rendition {
  int fg = -1, bg = -1;
  bool isBlinking = false;
  bool isBold = false, isDim = false, isItalic = false, isUnderlined = false, isReversed = false,
       isHidden = false, isStruck = false;
  bool hasOtherColour = false;  // a 256-colour or RGB value beyond the PC's sixteen
};

// Joins the attributes a PC text cell cannot have, in a fixed order, as in "bold,underline"; empty
// when there are none. Blinking is left out because a PC attribute has a bit for it and it is
// compared on its own.
std::string extrasOf(const Rendition& r) {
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
int extendedColour(const std::vector<int>& p, std::size_t& i, Rendition& r) {
  // On return i stands on the last parameter used, so that the caller's ++i reaches the next one.
  // For 38;5;9 the index 9 gives 8 + pcColourOf(1) = 12; for 38;5;208 the colour is -1 and the
  // flag is set.
  if (i + 1 < p.size() && p[i + 1] == 5 && i + 2 < p.size()) {
    int index = p[i + 2];
    i += 2;
    if (index < 8) return pcColourOf(index);
    if (index < 16) return 8 + pcColourOf(index - 8);
    r.hasOtherColour = true;
    return -1;
  }
  if (i + 1 < p.size() && p[i + 1] == 2) {
    // Skips the 2 and the three colour parts, which would otherwise be taken for attributes of
    // their own. A sequence cut short leaves i past the end, and the caller's loop stops.
    i += 4;
    r.hasOtherColour = true;
    return -1;
  }
  return -1;
}

// Applies the parameters from left to right on top of what r already holds, so 0;1;31 resets, then
// sets bold, then fg 4. Numbers without a branch change nothing.
void applySgr(const std::vector<int>& params, Rendition& r) {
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

// Continuation bytes (0x80 to 0xBF) count as 1, so a loop that steps by this length moves on even
// over malformed text. The lead byte 0xE2 of a box drawing character gives 3.
std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string colourName(int colour) { return colour < 0 ? "default" : std::to_string(colour); }

std::string describe(const std::string& ch, int fg, int bg, bool isBlinking,
                     const std::string& extras) {
  std::string text = "'" + ch + "' fg " + colourName(fg) + " bg " + colourName(bg);
  if (isBlinking) text += " blinking";
  if (!extras.empty()) text += " " + extras;
  return text;
}

std::string terminalRowText(const TerminalScreen& screen, int row) {
  std::string text;
  for (const TerminalCell& cell : screen[std::size_t(row - 1)]) text += cell.ch;
  return text;
}

// The dump row as one UTF-8 string per cell.
std::vector<std::string> dumpCells(const Dump& dump, int row) {
  std::vector<std::string> cells;
  std::string text = dumpRow(dump, row);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8Length((unsigned char)text[at]);
    cells.push_back(text.substr(at, length));
    at += length;
  }
  // Gives exactly 80 entries, so the comparison can index each column; a short row is filled up
  // with empty strings.
  cells.resize(80, "");
  return cells;
}

}  // namespace

// Fills a fixed grid of 25 rows by 80 columns and drops what lies beyond it. The rendition is
// carried over line ends, since a capture need not repeat the colours on a new row. Each UTF-8
// character takes one column. For ESC[0;1;31mA the parameters are 0, 1, 31 and the cell gets "A",
// fg 4 and the extra "bold".
TerminalScreen parseCapture(const std::string& text) {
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
            // An empty parameter means 0, so 1;;31 is read as 1, 0, 31.
            params.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
            if (sep == std::string::npos) break;
            start = sep + 1;
          }
          if (body.empty()) params.clear();
          applySgr(params, r);
        }
        // Other CSI sequences are stepped over without effect. An unfinished one puts at beyond
        // the text, which ends the outer loop.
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

// Returns "" when all cells of the given rows match. The rows count from 1 and must lie within 1
// to 25. Without isColoured the terminal's default colours are expected, but blinking still has to
// agree.
std::string screenDifferences(const TerminalScreen& terminal, const Dump& dump,
                              const std::vector<int>& rows, bool isColoured) {
  const int shownAtMost = 8;
  std::string report;
  int differences = 0, firstRow = 0;
  for (int row : rows) {
    std::vector<std::string> expected = dumpCells(dump, row);
    for (int column = 1; column <= 80; ++column) {
      const TerminalCell& cell = terminal[std::size_t(row - 1)][std::size_t(column - 1)];
      int attr = dumpAttr(dump, column, row);
      // A cell for which the dump gives no attribute counts as light grey on black.
      if (attr < 0) attr = 0x07;
      // The low four bits are the foreground, the next three the background, the top one blinking:
      // 0x9E gives fg 14, bg 1 and blinking.
      int fg = isColoured ? attr & 15 : -1;
      int bg = isColoured ? (attr >> 4) & 7 : -1;
      bool isBlinking = (attr & 0x80) != 0;
      const std::string& ch = expected[std::size_t(column - 1)];
      // An extra makes the cell differ even if its character and colours agree, as the dump's
      // attributes cannot express one.
      if (cell.ch == ch && cell.fg == fg && cell.bg == bg && cell.isBlinking == isBlinking &&
          cell.extras.empty())
        continue;
      if (differences == 0) firstRow = row;
      // Counting goes on after the limit, for the closing line: 11 differences give eight cell
      // lines and "... 3 more cells differ".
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

std::vector<int> allRows() {
  std::vector<int> rows;
  for (int row = 1; row <= 25; ++row) rows.push_back(row);
  return rows;
}

TerminalSession::TerminalSession() {
  static int sessions = 0;
  // The process id and the counter keep apart the servers of parallel test processes and of
  // several sessions in one: the second session of process 1234 is kestrel-1234-2.
  socket = "kestrel-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
}

TerminalSession::~TerminalSession() {
  // Ends whatever still runs in the pane, such as the sleep that start leaves. The members outlive
  // this body, so the folder with the socket is still there for the command.
  if (isStarted) tmux("kill-server");
}

std::string TerminalSession::whyUnavailable() {
  if (tmuxPath().empty())
    return "tmux is not installed (scripts/install-deps installs it)";
  return "";
}

// The arguments go into a shell command as they are, so callers must quote what they insert. Each
// call overwrites tmux.errors, so it has to be read before the next call.
std::string TerminalSession::tmux(const std::string& arguments, int* status) {
  // A clean environment: nothing of the caller's (NO_COLOR, TERM, TMUX) may
  // reach the server, and its socket lives in the session's own folder.
  std::string command = "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=" + shellQuote(dir.root) +
                        " TMUX_TMPDIR=" + shellQuote(dir.root) + " " +
                        shellQuote(tmuxPath()) + " -u -L " + socket + " -f " +
                        shellQuote(dir.path("tmux.conf")) + " " + arguments + " 2>" +
                        shellQuote(dir.path("tmux.errors"));
  return shellOutput(command, status);
}

// The result must follow the env command: a shell does not take a wholly quoted 'LANG=C' as an
// assignment, but env does. The entries of env come last, so they override the settings before
// them.
std::string TerminalSession::settingsFor(const std::string& drives,
                                         const std::vector<std::string>& env) const {
  std::string settings = "KESTREL_DRIVES=" + shellQuote(drives) + " KESTREL_FAST=1" +
                         " KESTREL_SCREEN_DUMP=" + shellQuote(dir.path("screen.dump")) +
                         " COMSPEC=" + shellQuote(binPath("doscmd")) +
                         " PATH=" + shellQuote(binPath("") + ":/usr/bin:/bin");
  for (const std::string& e : env) {
    settings += ' ';  // two steps, as in sendKeys
    settings += shellQuote(e);
  }
  return settings;
}

bool TerminalSession::startPane(const std::string& line) {
  // No status line (the pane keeps all its rows), the shell that runs the
  // command fixed, no scroll-back to keep.
  writeFile(dir.path("tmux.conf"),
            "set -g status off\n"
            "set -g default-shell /bin/sh\n"
            "set -g default-terminal tmux-256color\n"
            "set -g history-limit 0\n");
  int status = 0;
  std::string size = std::to_string(columns) + "x" + std::to_string(rows);
  tmux("new-session -d -s k -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
           shellQuote(line),
       &status);
  // Set before the status is checked, so that the destructor also shuts down a server left by a
  // failed new-session.
  isStarted = true;
  if (status != 0) {
    error = "tmux new-session failed: " + readFile(dir.path("tmux.errors"));
    return false;
  }
  std::string paneSize = tmux("display-message -p -t k '#{pane_width}x#{pane_height}'");
  // tmux() returns the output with its line end, hence the added newline.
  if (paneSize != size + "\n") {
    error = "the pane is " + paneSize + ", not " + size;
    return false;
  }
  return true;
}

bool TerminalSession::start(const std::string& program, const std::string& workDir,
                            const std::string& drives, const std::vector<std::string>& env) {
  // The exit code goes to a file, then the pane waits silently: no prompt
  // or message may touch the screen the program left.
  // A recorded run first waits for a line, so that the recording is in
  // place before the program's first byte.
  std::string line = std::string(isRecording ? "read -r go; " : "") + "cd " + shellQuote(workDir) +
                     " && env " + settingsFor(drives, env) + " " +
                     shellQuote(binPath(program)) + "; echo $? >" +
                     shellQuote(dir.path("exit.code")) + "; exec sleep 600";
  // If cd fails, the line still writes a non-zero code, so waitForExit need not run into its
  // timeout. The final sleep keeps the pane open, because tmux would close it with its command and
  // the screen could no longer be captured.
  if (!startPane(line)) return false;
  if (isRecording) {
    int status = 0;
    // Quoted twice: the inner quotes are for the shell that tmux starts for cat, the outer ones
    // for the shell that runs tmux.
    tmux("pipe-pane -o -t k " + shellQuote("cat >" + shellQuote(dir.path("pane.raw"))), &status);
    if (status != 0) {
      error = "tmux pipe-pane failed: " + readFile(dir.path("tmux.errors"));
      return false;
    }
    // Releases the waiting read now that the pipe is in place. The terminal echoes this key, which
    // is the line end at the recording's start.
    sendKeys({"Enter"});
  }
  return true;
}

// With exec the interactive shell becomes the pane's own process, and the programs typed into it
// are its children. PS1 follows the caller's settings, so they cannot change the prompt waited
// for. Nothing here writes exit.code; a test that calls waitForExit must type that command itself.
bool TerminalSession::startShell(const std::string& workDir, const std::string& drives,
                                 const std::vector<std::string>& env) {
  // No ENV file, so that nothing of the machine's own shell set-up runs.
  std::string line = "cd " + shellQuote(workDir) + " && exec env -u ENV " + settingsFor(drives, env) +
                     " PS1=" + shellQuote(std::string(shellPrompt) + " ") + " /bin/sh -i";
  if (!startPane(line)) return false;
  if (!waitForText(shellPrompt)) {
    error = "no shell prompt:\n" + captureText(false);
    return false;
  }
  return true;
}

bool TerminalSession::resize(int newColumns, int newRows) {
  int status = 0;
  tmux("resize-window -t k -x " + std::to_string(newColumns) + " -y " + std::to_string(newRows),
       &status);
  if (status != 0) return false;
  columns = newColumns;
  rows = newRows;
  // tmux accepting the command is not enough: success means that the pane itself reports the new
  // size.
  return paneValue("#{pane_width}x#{pane_height}") ==
         std::to_string(newColumns) + "x" + std::to_string(newRows);
}

// Takes tmux key names such as "Enter" or "C-z"; sendText types the same words letter by letter.
void TerminalSession::sendKeys(const std::vector<std::string>& keys) {
  std::string arguments = "send-keys -t k";
  for (const std::string& key : keys) {
    // Appended in two steps: g++ 12 warns falsely (-Wrestrict) on " " + a
    // temporary string here.
    arguments += ' ';
    arguments += shellQuote(key);
  }
  tmux(arguments);
}

void TerminalSession::sendText(const std::string& literal) {
  tmux("send-keys -t k -l " + shellQuote(literal));
}

std::string TerminalSession::captureText(bool withColours) {
  // With colours, -e adds the SGR sequences that parseCapture reads and -N keeps trailing spaces,
  // so coloured blanks at a row's end are not lost.
  return tmux(withColours ? "capture-pane -p -e -N -t k" : "capture-pane -p -t k");
}

bool TerminalSession::cursor(int& column, int& row) {
  std::string position = tmux("display-message -p -t k '#{cursor_x} #{cursor_y}'");
  if (std::sscanf(position.c_str(), "%d %d", &column, &row) != 2) return false;
  // tmux counts from 0, the rows and columns here from 1: the top left corner is 1, 1.
  ++column;
  ++row;
  return true;
}

std::string TerminalSession::paneValue(const std::string& format) {
  std::string value = tmux("display-message -p -t k " + shellQuote(format));
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

bool TerminalSession::waitForExit(int& exitCode, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string code = readFile(dir.path("exit.code"));
    // The shell creates the file empty before echo fills it, so only the line end shows that the
    // number is complete. On a timeout exitCode keeps its old value.
    if (!code.empty() && code.back() == '\n') {
      exitCode = std::atoi(code.c_str());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Polls for the text to appear (shown) or to be gone (not shown). It searches the plain capture,
// where no colour sequence can split the text; a text that runs over two rows is not found,
// because a line end stands between them.
static bool waitForPane(TerminalSession& session, const std::string& text, bool shown,
                        int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if ((session.captureText(false).find(text) != std::string::npos) == shown) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TerminalSession::waitForText(const std::string& text, int timeoutSeconds) {
  return waitForPane(*this, text, true, timeoutSeconds);
}

bool TerminalSession::waitForTextGone(const std::string& text, int timeoutSeconds) {
  return waitForPane(*this, text, false, timeoutSeconds);
}
