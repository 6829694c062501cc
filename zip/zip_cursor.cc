// Reading an archive's bytes into the window, and the words of a damage
// report.
#include "zip_cursor.h"

#include <algorithm>
#include <utility>

#include "dos_string.h"

// Refills the window's buffer for `reach` and words the damage reports; a failed check returns
// through `damaged`, which records the reason and place and yields false.
bool readIntoWindow(Window& w, std::uint64_t offset, std::uint64_t n, std::size_t readAhead, ZipDamage& damage) {
  // Subtracting instead of adding `offset + n` avoids 64-bit wraparound; the first test keeps the
  // subtraction from underflowing.
  if (offset > w.file.size || n > w.file.size - offset)
    return damaged(damage, offset, "runs past the end of the file");
  std::size_t want = std::size_t(std::min<std::uint64_t>(std::max<std::uint64_t>(n, readAhead), w.file.size - offset));
  if (want > w.capacity) {
    w.bytes.reset(new std::uint8_t[want]);  // left uninitialised: the read fills it
    w.capacity = want;
  }
  w.start = offset;
  w.size = want;
  int error = want == 0 ? 0 : w.file.readAt(w.file.context, offset, w.bytes.get(), want);
  if (error != 0) {
    // A failed read may have overwritten the buffer, so an empty window keeps `reach` from serving
    // its bytes.
    w.size = 0;
    damage.readError = error;
    return damaged(damage, offset, "cannot be read");
  }
  return true;
}

bool damaged(ZipDamage& damage, std::uint64_t offset, std::string what) {
  damage.what = std::move(what);
  damage.offset = offset;
  return false;
}

std::string shown(std::string_view name) {
  // The cut counts raw bytes, so carets can make the text longer than 60.
  std::string text = caretShown(name.substr(0, 60));
  if (name.size() > 60) text += "...";
  return text;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

std::string hex16(std::uint16_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Highest digit first, zeros kept: 2048 gives 0x0800.
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(n >> shift) & 15];
  return text;
}
