// Text files: read by the line rule, written with CR LF line ends.
#include "dos_file.h"
#include "dos_file_inside.h"
#include "host.h"

using namespace dos_files;

namespace {

// Refills the buffer when it is used up: false at the physical end.
bool fillBuffer(TextFile& file, int& error) {
  if (file.bufferStart < file.bufferEnd) return true;
  // At the end of the file both bounds become 0, so a later call asks the host again. A failed
  // read leaves the used-up buffer as it was and also returns false, so callers must look at
  // `error` to tell failure from the end.
  long n = hostRead(file.handle, file.buffer, long(sizeof file.buffer));
  if (n < 0) {
    error = int(-n);
    return false;
  }
  file.bufferStart = 0;
  file.bufferEnd = int(n);
  return n > 0;
}

int readCheck(const TextFile& file) {
  if (!file.isOpen) return errorFileNotOpen;
  if (file.isOutput) return errorNotOpenForInput;
  return 0;
}

// The line rule: take up to CR, Ctrl-Z or the end (at most `cap` bytes into
// `into`, when given), then skip the rest of the line, its CR and one LF.
int readLineBytes(TextFile& file, char* into, int cap, int& length) {
  // Reading past the end is no error: the loop takes nothing and the result is 0 with length 0. A
  // last line without a CR is returned like any other, and an LF with no CR before it is an
  // ordinary byte of the line.
  length = 0;
  file.isLineCut = false;
  int error = 0;
  bool sawCr = false;
  while (!file.atCtrlZ && fillBuffer(file, error)) {
    char c = file.buffer[file.bufferStart];
    if (c == 26) {
      file.atCtrlZ = true;  // stays at the Ctrl-Z: every later line is empty
      break;
    }
    ++file.bufferStart;
    if (c == '\r') {
      sawCr = true;
      break;
    }
    // With a capacity of 4, "ABCDEF" gives "ABCD" and sets isLineCut at the E, yet the loop runs
    // on to the CR, so the next read starts at the next line.
    if (into != nullptr && length < cap) into[length++] = c;
    else if (into != nullptr) file.isLineCut = true;
  }
  // The CR may have been the last byte of the buffer, so it is refilled before looking for the LF.
  if (error == 0 && sawCr && fillBuffer(file, error) && file.buffer[file.bufferStart] == '\n')
    ++file.bufferStart;
  return error;
}

template <int Cap>
void readLineInto(TextFile& file, CountedString<Cap>& line, Check check) {
  int error = 0;
  // With an error pending, or when readCheck refuses, `line` keeps its former content.
  if (!isErrorPending()) {
    error = readCheck(file);
    if (error == 0) {
      int length = 0;
      error = readLineBytes(file, line.chars, Cap, length);
      line.length = std::uint8_t(length);
    }
  }
  settle(error, check, "Read", sv(file.path));
}

}  // namespace

// Opening a file that is open closes it first, as DOS does.
static void startTextFile(TextFile& file, const Str255& path, bool isOutput) {
  if (file.isOpen) hostClose(file.handle);
  file.isOpen = false;
  file.isOutput = isOutput;
  file.atCtrlZ = false;
  // Bytes left from the file read before would otherwise be returned as the start of the new one.
  file.bufferStart = file.bufferEnd = 0;
  file.isLineCut = false;
  file.path = path;
}

void openTextFile(TextFile& file, const Str255& path, Check check) {
  startTextFile(file, path, false);
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  // The first error stops every later step, and isOpen is set only after all succeed, so reads
  // after a failed opening give errorFileNotOpen.
  if (error == 0 && !r.exists) error = errorFileNotFound;
  if (error == 0 && entryOf(r).isDirectory) error = errorAccessDenied;
  if (error == 0) error = hostOpenRead(r.host, file.handle);
  if (error == 0) file.isOpen = true;
  settle(error, check, "Reset", sv(path));
}

void createTextFile(TextFile& file, const Str255& path, Check check) {
  startTextFile(file, path, true);
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0) error = replaceError(r, LinkRule::linkMayGo);
  if (error == 0) error = hostCreate(r.host, file.handle);
  if (error == 0) file.isOpen = true;
  settle(error, check, "Rewrite", sv(path));
}

void createNewTextFile(TextFile& file, const Str255& path, Check check) {
  startTextFile(file, path, true);
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0 && r.isReadOnlyDrive) error = errorWriteProtected;
  if (error == 0 && r.exists) error = errorAccessDenied;
  // Refuses an existing name by itself, which covers a file that appeared after the look-up above.
  if (error == 0) error = hostCreateNew(r.host, file.handle);
  if (error == 0) file.isOpen = true;
  settle(error, check, "Rewrite", sv(path));
}

void readTextLine(TextFile& file, Str255& line, Check check) { readLineInto(file, line, check); }

void readTextLine(TextFile& file, CountedString<4>& line, Check check) {
  readLineInto(file, line, check);
}

void skipTextLine(TextFile& file, Check check) {
  int error = 0;
  if (!isErrorPending()) {
    error = readCheck(file);
    int length = 0;
    if (error == 0) error = readLineBytes(file, nullptr, 0, length);
  }
  settle(error, check, "Read", sv(file.path));
}

bool atEndOfText(TextFile& file, Check check) {
  int error = 0;
  // Stays true when the check is skipped or fails, so a loop reading until the end stops.
  bool atEnd = true;
  if (!isErrorPending()) {
    error = readCheck(file);
    // Only peeks: the byte stays in the buffer, and fillBuffer must succeed before it is looked
    // at.
    if (error == 0)
      atEnd = file.atCtrlZ || !fillBuffer(file, error) || file.buffer[file.bufferStart] == 26;
  }
  settle(error, check, "Eof", sv(file.path));
  return atEnd;
}

void writeTextLine(TextFile& file, std::string_view text, Check check) {
  int error = 0;
  if (!isErrorPending()) {
    if (!file.isOpen) error = errorFileNotOpen;
    else if (!file.isOutput) error = errorNotOpenForOutput;
    if (error == 0) error = hostWriteAll(file.handle, text.data(), long(text.size()));
    if (error == 0) error = hostWriteAll(file.handle, "\r\n", 2);
  }
  settle(error, check, "Write", sv(file.path));
}

void closeTextFile(TextFile& file, Check check) {
  // Does not ask isErrorPending, so the handle is released even after an earlier failure.
  int error = file.isOpen ? hostClose(file.handle) : errorFileNotOpen;
  file.isOpen = false;
  file.handle = -1;
  settle(error, check, "Close", sv(file.path));
}

