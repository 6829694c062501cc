// The creator's keyboard fed any key stream: its answers are read with
// readLine, its confirmations and menu choices with readKey, in any order,
// from a pipe on standard input as when the creator is driven by a script.
// Each line is what the keys typed (printable keys up to 126, Backspace
// taking one back, an extended key and its scan code ignored, Enter ending
// it), each key is the key sent, and the cursor never leaves the window.
//
// The input: byte 0 is the order of the calls (bit set: readKey, bit clear:
// readLine, from the lowest bit, over and over), bytes 1 to 4 the window's
// corners (crossed ones select none: the whole screen stays), the rest the
// keys, up to a Ctrl-C. The keys always end in two Enters, so a line started is
// always ended; a call the keys left cannot finish is not made (the end of
// input ends the program, which is no place for a fuzz target).
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>

#include "console.h"
#include "fuzz_support.h"

namespace {

// The key values the console makes of bytes from a pipe: CR, LF and CR LF
// are one Enter; 0 and the byte after it are one extended key. The console
// starts each run just after a plain key (the first byte sent is 'x').
std::deque<int> keysOf(std::string_view bytes) {
  std::deque<int> keys;
  bool afterCarriageReturn = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int byte = std::uint8_t(bytes[i]);
    bool afterCr = afterCarriageReturn;
    afterCarriageReturn = byte == 13;
    if (byte == 10 && afterCr) continue;
    if (byte == 10 || byte == 13) {
      keys.push_back(13);
    } else if (byte == 0) {
      keys.push_back(0);
      if (i + 1 < bytes.size()) keys.push_back(std::uint8_t(bytes[++i]));
    } else {
      keys.push_back(byte);
    }
  }
  return keys;
}

// The line readLine gives from `keys`, taking them; false when the keys run
// out before the Enter.
bool lineOf(std::deque<int>& keys, bool dropWaitingScanCode, std::string& line) {
  std::deque<int> left = keys;
  if (dropWaitingScanCode && !left.empty()) left.pop_front();
  line.clear();
  for (;;) {
    if (left.empty()) return false;
    int key = left.front();
    left.pop_front();
    if (key == 13) break;
    if (key == 0) {
      if (left.empty()) return false;
      left.pop_front();
    } else if (key == 8) {
      if (!line.empty()) line.pop_back();
    } else if (key >= 32 && key != 127 && line.size() < std::size_t(lineInputLimit)) {
      line += char(key);
    }
  }
  keys = left;
  return true;
}

// The keys up to a Ctrl-C (one not taken as a scan code): Ctrl-C ends the
// program when the console comes to it, as Ctrl-Break does.
std::string_view beforeBreak(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 3) return bytes.substr(0, i);
    if (bytes[i] == 0) ++i;
  }
  return bytes;
}

// Puts `bytes` on standard input as a pipe that ends after them.
void feedStandardInput(const std::string& bytes) {
  int ends[2];
  fuzz::check(pipe(ends) == 0, "a pipe for the keys");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
    fuzz::check(n > 0, "the keys fit in the pipe");
    done += std::size_t(n);
  }
  close(ends[1]);
  fuzz::check(dup2(ends[0], STDIN_FILENO) == STDIN_FILENO, "the pipe on standard input");
  close(ends[0]);
}

void checkCursor() {
  const Window& w = screen.window;
  fuzz::check(screen.cursorX >= w.x1 && screen.cursorX <= w.x2 && screen.cursorY >= w.y1 &&
                  screen.cursorY <= w.y2,
              "the cursor stays in the window");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A pipe holds 64 KiB without a reader; more keys than that say nothing new.
  if (size < 5 || size > 16384) return 0;
  std::uint8_t order = data[0];
  int x1 = 1 + data[1] % screenColumns, y1 = 1 + data[2] % screenRows;
  int x2 = 1 + data[3] % screenColumns, y2 = 1 + data[4] % screenRows;
  std::string sent(beforeBreak(std::string_view(reinterpret_cast<const char*>(data + 5), size - 5)));
  sent += "\r\r";

  resetScreen();
  selectWindow(x1, y1, x2, y2);
  feedStandardInput("x" + sent);
  // The 'x' settles what earlier runs left: no Enter just before, no scan
  // code waiting.
  fuzz::check(readKey(true) == 'x', "the first key is the first byte");

  std::deque<int> keys = keysOf(sent);
  bool isScanCodeNext = false;
  for (int call = 0; !keys.empty(); ++call) {
    bool byKey = (order >> (call % 8)) & 1;
    if (byKey) {
      int expected = keys.front();
      keys.pop_front();
      int key = readKey();
      fuzz::check(key == expected, "readKey gives the key sent");
      isScanCodeNext = key == 0 && !isScanCodeNext;
    } else {
      std::string expected;
      if (!lineOf(keys, isScanCodeNext, expected)) break;
      isScanCodeNext = false;
      Str255 line;
      readLine(line);
      fuzz::check(view(line) == expected, "readLine gives the line typed");
      checkCursor();
    }
  }
  // What is left is taken one key at a time; then the end of input, which
  // counts as Enter here, leaves nothing waiting for the next run.
  while (!keys.empty()) {
    fuzz::check(readKey(true) == keys.front(), "readKey gives the key sent");
    keys.pop_front();
  }
  fuzz::check(readKey(true) == 13, "the end of input counts as Enter");
  checkCursor();
  return 0;
}
