// The entry reader over any bytes that pass the archive check. Whatever they
// are, it asks only for bytes inside the entry's data, never hands out more
// than the entry's size, and either says the end with exactly the size and
// CRC-32 the directory gives, or refuses with what disagrees and an offset
// inside the file. The first byte chooses the block size it is read in.
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "fuzz_support.h"
#include "zip_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t block = std::size_t(1) << (data[0] % 18);
  fuzz::Bytes bytes{data + 1, size - 1};
  ZipFile file{fuzz::readChecked, &bytes, bytes.size};
  ZipDirectory directory;
  ZipDamage damage;
  if (!readZipDirectory(file, directory, damage) || !checkLocalHeaders(file, directory, damage)) return 0;
  std::vector<std::uint8_t> buffer(block);
  for (const ZipEntry& e : directory.entries) {
    ZipEntryReader reader;
    if (!startEntry(file, e, reader, damage)) {
      fuzz::check(!damage.what.empty(), "a refused entry says why");
      continue;
    }
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    bool isSound = true;
    for (std::size_t got = 1; got != 0;) {
      if (!readEntry(reader, buffer.data(), buffer.size(), got, damage)) {
        isSound = false;
        break;
      }
      fuzz::check(got <= block, "a read fills no more than its buffer");
      total += got;
      crc = std::uint32_t(crc32_z(crc, buffer.data(), got));
      fuzz::check(total <= e.uncompressedSize, "no more than the entry's size is handed out");
    }
    endEntry(reader);
    if (isSound) {
      fuzz::check(total == e.uncompressedSize, "a sound entry has its size");
      fuzz::check(crc == e.crc32, "a sound entry has its CRC-32");
    } else {
      fuzz::check(!damage.what.empty(), "damage says what");
      fuzz::check(damage.offset <= bytes.size, "damage lies inside the file");
    }
  }
  return 0;
}
