// The console's start, its strict writes, where the screen goes (frames or
// plain text, decided once in startConsole), and the way out. The model,
// the keyboard, the plain text and the transcript have files of their own;
// this file calls the model, plain output and the transcript, and only the
// keyboard calls back into it.
#include "console.h"

#include <cstdlib>
#include <string>

#include "console_parts.h"
#include "dos_error.h"
#include "host.h"
#include "program_info.h"

enum class Output { none, plain, terminal };

// The console's own program-wide record.
struct ConsoleState {
  Output output = Output::none;  // none until startConsole (unit tests)
  bool useColour = true;
  bool isUtf8 = true;  // the terminal's character set; ASCII stand-ins otherwise
  bool isFast = false;
  bool isClosed = false;
  std::string dumpPath;
  Screen drawn;  // what the terminal shows
  bool hasDrawn = false;
  bool isTooSmall = false;  // shrunk below the screen since: only the notice is shown
  const std::string* closingReport = nullptr;  // for standard error, after the terminal
  std::string endReason;                       // after it, "" for none
};

static ConsoleState console;

void reportSettingRefused(const char* setting, const std::string& hostPath) {
  if (hostIsLink(hostPath))
    hostWriteError(std::string(setting) + ": " + hostPath +
                   " is a symbolic link: nothing is written through it.\n");
  else if (HostEntry e = hostLookUp(hostPath); e.exists && !e.isRegular && !e.isDirectory)
    hostWriteError(std::string(setting) + ": " + hostPath +
                   " is not a regular file: nothing is written to it.\n");
}

// The notice for a terminal of `columns` x `rows`, short enough for its
// width (ansiNotice cuts what still does not fit).
static std::string tooSmallNotice(int columns, int rows) {
  std::string notice = "Kestrel needs 80 x 25; the terminal is " + std::to_string(columns) + " x " +
                       std::to_string(rows) + ".";
  if (int(notice.size()) > columns) notice = "Needs 80 x 25";
  return notice;
}

void flushConsole() {
  if (console.output == Output::plain) {
    flushPlain();
  } else if (console.output == Output::terminal) {
    if (hostMustRedraw()) {
      console.hasDrawn = false;
      // A frame on a smaller terminal would lose its lower rows and the ends
      // of its prompts without a word: one notice instead, said again only
      // after a resize or a stop, until the screen fits again.
      int columns = 0, rows = 0;
      console.isTooSmall = hostTerminalSize(columns, rows) && (columns < screenColumns || rows < screenRows);
      if (console.isTooSmall) hostWriteOutput(ansiNotice(tooSmallNotice(columns, rows), columns));
    }
    std::string frame;
    if (!console.isTooSmall) {
      frame = ansiFrame(console.hasDrawn ? &console.drawn : nullptr, screen, console.useColour,
                        console.isUtf8);
      console.drawn = screen;
      console.hasDrawn = true;
    }
    // The beeps since the last frame follow it, as BEL bytes the terminal rings.
    frame.append(std::size_t(takeBeeps()), '\a');
    if (!frame.empty()) hostWriteOutput(frame);
  }
}

void endByBreak(std::string_view why) {
  setEndReason(why);
  putText("^C");
  putLineEnd();
  endProgram(255);
}

void checkBreak() {
  if (hostBreakRequested()) endByBreak();
}

void checkStrict() {
  if (isErrorPending()) checkPendingError();
  checkBreak();
}

void writeText(std::string_view text) {
  checkStrict();
  putText(text);
}

void writeNumber(long long n) {
  Str255 digits;
  appendNumber(digits, n);
  writeText(view(digits));
}

void writeLineEnd() {
  checkStrict();
  putLineEnd();
}

void pause(int ms) {
  flushConsole();
  notePause(ms);
  if (!console.isFast && ms > 0) hostSleep(ms);
}

void noteExec(std::string_view program, std::string_view tail, std::string_view cwd, bool started) {
  noteCommand(program, tail, cwd, started);
  flushConsole();
}

// Start and end ------------------------------------------------------------

static void finishAtExit() {
  // A way out that did not pass through closeConsole still leaves the text
  // and the terminal as they should be.
  if (console.isClosed) return;
  console.isClosed = true;
  endPlain();
  flushConsole();
  hostRestoreTerminal();
}

// Whether the terminal TERM names can move its cursor, which every frame
// needs. Told without a terminal database, which neither program links:
// unset, empty, "dumb" (an editor's shell window), "unknown" (a login that
// could not tell) and the entries of the common database that have no
// cursor addressing (glass and printing terminals, and the names for a line
// whose terminal is not known). Any other name is taken to be a terminal
// that does, as nearly every terminal in use is.
static bool movesCursor(std::string_view term) {
  static const char* const withoutCursorMoves[] = {
      "", "dumb", "unknown", "glasstty", "lpr", "printer", "tty33", "tty35", "tty37", "tty43",
      "dialup", "network", "arpanet", "ethernet"};
  for (const char* name : withoutCursorMoves)
    if (term == name) return false;
  return true;
}

void startConsole() {
  resetScreen();
  takeNormalColours();
  console.output = hostOutputIsTerminal() ? Output::terminal : Output::plain;
  // A terminal that cannot move its cursor gets what a pipe gets, rather
  // than frames it would show as escape codes.
  if (console.output == Output::terminal && !movesCursor(hostEnv("TERM"))) console.output = Output::plain;
  int columns = 0, rows = 0;
  if (console.output == Output::terminal && hostTerminalSize(columns, rows) &&
      (columns < screenColumns || rows < screenRows)) {
    // Frames on a smaller terminal would be cut off without a word.
    hostWriteError("The terminal is " + std::to_string(columns) + " x " + std::to_string(rows) +
                   ", smaller than 80 x 25: the screen goes out as plain text.\n");
    console.output = Output::plain;
  }
  if (console.output == Output::plain) startPlain();
  if (console.output == Output::terminal) hostDrawFrames();
  // Plain output, the dump and the transcript stay UTF-8 whatever the
  // locale: they are read by programs, not shown on this terminal.
  console.isUtf8 = console.output != Output::terminal || hostCharsetIsUtf8();
  console.useColour = hostEnv("NO_COLOR").empty();
  std::string fast = hostEnv("KESTREL_FAST");
  console.isFast = !fast.empty() && fast != "0";
  // The program changes directory as it goes; the files named relative to
  // the start must stay where they were meant.
  console.dumpPath = hostEnv("KESTREL_SCREEN_DUMP");
  if (!console.dumpPath.empty() && console.dumpPath[0] != '/')
    console.dumpPath = hostWorkingDir() + "/" + console.dumpPath;
  startTranscript();
  if (hostInputIsTerminal()) hostStartRawInput();
  hostCatchSignals();
  std::atexit(finishAtExit);
}

void startTranscript() {
  std::string transcriptPath = hostEnv("KESTREL_TRANSCRIPT");
  if (!transcriptPath.empty()) openTranscript(transcriptPath);
}

void runtimeError(int code, std::string_view where) {
  if (console.isClosed) hostExit(code);
  std::string report = "Runtime error " + std::to_string(code) + " at " + std::string(where) + ".";
  if (console.output == Output::none) {
    hostWriteOutput(report + "\n");
  } else {
    if (screen.cursorX != screen.window.x1) putLineEnd();
    putText(report);
    putLineEnd();
  }
  noteError(code, where);
  std::string_view inWords = endingErrorInWords();
  setEndReason(inWords.empty() ? report : std::string(inWords) + " (" + report.substr(0, report.size() - 1) + ")");
  endProgram(code);
}

void closeConsole(int code) {
  if (console.isClosed) return;
  console.isClosed = true;
  endPlain();
  flushConsole();
  // The shell's prompt on a row of its own, not after the notice.
  if (console.isTooSmall) hostWriteOutput("\r\n");
  hostRestoreTerminal();
  if (!console.dumpPath.empty() && hostReplaceFile(console.dumpPath, screenDump(screen)) != 0)
    reportSettingRefused("KESTREL_SCREEN_DUMP", console.dumpPath);
  noteExit(code);
  if (console.closingReport != nullptr && !console.closingReport->empty())
    hostWriteError(*console.closingReport);
  // Its names may come from uploads and Kestrel.Cfg: no control byte of
  // theirs reaches the terminal or starts a line of its own.
  if (!console.endReason.empty())
    hostWriteError(std::string(programName()) + ": " + caretShown(console.endReason) + "\n");
}

void setClosingReport(const std::string* text) { console.closingReport = text; }

void setEndReason(std::string_view words) { console.endReason = words; }

void endProgram(int code) {
  closeConsole(code);
  hostExit(code);
}
