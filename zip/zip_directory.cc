// The archive's end records and central directory from its raw bytes,
// checked as they are read: every length and offset from the file is held
// against the file's size and the records around it before it is used. The
// steps in the order of readZipDirectory: find the end record, decode it
// and the ZIP64 end record it may point to, check what they say of the
// directory, decode the directory, and check that the entries it lists lie
// before it, apart.
#include <algorithm>
#include <cstring>
#include <string>

#include "zip_inside.h"

namespace {

// Reads of the central directory go in blocks this large, so that a
// directory costs a read per few hundred entries, not two per entry. Not
// larger: each page of a fresh buffer costs a page fault, and a read from the
// page cache costs less than the four faults of another 16 KiB (a directory
// of 1,000 entries is 70 KB, read on every run of the DIR-file phase).
constexpr std::size_t directoryReadAhead = 16 << 10;

int readFromMemory(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  std::memcpy(buffer, static_cast<const std::uint8_t*>(context) + offset, size);
  return 0;
}

// Where the end record starts. It is followed only by its comment, at most
// 65535 bytes. Searches back for a signature whose comment reaches exactly
// to the end of the file, so that a comment holding those four bytes is not
// taken for the record. The tail read holds the ZIP64 locator before it
// too. Most archives have no comment: the last 4 KiB are searched first,
// and the whole tail read only when the record is not in them (the search
// finds the same record either way: the one nearest the end).
bool findEndRecord(Window& w, std::uint64_t& endRecordAt, ZipDamage& damage) {
  const ZipFile& file = w.file;
  if (file.size < endRecordSize) return damaged(damage, 0, "no end record");
  endRecordAt = file.size;
  for (std::uint64_t tailMost : {std::uint64_t(4 << 10), std::uint64_t(endRecordSize + max16 + zip64LocatorSize)}) {
    std::uint64_t tailSize = std::min(file.size, tailMost);
    std::uint64_t tailStart = file.size - tailSize;
    Cursor tail;
    if (!reach(w, tailStart, tailSize, 0, tail, damage)) return false;
    for (std::uint64_t i = tailSize - endRecordSize + 1; i-- > 0;) {
      Cursor c{tail.at + i, std::size_t(tailSize - i)};
      if (take32(c) != endRecordSignature) continue;
      Cursor length{tail.at + i + endRecordSize - 2, 2};
      if (i + endRecordSize + take16(length) == tailSize) {
        endRecordAt = tailStart + i;
        break;
      }
    }
    if (endRecordAt != file.size || tailSize == file.size) break;
  }
  if (endRecordAt == file.size) return damaged(damage, file.size, "no end record");
  return true;
}

// What the end record says, with the ZIP64 end record's fields in place of
// those it leaves to it, and where the central directory must end.
struct EndRecord {
  std::uint64_t at = 0;
  std::uint16_t numberOfThisDisk = 0;
  std::uint16_t diskWhereCentralDirectoryStarts = 0;
  std::uint64_t entriesOnThisDisk = 0;
  std::uint64_t totalEntries = 0;
  std::uint64_t centralDirectorySize = 0;
  std::uint64_t centralDirectoryOffset = 0;
  std::uint64_t directoryEnd = 0;  // the end record, or the ZIP64 end record when there is one
};

// The end record at `end.at`, and the archive comment after it.
bool decodeEndRecord(Window& w, EndRecord& end, ZipDirectory& directory, ZipDamage& damage) {
  Cursor c;
  if (!reach(w, end.at, w.file.size - end.at, 0, c, damage)) return false;
  take32(c);
  end.numberOfThisDisk = take16(c);
  end.diskWhereCentralDirectoryStarts = take16(c);
  end.entriesOnThisDisk = take16(c);
  end.totalEntries = take16(c);
  end.centralDirectorySize = take32(c);
  end.centralDirectoryOffset = take32(c);
  std::uint16_t commentLength = take16(c);
  directory.comment = takeBytes(c, commentLength);
  end.directoryEnd = end.at;
  return true;
}

// The ZIP64 end record, where the end record leaves a field to it or its
// directory does not end at it: its fields replace the end record's, which
// must agree with them where they are not all ones.
bool decodeZip64End(Window& w, EndRecord& end, ZipDirectory& directory, ZipDamage& damage) {
  // A field all ones says "see the ZIP64 end record". Where none is, and the
  // directory ends at the end record, there is no ZIP64 record between the
  // two: the locator's signature before the end record is then the end of
  // the last name or comment in the directory, not a locator.
  bool needsZip64 = end.numberOfThisDisk == max16 || end.diskWhereCentralDirectoryStarts == max16 ||
                    end.entriesOnThisDisk == max16 || end.totalEntries == max16 ||
                    end.centralDirectorySize == max32 || end.centralDirectoryOffset == max32;
  bool isPlain = !needsZip64 && end.centralDirectoryOffset + end.centralDirectorySize == end.at;
  if (isPlain || end.at < zip64LocatorSize) return true;
  std::uint64_t locatorAt = end.at - zip64LocatorSize;
  Cursor locator;
  if (!reach(w, locatorAt, zip64LocatorSize, 0, locator, damage)) return false;
  if (take32(locator) != zip64LocatorSignature) return true;
  std::uint32_t diskWithZip64End = take32(locator);
  std::uint64_t zip64EndAt = take64(locator);
  std::uint32_t totalDisks = take32(locator);
  if (diskWithZip64End != 0 || totalDisks > 1) return damaged(damage, locatorAt, "archive spans several disks");
  if (zip64EndAt > locatorAt || locatorAt - zip64EndAt < zip64EndRecordSize)
    return damaged(damage, locatorAt, "ZIP64 end record offset " + number(zip64EndAt) + " past its locator");
  Cursor r;
  if (!reach(w, zip64EndAt, zip64EndRecordSize, 0, r, damage)) return false;
  if (take32(r) != zip64EndRecordSignature)
    return damaged(damage, zip64EndAt, "no ZIP64 end record at " + number(zip64EndAt));
  std::uint64_t sizeOfRecord = take64(r);
  take16(r);  // version made by
  take16(r);  // version needed to extract
  std::uint32_t disk = take32(r);
  std::uint32_t directoryDisk = take32(r);
  std::uint64_t entries64OnThisDisk = take64(r);
  std::uint64_t totalEntries64 = take64(r);
  std::uint64_t directorySize64 = take64(r);
  std::uint64_t directoryOffset64 = take64(r);
  // The locator follows the record and its extensible data directly.
  if (sizeOfRecord != locatorAt - zip64EndAt - 12)
    return damaged(damage, zip64EndAt, "ZIP64 end record size disagrees with its locator");
  if (disk != 0 || directoryDisk != 0) return damaged(damage, zip64EndAt, "archive spans several disks");
  // A field of the end record that is not all ones must say what the
  // ZIP64 record says.
  if ((end.entriesOnThisDisk != max16 && end.entriesOnThisDisk != entries64OnThisDisk) ||
      (end.totalEntries != max16 && end.totalEntries != totalEntries64) ||
      (end.centralDirectorySize != max32 && end.centralDirectorySize != directorySize64) ||
      (end.centralDirectoryOffset != max32 && end.centralDirectoryOffset != directoryOffset64))
    return damaged(damage, end.at, "end record and ZIP64 end record disagree");
  end.entriesOnThisDisk = entries64OnThisDisk;
  end.totalEntries = totalEntries64;
  end.centralDirectorySize = directorySize64;
  end.centralDirectoryOffset = directoryOffset64;
  end.directoryEnd = zip64EndAt;
  directory.isZip64 = true;
  return true;
}

// What the end records say of the directory: one disk, one count, and a
// directory that ends where they start.
bool checkEndRecord(const EndRecord& end, ZipDirectory& directory, ZipDamage& damage) {
  // A disk field all ones is the ZIP64 end record's, which says disk 0.
  auto isDiskZero = [&](std::uint16_t disk) { return disk == 0 || (disk == max16 && directory.isZip64); };
  if (!isDiskZero(end.numberOfThisDisk) || !isDiskZero(end.diskWhereCentralDirectoryStarts))
    return damaged(damage, end.at, "archive spans several disks");
  directory.endRecordOffset = end.directoryEnd;
  directory.centralDirectoryOffset = end.centralDirectoryOffset;
  directory.centralDirectorySize = end.centralDirectorySize;
  if (end.entriesOnThisDisk != end.totalEntries)
    return damaged(damage, end.at, "end record counts " + number(end.entriesOnThisDisk) + " and " +
                                       number(end.totalEntries) + " entries");
  if (end.centralDirectoryOffset > end.directoryEnd)
    return damaged(damage, end.at, "central directory offset " + number(end.centralDirectoryOffset) +
                                       " past the end record at " + number(end.directoryEnd));
  if (end.centralDirectorySize != end.directoryEnd - end.centralDirectoryOffset)
    return damaged(damage, end.at, "central directory size " + number(end.centralDirectorySize) +
                                       " at offset " + number(end.centralDirectoryOffset) +
                                       " does not end at the end record (" + number(end.directoryEnd) + ")");
  return true;
}

// The central directory header at `at` (its fixed part known to lie before
// `directoryEnd`) into `entry`, with the ZIP64 extra field applied, and the
// header's `length`.
bool decodeCentralHeader(Window& w, std::uint64_t at, std::uint64_t directoryEnd, std::size_t index,
                         ZipEntry& entry, std::uint64_t& length, ZipDamage& damage) {
  Cursor c;
  if (!reach(w, at, centralHeaderSize, directoryReadAhead, c, damage)) return false;
  // All 46 bytes are there: the fields at their offsets in the header.
  const std::uint8_t* h = c.at;
  if (load32(h) != centralHeaderSignature)
    return damaged(damage, at, "no central directory header for entry " + number(index + 1));
  entry.versionMadeBy = load16(h + 4);
  entry.versionNeeded = load16(h + 6);
  entry.generalPurposeFlags = load16(h + 8);
  entry.compressionMethod = load16(h + 10);
  entry.dosTime = load32(h + 12);  // the time, then the date: the date lands in the high half
  entry.crc32 = load32(h + 16);
  std::uint32_t compressedSize = load32(h + 20);
  std::uint32_t uncompressedSize = load32(h + 24);
  std::uint16_t fileNameLength = load16(h + 28);
  std::uint16_t extraFieldLength = load16(h + 30);
  std::uint16_t fileCommentLength = load16(h + 32);
  // 34: disk number start, one-disk archives only, settled by the end record
  entry.internalAttributes = load16(h + 36);
  entry.externalAttributes = load32(h + 38);
  std::uint32_t localHeaderOffset = load32(h + 42);

  std::uint64_t variable = std::uint64_t(fileNameLength) + extraFieldLength + fileCommentLength;
  length = centralHeaderSize + variable;
  if (length > directoryEnd - at)
    return damaged(damage, at, "central directory header of entry " + number(index + 1) +
                                   " runs past the directory");
  // An entry without a name cannot be extracted, looked up or listed.
  if (fileNameLength == 0) return damaged(damage, at, "entry " + number(index + 1) + " has no name");
  if (!reach(w, at + centralHeaderSize, variable, directoryReadAhead, c, damage)) return false;
  // `entry` is new: its strings are empty, and most entries have no comment.
  const char* bytes = reinterpret_cast<const char*>(c.at);
  entry.fileName.assign(bytes, fileNameLength);
  if (extraFieldLength != 0) entry.extraField.assign(bytes + fileNameLength, extraFieldLength);
  if (fileCommentLength != 0) entry.fileComment.assign(bytes + fileNameLength + extraFieldLength, fileCommentLength);
  if (!checkExtraBlocks(entry.extraField, at, entry.fileName, "", damage)) return false;

  entry.uncompressedSize = uncompressedSize;
  entry.compressedSize = compressedSize;
  entry.localHeaderOffset = localHeaderOffset;
  bool needsUncompressed = uncompressedSize == max32;
  bool needsCompressed = compressedSize == max32;
  bool needsOffset = localHeaderOffset == max32;
  if (needsUncompressed || needsCompressed || needsOffset) {
    // Only the fields whose header value is all ones are in the ZIP64 extra
    // field, in this order.
    Cursor zip64;
    if (!findExtra(entry.extraField, zip64ExtraId, zip64))
      return damaged(damage, at, "no ZIP64 extra field for " + shown(entry.fileName));
    if (needsUncompressed) entry.uncompressedSize = take64(zip64);
    if (needsCompressed) entry.compressedSize = take64(zip64);
    if (needsOffset) entry.localHeaderOffset = take64(zip64);
    if (zip64.isShort) return damaged(damage, at, "ZIP64 extra field of " + shown(entry.fileName) + " is short");
  }
  // Stored data is the file: readers take one size or the other, and get
  // another file or data that runs on into the next entry. Encrypted data
  // carries its encryption header in addition.
  if (entry.compressionMethod == 0 && (entry.generalPurposeFlags & isEncrypted) == 0 &&
      entry.compressedSize != entry.uncompressedSize)
    return damaged(damage, at, "stored " + shown(entry.fileName) + " has " + number(entry.compressedSize) +
                                   " bytes for a size of " + number(entry.uncompressedSize));
  return true;
}

// The central directory's headers into `directory.entries`, as many as the
// end record counts.
bool decodeDirectory(Window& w, const EndRecord& end, ZipDirectory& directory, ZipDamage& damage) {
  // Each header takes at least its fixed part: a count the directory
  // cannot hold reserves no more than it can.
  directory.entries.reserve(
      std::size_t(std::min<std::uint64_t>(end.totalEntries, end.centralDirectorySize / centralHeaderSize)));
  std::uint64_t at = end.centralDirectoryOffset;
  while (at < end.directoryEnd) {
    std::size_t index = directory.entries.size();
    if (end.directoryEnd - at < centralHeaderSize)
      return damaged(damage, at, "central directory header of entry " + number(index + 1) +
                                     " runs past the directory");
    // Decoded in its place in the vector: no copy of the strings.
    std::uint64_t length = 0;
    directory.entries.emplace_back();
    if (!decodeCentralHeader(w, at, end.directoryEnd, index, directory.entries.back(), length, damage)) {
      directory.entries.pop_back();
      return false;
    }
    at += length;
  }
  if (directory.entries.size() != end.totalEntries)
    return damaged(damage, end.at, "end record says " + number(end.totalEntries) +
                                       " entries, central directory holds " + number(directory.entries.size()));
  return true;
}

// Where an entry ends at the least, from what the directory says of it: its
// local header with the directory's name, its data, and a data descriptor
// when flag bit 3 asks for one. False when that passes `limit`.
bool fitsBefore(const ZipEntry& e, std::uint64_t limit) {
  std::uint64_t header = localHeaderSize + e.fileName.size();
  if (e.localHeaderOffset > limit || header > limit - e.localHeaderOffset) return false;
  std::uint64_t room = limit - e.localHeaderOffset - header;
  std::uint64_t descriptor = (e.generalPurposeFlags & hasDataDescriptor) ? shortestDataDescriptor : 0;
  return e.compressedSize <= room && descriptor <= room - e.compressedSize;
}

// Every entry's local header, data and data descriptor, as the directory
// gives their sizes, before the directory and before the next entry.
bool checkEntryPlaces(const ZipDirectory& directory, ZipDamage& damage) {
  FileOrder order = fileOrder(directory);
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const ZipEntry& e = directory.entries[entryAt(order, i)];
    const ZipEntry* next = entryAfter(directory, order, i);
    if (!fitsBefore(e, directory.centralDirectoryOffset))
      return damaged(damage, e.localHeaderOffset, "local header of " + shown(e.fileName) + " at " +
                                                      number(e.localHeaderOffset) + " past the end of the data");
    if (!fitsBefore(e, limitBefore(directory, next)))
      return damaged(damage, e.localHeaderOffset, shown(e.fileName) + " overlaps " + whatFollows(next));
  }
  return true;
}

}  // namespace

FileOrder fileOrder(const ZipDirectory& directory) {
  const std::vector<ZipEntry>& entries = directory.entries;
  FileOrder order;
  std::size_t i = 1;
  while (i < entries.size() && entries[i - 1].localHeaderOffset <= entries[i].localHeaderOffset) ++i;
  if (i >= entries.size()) return order;
  order.sorted.resize(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) order.sorted[k] = k;
  std::stable_sort(order.sorted.begin(), order.sorted.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
  });
  return order;
}

std::string whatFollows(const ZipEntry* next) {
  return next != nullptr ? shown(next->fileName) : "the central directory";
}

ZipFile zipFileInMemory(const void* data, std::uint64_t size) {
  return ZipFile{readFromMemory, const_cast<void*>(data), size};
}

bool readZipDirectory(const ZipFile& file, ZipDirectory& directory, ZipDamage& damage) {
  directory = ZipDirectory{};
  damage = ZipDamage{};
  Window w{file, 0, 0, 0, {}};
  EndRecord end;
  return findEndRecord(w, end.at, damage) && decodeEndRecord(w, end, directory, damage) &&
         decodeZip64End(w, end, directory, damage) && checkEndRecord(end, directory, damage) &&
         decodeDirectory(w, end, directory, damage) && checkEntryPlaces(directory, damage);
}
