// Writing a ZIP archive's records as the ZIP application note lays them out:
// bytes built into a buffer, which the caller writes. No host calls here.
// An entry is described by the reader's ZipEntry, so an entry read from the
// old archive goes into the new directory as it is, at its new offset.
//
// An archive is written as: for each entry its local header (built before
// the data with what is known, and built again over it once the CRC, sizes
// and method are: the length stays the same), its data; then a central
// directory header per entry, and the end records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zip_read.h"

// Made by Unix (3), to version 4.5 of the application note (ZIP64).
constexpr std::uint16_t zipMadeByUnix = (3 << 8) | 45;

// A count at or above max16, or a size or offset at or above max32, goes in a
// ZIP64 field with all ones in its place. Tests lower them to force ZIP64 on
// a small archive.
struct ZipLimits {
  std::uint64_t max16 = 0xFFFF;
  std::uint64_t max32 = 0xFFFFFFFF;
};

// The external attributes of a file of `unixMode` (type and permission
// bits): the mode in the high 16 bits, DOS attributes low: read-only (0x01)
// when the owner write bit is clear, directory (0x10), archive (0x20).
std::uint32_t zipExternalAttributes(std::uint32_t unixMode);

// The extended timestamp, as Info-ZIP writes and reads it: flags saying that
// only the modification time follows (nothing else is known), then that time
// in UTC seconds in four bytes. The same bytes go in the local and the
// central header. Readers take those bytes as signed (the application note)
// or as unsigned (7-Zip; unzip when the DOS date says which): a time before
// 1970 or past January 2038, where they part, has no field, and the DOS
// time stands alone.
constexpr std::uint16_t zipTimeExtraId = 0x5455;
constexpr std::size_t zipTimeExtraSize = 4 + 5;
// Appends the field for `unixSeconds` to `extra`: false when that time has none.
bool appendTimeExtra(std::string& extra, long long unixSeconds);

// The folder an entry's file came from, Kestrel's own field: its DOS path
// with the drive ("C:\BBS\DOORS"), bytes as the names are. The ID is one the
// ZIP application note leaves to private use; other readers skip it.
constexpr std::uint16_t zipFolderExtraId = 0x444B;

// The Unix owner and group, as Info-ZIP writes and reads them (version 1,
// each number in four bytes), the same in the local and the central header:
// `unzip -X` run by root gives a file its owner back from it.
constexpr std::uint16_t zipOwnerExtraId = 0x7875;
constexpr std::size_t zipOwnerExtraSize = 4 + 11;
void appendOwnerExtra(std::string& extra, std::uint32_t uid, std::uint32_t gid);

// Whether a new entry of `uncompressedSize` bytes carries both sizes in a
// ZIP64 field of its local header: decided before its data is written, with
// room for what deflate may add to data that does not compress.
bool zipNeedsLocalZip64(std::uint64_t uncompressedSize, const ZipLimits& limits = {});

// Appends the local file header of `entry`: its name, method, time, CRC and
// sizes, and its extraField (the caller's own fields; a ZIP64 field in it is
// left out and made anew). With `hasZip64Sizes` the sizes are in a ZIP64
// extra field and the header's own are all ones. For the same name, extra
// field and `hasZip64Sizes` the header's length is always the same. The name
// and the extra field must each fit in 65,535 bytes (DOS names always do).
void appendLocalHeader(std::string& out, const ZipEntry& entry, bool hasZip64Sizes);

// Appends the central directory file header of `entry`, with a ZIP64 extra
// field holding the sizes and offset that reach the limits, in the order the
// application note gives, before the entry's other extra fields.
void appendCentralHeader(std::string& out, const ZipEntry& entry, const ZipLimits& limits = {});

// Appends what follows the central directory: a ZIP64 end record and its
// locator when the count, size or offset reach the limits, then the end
// record. The ZIP64 end record is taken to start right after the directory.
void appendEndRecords(std::string& out, std::uint64_t entryCount, std::uint64_t centralDirectoryOffset,
                      std::uint64_t centralDirectorySize, const ZipLimits& limits = {},
                      std::string_view comment = {});
