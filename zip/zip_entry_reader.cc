// One entry's data streamed out of the archive, inflated where it was
// deflated, and checked against the central directory's CRC-32 and sizes
// as it passes.
#include <algorithm>
#include <string>

#include "zip_inside.h"

namespace {

// The compressed data is read in blocks this large: few reads for a large
// entry, little memory for the many readers a verify runs at once.
constexpr std::size_t inputBlock = 64 << 10;

constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;

std::string hex32(std::uint32_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(n >> shift) & 15];
  return text;
}

// The names the application note gives the methods an archive is likely to
// hold, so that a refusal says what wrote it.
const char* methodName(std::uint16_t method) {
  switch (method) {
    case 1: return "shrunk";
    case 6: return "imploded";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "zstd";
    case 95: return "xz";
    case 99: return "AES-encrypted";
    default: return nullptr;
  }
}

bool readFailed(ZipDamage& damage, std::uint64_t offset, int error, const ZipEntry& e) {
  damage.readError = error;
  return damaged(damage, offset, "data of " + shown(e.fileName) + " cannot be read");
}

// The checks at the end of the data: all of it used, the size and CRC
// those of the directory.
bool checkEnd(ZipEntryReader& r, std::uint64_t compressedUsed, ZipDamage& damage) {
  const ZipEntry& e = *r.entry;
  std::uint64_t dataEnd = e.dataOffset + e.compressedSize;
  if (compressedUsed != e.compressedSize)
    return damaged(damage, e.dataOffset + compressedUsed,
                   "deflated data of " + shown(e.fileName) + " ends " + number(e.compressedSize - compressedUsed) +
                       " bytes before its compressed size of " + number(e.compressedSize));
  if (r.produced != e.uncompressedSize)
    return damaged(damage, dataEnd,
                   "data of " + shown(e.fileName) + " is " + number(r.produced) + " bytes, its entry says " +
                       number(e.uncompressedSize));
  if (r.crc != e.crc32)
    return damaged(damage, e.dataOffset,
                   "CRC-32 of " + shown(e.fileName) + " is " + hex32(r.crc) + ", its entry says " + hex32(e.crc32));
  r.isAtEnd = true;
  return true;
}

bool readStored(ZipEntryReader& r, std::uint8_t* buffer, std::size_t capacity, std::size_t& got,
                ZipDamage& damage) {
  const ZipEntry& e = *r.entry;
  std::uint64_t left = e.compressedSize - r.compressedTaken;
  if (left == 0) return checkEnd(r, r.compressedTaken, damage);
  std::size_t n = std::size_t(std::min<std::uint64_t>(left, capacity));
  std::uint64_t at = e.dataOffset + r.compressedTaken;
  if (int error = r.file->readAt(r.file->context, at, buffer, n); error != 0) return readFailed(damage, at, error, e);
  r.compressedTaken += n;
  r.produced += n;
  r.crc = std::uint32_t(crc32_z(r.crc, buffer, n));
  got = n;
  return true;
}

bool readDeflated(ZipEntryReader& r, std::uint8_t* buffer, std::size_t capacity, std::size_t& got,
                  ZipDamage& damage) {
  const ZipEntry& e = *r.entry;
  if (r.hasStreamEnded) return checkEnd(r, r.compressedUsed, damage);
  z_stream& s = r.stream;
  // zlib counts its output in a uInt: a larger buffer is filled in part.
  uInt room = uInt(std::min<std::size_t>(capacity, std::size_t(1) << 30));
  s.next_out = buffer;
  s.avail_out = room;
  while (s.avail_out == room) {
    if (s.avail_in == 0 && r.compressedTaken < e.compressedSize) {
      std::size_t n = std::size_t(std::min<std::uint64_t>(e.compressedSize - r.compressedTaken, inputBlock));
      std::uint64_t at = e.dataOffset + r.compressedTaken;
      if (int error = r.file->readAt(r.file->context, at, r.input.data(), n); error != 0)
        return readFailed(damage, at, error, e);
      r.compressedTaken += n;
      s.next_in = r.input.data();
      s.avail_in = uInt(n);
    }
    int result = inflate(&s, Z_NO_FLUSH);
    std::uint64_t used = r.compressedTaken - s.avail_in;
    std::size_t made = room - s.avail_out;
    // A size that lies would otherwise have a restore write without end.
    if (made > e.uncompressedSize - r.produced)
      return damaged(damage, e.dataOffset + used,
                     "data of " + shown(e.fileName) + " inflates past its size of " + number(e.uncompressedSize));
    if (result == Z_STREAM_END) {
      r.hasStreamEnded = true;
      r.compressedUsed = used;
      if (made == 0) return checkEnd(r, used, damage);
      break;
    }
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT)
      return damaged(damage, e.dataOffset + used,
                     "deflated data of " + shown(e.fileName) + " is damaged (" +
                         (s.msg != nullptr ? s.msg : "invalid data") + ")");
    if (result == Z_MEM_ERROR) return damaged(damage, e.dataOffset + used, "no memory to inflate " + shown(e.fileName));
    if (result == Z_BUF_ERROR && s.avail_in == 0 && r.compressedTaken == e.compressedSize)
      return damaged(damage, e.dataOffset + used,
                     "deflated data of " + shown(e.fileName) + " is cut short: it stops before its last block");
  }
  got = room - s.avail_out;
  r.produced += got;
  r.crc = std::uint32_t(crc32_z(r.crc, buffer, got));
  return true;
}

}  // namespace

bool startEntry(const ZipFile& file, const ZipEntry& entry, ZipEntryReader& reader, ZipDamage& damage) {
  damage = ZipDamage{};
  endEntry(reader);
  if ((entry.generalPurposeFlags & isEncrypted) != 0)
    return damaged(damage, entry.localHeaderOffset, shown(entry.fileName) + " is encrypted: its data cannot be checked");
  std::uint16_t method = entry.compressionMethod;
  if (method != methodStored && method != methodDeflated) {
    const char* name = methodName(method);
    return damaged(damage, entry.localHeaderOffset,
                   shown(entry.fileName) + " is compressed by method " + number(method) +
                       (name != nullptr ? std::string(" (") + name + ")" : std::string()) +
                       ", which this reader does not know");
  }
  reader.file = &file;
  reader.entry = &entry;
  if (method == methodDeflated) {
    reader.input.resize(inputBlock);
    reader.stream = z_stream{};
    // Raw deflate: a ZIP entry's data has no zlib header or trailer.
    if (inflateInit2(&reader.stream, -MAX_WBITS) != Z_OK)
      return damaged(damage, entry.dataOffset, "no memory to inflate " + shown(entry.fileName));
    reader.isInflating = true;
  }
  return true;
}

bool readEntry(ZipEntryReader& reader, std::uint8_t* buffer, std::size_t capacity, std::size_t& got,
               ZipDamage& damage) {
  got = 0;
  if (reader.isAtEnd) return true;
  if (capacity == 0) return damaged(damage, reader.entry->dataOffset, "no room to read into");
  return reader.isInflating ? readDeflated(reader, buffer, capacity, got, damage)
                            : readStored(reader, buffer, capacity, got, damage);
}

void endEntry(ZipEntryReader& reader) {
  if (reader.isInflating) inflateEnd(&reader.stream);
  reader = ZipEntryReader{};
}

bool checkEntryData(const ZipFile& file, const ZipEntry& entry, ZipDamage& damage,
                    std::atomic<std::uint64_t>* done) {
  ZipEntryReader reader;
  if (!startEntry(file, entry, reader, damage)) return false;
  std::vector<std::uint8_t> buffer(inputBlock * 4);
  std::uint64_t counted = 0;
  bool isSound = true;
  for (;;) {
    std::size_t got = 0;
    if (!readEntry(reader, buffer.data(), buffer.size(), got, damage)) {
      isSound = false;
      break;
    }
    if (done != nullptr) {
      done->fetch_add(reader.compressedTaken - counted, std::memory_order_relaxed);
      counted = reader.compressedTaken;
    }
    if (got == 0) break;
  }
  if (done != nullptr) done->fetch_add(entry.compressedSize - std::min(counted, entry.compressedSize), std::memory_order_relaxed);
  endEntry(reader);
  return isSound;
}
