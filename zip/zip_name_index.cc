// The directory's entries by name: an open-addressing table keyed by a hash
// of the name with A to Z taken as a to z, as DOS names compare.
#include <cstring>

#include "dos_string.h"
#include "zip_read.h"

namespace {

// Eight bytes of a name with A to Z made a to z, all at once: a byte from
// 0x41 to 0x5A gets its 0x20 bit, as lowerAscii (dos_string.h) makes it
// byte by byte. Each byte's low seven bits plus a constant below 0x80
// cannot carry into the next byte, so the high bits of the two sums say
// whether the byte is at least 'A' and whether it is past 'Z'.
std::uint64_t foldedWord(std::uint64_t bytes) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highBits = 0x80 * ones;
  std::uint64_t low7 = bytes & ~highBits;
  std::uint64_t atLeastA = low7 + (0x80 - 'A') * ones;
  std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * ones;
  std::uint64_t isUpper = atLeastA & ~pastZ & ~bytes & highBits;
  return bytes | isUpper >> 2;
}

// A hash of the folded name, so that names the same but for case (as
// sameLetters compares them) hash alike: its bytes taken eight at a time
// (the last eight overlapping the step before; a short name as two
// overlapping halves, or three of its bytes), a multiply a step, and a
// final mix that brings the high bits down to the low ones the table uses.
// A DOS name is hashed in two steps.
inline std::size_t foldedHash(std::string_view name) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15;
  const char* p = name.data();
  std::size_t n = name.size();
  auto load = [&](std::size_t at, std::size_t width) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + at, width);  // little-endian or not, alike for names alike
    return word;
  };
  std::uint64_t h = n * k;
  auto step = [&](std::uint64_t word) { h = (h ^ foldedWord(word)) * k; };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) step(load(i, 8));
    step(load(n - 8, 8));
  } else if (n >= 4) {
    step(load(0, 4) | load(n - 4, 4) << 32);
  } else if (n > 0) {
    step(std::uint64_t(std::uint8_t(p[0])) | std::uint64_t(std::uint8_t(p[n / 2])) << 8 |
         std::uint64_t(std::uint8_t(p[n - 1])) << 16);
  }
  h ^= h >> 32;
  h *= k;
  return std::size_t(h ^ h >> 29);
}

}  // namespace

ZipNameIndex indexByName(const ZipDirectory& directory) {
  const std::vector<ZipEntry>& entries = directory.entries;
  // At most half full, so that a probe seldom passes more than a name or two.
  std::size_t size = 1;
  while (size < 2 * entries.size()) size *= 2;
  ZipNameIndex index;
  index.slots.assign(size, 0);
  index.next.assign(entries.size(), -1);
  // The last entry of each name met so far, while the chains are made.
  std::vector<std::size_t> last(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t slot = foldedHash(entries[i].fileName) & (size - 1);
    while (index.slots[slot] != 0 && !sameLetters(entries[index.slots[slot] - 1].fileName, entries[i].fileName))
      slot = (slot + 1) & (size - 1);
    // A later entry of a name already there is not found by the name: the
    // first is, and the later ones follow it in order.
    if (index.slots[slot] == 0) {
      index.slots[slot] = i + 1;
      last[i] = i;
    } else {
      std::size_t first = index.slots[slot] - 1;
      index.next[last[first]] = (long long)i;
      last[first] = i;
    }
  }
  return index;
}

long long findByName(const ZipNameIndex& index, const ZipDirectory& directory, std::string_view name) {
  if (index.slots.empty()) return -1;
  std::size_t mask = index.slots.size() - 1;
  for (std::size_t slot = foldedHash(name) & mask; index.slots[slot] != 0; slot = (slot + 1) & mask) {
    std::size_t i = index.slots[slot] - 1;
    if (sameLetters(directory.entries[i].fileName, name)) return (long long)i;
  }
  return -1;
}
