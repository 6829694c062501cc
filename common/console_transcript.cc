// The transcript: every text, line end, clear, window, pause, key, line,
// command, error and exit as one JSON object per line, appended to the file
// KESTREL_TRANSCRIPT names, so a test can follow a whole session.
#include "console_parts.h"

#include <string>

#include "host.h"

// Turns console events into JSON lines: the note functions each build one object, passing free
// text through jsonString, and noteEvent appends it with a newline. The handle is -1 until
// openTranscript succeeds, and while it is negative the note calls write nothing.
static int transcript = -1;

void openTranscript(const std::string& hostPath) {
  if (hostOpenAppend(hostPath, transcript) == 0) return;
  // Whatever the failed open left in the handle, -1 keeps noteEvent silent.
  transcript = -1;
  reportSettingRefused("KESTREL_TRANSCRIPT", hostPath);
}

static void noteEvent(const std::string& json) {
  if (transcript < 0) return;
  std::string line = json + "\n";
  hostWriteAll(transcript, line.data(), long(line.size()));
}

// A JSON string of CP437 text: the characters as Unicode, control codes as
// escapes.
static std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    std::uint8_t b = std::uint8_t(c);
    if (b == '"') {
      out += "\\\"";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == 8) {
      out += "\\b";
    } else if (b < 0x20) {
      static const char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[b >> 4];
      out += digits[b & 15];
    } else if (b < 0x7F) {
      out += c;
    } else {
      // 0x7F comes here along with the bytes above ASCII, each converted alone because one CP437
      // byte is one character.
      out += cp437ToUtf8(std::string_view(&c, 1));
    }
  }
  return out + "\"";
}

void noteText(std::string_view text, std::uint8_t attr) {
  // putText hands over the text on either side of a beep, so a string holding only a beep yields
  // two empty pieces, which must leave no event.
  if (transcript < 0 || text.empty()) return;
  // Low four bits, next three, top bit: attribute 0x9E is written as fg 14, bg 1, blink true.
  noteEvent("{\"e\":\"text\",\"s\":" + jsonString(text) + ",\"fg\":" + std::to_string(attr & 15) +
            ",\"bg\":" + std::to_string((attr >> 4) & 7) + ",\"blink\":" + ((attr & 0x80) ? "true" : "false") +
            "}");
}

void noteBeep() { noteEvent("{\"e\":\"beep\"}"); }
void noteLineEnd() { noteEvent("{\"e\":\"eol\"}"); }
void noteClear() { noteEvent("{\"e\":\"clear\"}"); }

void noteWindow(const Window& w) {
  noteEvent("{\"e\":\"window\",\"x1\":" + std::to_string(w.x1) + ",\"y1\":" + std::to_string(w.y1) +
            ",\"x2\":" + std::to_string(w.x2) + ",\"y2\":" + std::to_string(w.y2) + "}");
}

void notePause(int ms) { noteEvent("{\"e\":\"pause\",\"ms\":" + std::to_string(ms) + "}"); }
void noteKey(int code) { noteEvent("{\"e\":\"key\",\"code\":" + std::to_string(code) + "}"); }
void noteLine(std::string_view line) { noteEvent("{\"e\":\"line\",\"s\":" + jsonString(line) + "}"); }

void noteCommand(std::string_view program, std::string_view tail, std::string_view cwd, bool started) {
  noteEvent("{\"e\":\"exec\",\"program\":" + jsonString(program) + ",\"tail\":" + jsonString(tail) +
            ",\"cwd\":" + jsonString(cwd) + ",\"started\":" + (started ? "true" : "false") + "}");
}

void noteError(int code, std::string_view where) {
  noteEvent("{\"e\":\"error\",\"code\":" + std::to_string(code) + ",\"at\":" + jsonString(where) + "}");
}

void noteExit(int code) { noteEvent("{\"e\":\"exit\",\"code\":" + std::to_string(code) + "}"); }
