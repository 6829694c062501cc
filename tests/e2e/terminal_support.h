// A built program in a real pseudo-terminal (a detached tmux session of
// 80 x 25 on a private server), and what that terminal shows read back as
// cells, colours included, to compare with the program's own screen dump.
#pragma once

#include <string>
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
TerminalScreen parseCapture(const std::string& text);

// The cells of `rows` (1-based) where the terminal differs from the dump:
// "" when none, else the first few, each with what both show. With
// `isColoured` false the terminal must show every cell in its default colours
// (blink still shown).
std::string screenDifferences(const TerminalScreen& terminal, const Dump& dump,
                              const std::vector<int>& rows, bool isColoured = true);

// Rows 1 to 25.
std::vector<int> allRows();

// A private tmux server whose only session runs one shell command in a pane of
// exactly 80 x 25 (unless `columns` and `rows` say otherwise); the server is
// killed with everything in it at the end.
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
  // An interactive shell (dash, with job control) in `workDir` with the same
  // settings, waiting at its prompt (shellPrompt): a test types the program's
  // name and then what a sysop would (Ctrl-Z, stty, fg). False (with `error`)
  // when tmux could not start it or no prompt came.
  bool startShell(const std::string& workDir, const std::string& drives,
                  const std::vector<std::string>& env = {});
  // Gives the pane a new size, as a terminal window dragged smaller or
  // larger does (the program gets SIGWINCH); false when tmux would not.
  bool resize(int newColumns, int newRows);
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
  // Polls until no row holds `text` any more; false after the timeout.
  bool waitForTextGone(const std::string& text, int timeoutSeconds = 20);
  std::string dump() const { return readFile(dir.path("screen.dump")); }
  // With `isRecording` set before start: every byte the program sent to the
  // terminal, as the pane received it (BEL included, which no capture shows).
  std::string rawOutput() const { return readFile(dir.path("pane.raw")); }
  // One of tmux's pane formats, e.g. "#{pane_tty}", without its line end.
  std::string paneValue(const std::string& format);

  // The shell's prompt (followed by a blank) as a capture shows it.
  static constexpr const char* shellPrompt = "kestrel-test$";

  TempDir dir;
  std::string error;
  int columns = 80, rows = 25;
  bool isRecording = false;

 private:
  std::string tmux(const std::string& arguments, int* status = nullptr);
  // The test settings as NAME=VALUE words for env, `env` last.
  std::string settingsFor(const std::string& drives, const std::vector<std::string>& env) const;
  // Starts the session's one pane running `line`, of the size asked.
  bool startPane(const std::string& line);
  std::string socket;
  bool isStarted = false;
};
