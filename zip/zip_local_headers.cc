// The full check of an archive's local headers against its central
// directory: each entry's header, data and data descriptor where the
// directory says, and no entry's data running into the next.
#include <algorithm>
#include <string>

#include "zip_inside.h"

namespace {

// An archive of small entries is read in blocks this large when its local
// headers are checked, so that one read covers many; an entry longer than
// smallEntry costs a short read at each end instead (a block read for each
// would copy most of a board's upload archive twice a run).
constexpr std::size_t smallEntryReadAhead = 64 << 10;
constexpr std::size_t smallEntry = 8 << 10;
constexpr std::size_t localHeaderReadAhead = 1024;

// The data descriptor after an entry's data: its length, or 0 when none of
// its four forms (with or without signature, 4- or 8-byte sizes) says what
// the directory says. The 8-byte forms come first when the local header has
// a ZIP64 extra field, as the writer then uses them.
std::uint64_t descriptorLength(Cursor bytes, const ZipEntry& e, bool isZip64) {
  struct Form { bool hasSignature; bool isWide; };
  const Form narrowFirst[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  const Form wideFirst[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const Form& form : isZip64 ? wideFirst : narrowFirst) {
    Cursor c = bytes;
    if (form.hasSignature && take32(c) != dataDescriptorSignature) continue;
    std::uint32_t crc = take32(c);
    std::uint64_t compressed = form.isWide ? take64(c) : take32(c);
    std::uint64_t uncompressed = form.isWide ? take64(c) : take32(c);
    if (!c.isShort && crc == e.crc32 && compressed == e.compressedSize && uncompressed == e.uncompressedSize)
      return bytes.left - c.left;
  }
  return 0;
}

// The local header of `e`, whose data may run up to `limit`, the local
// header of `next` (nullptr: the central directory).
bool checkLocalHeader(Window& w, ZipEntry& e, std::uint64_t limit, const ZipEntry* next, ZipDamage& damage) {
  std::uint64_t at = e.localHeaderOffset;
  // readZipDirectory has made sure that a local header's fixed part fits
  // before `limit`.
  std::size_t readAhead = limit - at < smallEntry ? smallEntryReadAhead
                                                           : localHeaderSize + e.fileName.size() + localHeaderReadAhead;
  Cursor c;
  if (!reach(w, at, localHeaderSize, readAhead, c, damage)) return false;
  // All 30 bytes are there: the fields at their offsets in the header.
  const std::uint8_t* h = c.at;
  if (load32(h) != localHeaderSignature) return damaged(damage, at, "no local header for " + shown(e.fileName));
  // 4: version needed to extract
  std::uint16_t flags = load16(h + 6);
  std::uint16_t method = load16(h + 8);
  // 10: last mod file time and date
  std::uint64_t crc = load32(h + 14);
  std::uint64_t compressedSize = load32(h + 18);
  std::uint64_t uncompressedSize = load32(h + 22);
  std::uint16_t fileNameLength = load16(h + 26);
  std::uint16_t extraFieldLength = load16(h + 28);
  std::uint64_t variable = std::uint64_t(fileNameLength) + extraFieldLength;
  if (variable > limit - at - localHeaderSize)
    return damaged(damage, at, "local header of " + shown(e.fileName) + " runs into " + whatFollows(next));
  if (!reach(w, at + localHeaderSize, variable, readAhead, c, damage)) return false;
  std::string_view fileName = takeBytes(c, fileNameLength);
  std::string_view extraField = takeBytes(c, extraFieldLength);
  if (fileName != e.fileName)
    return damaged(damage, at, "local header names " + shown(fileName) + ", central directory " + shown(e.fileName));
  if (method != e.compressionMethod)
    return damaged(damage, at, "compression method of " + shown(e.fileName) + " differs in its local header");
  if (!checkExtraBlocks(extraField, at, e.fileName, " in its local header", damage)) return false;

  Cursor zip64;
  bool hasZip64 = findExtra(extraField, zip64ExtraId, zip64);
  if (uncompressedSize == max32 || compressedSize == max32) {
    if (!hasZip64) return damaged(damage, at, "no ZIP64 extra field in the local header of " + shown(e.fileName));
    // The local ZIP64 field holds both sizes; a writer that put in only the
    // one that overflows is read as the central directory's rule says.
    bool hasBoth = zip64.left >= 16;
    if (uncompressedSize == max32 || hasBoth) {
      std::uint64_t value = take64(zip64);
      if (uncompressedSize == max32) uncompressedSize = value;
    }
    if (compressedSize == max32) compressedSize = take64(zip64);
    if (zip64.isShort) return damaged(damage, at, "ZIP64 extra field of " + shown(e.fileName) + " is short");
  }
  // With flag bit 3 the writer did not know these when it wrote the header:
  // they may be zeros, and the data descriptor holds them.
  bool hasDescriptor = (flags & hasDataDescriptor) != 0;
  auto agrees = [&](std::uint64_t local, std::uint64_t central) {
    return local == central || (hasDescriptor && local == 0);
  };
  if (!agrees(crc, e.crc32)) return damaged(damage, at, "CRC of " + shown(e.fileName) + " differs in its local header");
  if (!agrees(compressedSize, e.compressedSize) || !agrees(uncompressedSize, e.uncompressedSize))
    return damaged(damage, at, "sizes of " + shown(e.fileName) + " differ in its local header");

  std::uint64_t dataOffset = at + localHeaderSize + variable;
  if (e.compressedSize > limit - dataOffset)
    return damaged(damage, dataOffset, "data of " + shown(e.fileName) + " runs into " + whatFollows(next));
  std::uint64_t dataEnd = dataOffset + e.compressedSize;
  std::uint64_t endOffset = dataEnd;
  if (hasDescriptor) {
    std::uint64_t room = std::min(limit - dataEnd, longestDataDescriptor);
    if (!reach(w, dataEnd, room, longestDataDescriptor, c, damage)) return false;
    std::uint64_t length = descriptorLength(c, e, hasZip64);
    if (length == 0)
      return damaged(damage, dataEnd, "data descriptor of " + shown(e.fileName) + " disagrees with the central directory");
    endOffset += length;
  }
  e.dataOffset = dataOffset;
  e.endOffset = endOffset;
  return true;
}

}  // namespace

bool checkLocalHeaders(const ZipFile& file, ZipDirectory& directory, ZipDamage& damage) {
  damage = ZipDamage{};
  Window w{file, 0, 0, 0, {}};
  FileOrder order = fileOrder(directory);
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    ZipEntry& e = directory.entries[entryAt(order, i)];
    const ZipEntry* next = entryAfter(directory, order, i);
    if (!checkLocalHeader(w, e, limitBefore(directory, next), next, damage)) return false;
  }
  return true;
}
