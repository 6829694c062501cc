// The records of a ZIP archive built field by field, little-endian by
// shifts, in the order and under the names of the ZIP application note.
#include "zip_write.h"

namespace {

constexpr std::uint32_t all32 = 0xFFFFFFFF;
constexpr std::uint16_t all16 = 0xFFFF;

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char(std::uint8_t(value >> (8 * i)));
}
void put16(std::string& out, std::uint64_t value) { put(out, value, 2); }
void put32(std::string& out, std::uint64_t value) { put(out, value, 4); }
void put64(std::string& out, std::uint64_t value) { put(out, value, 8); }

// The version needed to extract: 1.0 stored, 2.0 deflated, 4.5 with ZIP64
// fields, never below what the entry already says.
std::uint16_t versionNeeded(const ZipEntry& e, bool hasZip64) {
  std::uint16_t needed = hasZip64 ? 45 : e.compressionMethod == 0 ? 10 : 20;
  return e.versionNeeded > needed ? e.versionNeeded : needed;
}

// The entry's extra fields without any ZIP64 field, which is always made
// anew from the entry's values. Bytes that do not form a whole field are
// kept as they are.
std::string otherExtraFields(std::string_view extra) {
  std::string kept;
  std::size_t at = 0, start = 0;
  std::uint16_t id = 0;
  std::string_view data;
  for (; nextExtraField(extra, at, id, data); start = at)
    if (id != zip64ExtraId) kept.append(extra.substr(start, at - start));
  kept.append(extra.substr(start));
  return kept;
}

std::uint16_t dosTimeOf(const ZipEntry& e) { return std::uint16_t(e.dosTime & 0xFFFF); }
std::uint16_t dosDateOf(const ZipEntry& e) { return std::uint16_t(e.dosTime >> 16); }

}  // namespace

std::uint32_t zipExternalAttributes(std::uint32_t unixMode) {
  constexpr std::uint32_t ownerWrite = 0200;
  constexpr std::uint32_t typeBits = 0170000;
  constexpr std::uint32_t directoryType = 0040000;
  std::uint32_t dos = 0x20;
  if ((unixMode & ownerWrite) == 0) dos |= 0x01;
  if ((unixMode & typeBits) == directoryType) dos |= 0x10;
  return (unixMode & 0xFFFF) << 16 | dos;
}

bool zipNeedsLocalZip64(std::uint64_t uncompressedSize, const ZipLimits& limits) {
  // Stored blocks add 5 bytes to every 16 KiB at worst, a chunk's end a few
  // more; 1/256 and 64 KiB leave room to spare.
  std::uint64_t worst = uncompressedSize + uncompressedSize / 256 + (64 << 10);
  return worst >= limits.max32;
}

void appendLocalHeader(std::string& out, const ZipEntry& e, bool hasZip64Sizes) {
  std::string extra;
  if (hasZip64Sizes) {
    // The local ZIP64 field holds both sizes, whichever overflows.
    put16(extra, zip64ExtraId);
    put16(extra, 16);
    put64(extra, e.uncompressedSize);
    put64(extra, e.compressedSize);
  }
  extra += otherExtraFields(e.extraField);
  put32(out, localHeaderSignature);
  put16(out, versionNeeded(e, hasZip64Sizes));
  put16(out, e.generalPurposeFlags);
  put16(out, e.compressionMethod);
  put16(out, dosTimeOf(e));
  put16(out, dosDateOf(e));
  put32(out, e.crc32);
  put32(out, hasZip64Sizes ? all32 : e.compressedSize);
  put32(out, hasZip64Sizes ? all32 : e.uncompressedSize);
  put16(out, e.fileName.size());
  put16(out, extra.size());
  out += e.fileName;
  out += extra;
}

void appendCentralHeader(std::string& out, const ZipEntry& e, const ZipLimits& limits) {
  bool bigUncompressed = e.uncompressedSize >= limits.max32;
  bool bigCompressed = e.compressedSize >= limits.max32;
  bool bigOffset = e.localHeaderOffset >= limits.max32;
  std::string extra;
  if (bigUncompressed || bigCompressed || bigOffset) {
    put16(extra, zip64ExtraId);
    put16(extra, 8 * (int(bigUncompressed) + int(bigCompressed) + int(bigOffset)));
    if (bigUncompressed) put64(extra, e.uncompressedSize);
    if (bigCompressed) put64(extra, e.compressedSize);
    if (bigOffset) put64(extra, e.localHeaderOffset);
  }
  bool hasZip64 = !extra.empty();
  extra += otherExtraFields(e.extraField);
  put32(out, centralHeaderSignature);
  put16(out, e.versionMadeBy);
  put16(out, versionNeeded(e, hasZip64));
  put16(out, e.generalPurposeFlags);
  put16(out, e.compressionMethod);
  put16(out, dosTimeOf(e));
  put16(out, dosDateOf(e));
  put32(out, e.crc32);
  put32(out, bigCompressed ? all32 : e.compressedSize);
  put32(out, bigUncompressed ? all32 : e.uncompressedSize);
  put16(out, e.fileName.size());
  put16(out, extra.size());
  put16(out, e.fileComment.size());
  put16(out, 0);  // disk number start
  put16(out, e.internalAttributes);
  put32(out, e.externalAttributes);
  put32(out, bigOffset ? all32 : e.localHeaderOffset);
  out += e.fileName;
  out += extra;
  out += e.fileComment;
}

void appendEndRecords(std::string& out, std::uint64_t entryCount, std::uint64_t centralDirectoryOffset,
                      std::uint64_t centralDirectorySize, const ZipLimits& limits, std::string_view comment) {
  bool bigCount = entryCount >= limits.max16;
  bool bigSize = centralDirectorySize >= limits.max32;
  bool bigOffset = centralDirectoryOffset >= limits.max32;
  if (bigCount || bigSize || bigOffset) {
    std::uint64_t zip64EndAt = centralDirectoryOffset + centralDirectorySize;
    put32(out, zip64EndRecordSignature);
    put64(out, zip64EndRecordSize - 12);  // the record's size after this field
    put16(out, zipMadeByUnix);
    put16(out, 45);
    put32(out, 0);  // number of this disk
    put32(out, 0);  // disk where the central directory starts
    put64(out, entryCount);
    put64(out, entryCount);
    put64(out, centralDirectorySize);
    put64(out, centralDirectoryOffset);
    put32(out, zip64LocatorSignature);
    put32(out, 0);  // disk with the ZIP64 end record
    put64(out, zip64EndAt);
    put32(out, 1);  // total number of disks
  }
  put32(out, endRecordSignature);
  put16(out, 0);  // number of this disk
  put16(out, 0);  // disk where the central directory starts
  put16(out, bigCount ? all16 : entryCount);
  put16(out, bigCount ? all16 : entryCount);
  put32(out, bigSize ? all32 : centralDirectorySize);
  put32(out, bigOffset ? all32 : centralDirectoryOffset);
  put16(out, comment.size());
  out += comment;
}
