// One entry's data streamed out of an archive and checked: good entries,
// stored and deflated, come back byte for byte in any block size; each kind
// of damage (CRC, either size, data cut short or garbled, a method the
// reader does not know) is refused with the archive offset where it shows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zip_read.h"
#include "zip_write.h"

namespace {

// Builds archives of one entry in memory and streams the entry back through startEntry, readEntry
// and endEntry. archiveOf takes the entry's claimed fields apart from the bytes stored, so a test
// can make the two disagree while the directory stays well formed; readAll is the loop the good
// and the damaged cases share. The last test swaps the memory for a read that fails. Data for
// method 8 is made here with zlib.
std::string deflated(const std::string& data) {
  z_stream s{};
  // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
  // the form ZIP stores.
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so the single deflate call with Z_FINISH can complete; the resize
  // below drops what was not used.
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = uInt(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = uInt(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::uint32_t crcOf(const std::string& data) {
  return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// A file whose deflated form holds several blocks and back-references.
std::string sampleData(std::size_t size) {
  std::string data;
  // A fixed start and unsigned wrap-around give the same bytes on every run.
  std::uint32_t x = 12345;
  while (data.size() < size) {
    x = x * 1103515245 + 12345;
    data += "USER " + std::to_string(x % 977) + (x % 7 == 0 ? char(x >> 16) : ' ') + "\r\n";
  }
  data.resize(size);
  return data;
}

// An archive of one entry named USERS.DAT holding `stored` as its data,
// with the directory saying `entry`'s method, CRC and sizes.
struct OneEntry {
  std::string bytes;
  ZipDirectory directory;
};
OneEntry archiveOf(ZipEntry entry, const std::string& stored) {
  OneEntry a;
  entry.fileName = "USERS.DAT";
  // The true length, whatever the caller set: the compressed size never disagrees with the bytes
  // in the archive, only with where the deflate stream ends.
  entry.compressedSize = stored.size();
  appendLocalHeader(a.bytes, entry, false);
  a.bytes += stored;
  std::uint64_t directoryAt = a.bytes.size();
  appendCentralHeader(a.bytes, entry);
  appendEndRecords(a.bytes, 1, directoryAt, a.bytes.size() - directoryAt);
  ZipFile file = zipFileInMemory(a.bytes.data(), a.bytes.size());
  ZipDamage damage;
  // Damaged entries must pass these checks too; what is wrong with them is left for the reading of
  // the data to find.
  EXPECT_TRUE(readZipDirectory(file, a.directory, damage) && checkLocalHeaders(file, a.directory, damage))
      << damage.what;
  return a;
}
// A non-empty `stored` replaces the deflated form while CRC and size still describe `data`.
OneEntry deflatedEntry(const std::string& data, std::string stored = "") {
  ZipEntry e;
  e.compressionMethod = 8;
  e.crc32 = crcOf(data);
  e.uncompressedSize = data.size();
  return archiveOf(e, stored.empty() ? deflated(data) : stored);
}

// Reads the entry in blocks of `block` bytes: true with `out` when every
// check passed.
bool readAll(const OneEntry& a, std::size_t block, std::string& out, ZipDamage& damage) {
  ZipFile file = zipFileInMemory(a.bytes.data(), a.bytes.size());
  ZipEntryReader reader;
  if (!startEntry(file, a.directory.entries[0], reader, damage)) return false;
  std::vector<std::uint8_t> buffer(block);
  bool isSound = true;
  // `got` starts at 1 only to enter the loop; a successful read of 0 bytes marks the end.
  for (std::size_t got = 1; got != 0;) {
    if (!readEntry(reader, buffer.data(), buffer.size(), got, damage)) {
      isSound = false;
      break;
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  // Reached after a failed read too. `out` then holds what came before the damage, so callers must
  // go by the result.
  endEntry(reader);
  return isSound;
}

TEST(ZipEntryReader, GoodEntriesComeBackWholeInAnyBlockSize) {
  std::string data = sampleData(300000);
  ZipEntry stored;
  stored.crc32 = crcOf(data);
  stored.uncompressedSize = data.size();
  // The two empty entries differ: deflating nothing still yields a short stream, storing it leaves
  // no data bytes.
  struct Case {
    const char* what;
    OneEntry archive;
    std::string data;
  } cases[] = {
      {"deflated", deflatedEntry(data), data},
      {"stored", archiveOf(stored, data), data},
      {"empty, deflated", deflatedEntry(""), ""},
      {"empty, stored", archiveOf(ZipEntry{}, ""), ""},
  };
  for (const Case& c : cases)
    for (std::size_t block : {1, 7, 4096, 1 << 20}) {
      // One byte at a time would take 300000 calls per entry, so only the empty ones run at that
      // size.
      if (block == 1 && c.data.size() > 100000) continue;
      std::string out;
      ZipDamage damage;
      EXPECT_TRUE(readAll(c.archive, block, out, damage)) << c.what << " in " << block << ": " << damage.what;
      EXPECT_TRUE(out == c.data) << c.what << " in blocks of " << block;
    }
  // checkEntryData counts every compressed byte for the progress line.
  OneEntry a = deflatedEntry(data);
  ZipFile file = zipFileInMemory(a.bytes.data(), a.bytes.size());
  std::atomic<std::uint64_t> done{0};
  ZipDamage damage;
  EXPECT_TRUE(checkEntryData(file, a.directory.entries[0], damage, &done)) << damage.what;
  EXPECT_EQ(a.directory.entries[0].compressedSize, done.load());
}

TEST(ZipEntryReader, EachDamageIsNamedWithItsOffset) {
  std::string data = sampleData(200000);
  std::string packed = deflated(data);
  OneEntry good = deflatedEntry(data);
  // Every archive here has the same entry name, so its data starts at the same place; the loop
  // checks this.
  std::uint64_t dataAt = good.directory.entries[0].dataOffset;

  ZipEntry badCrc;
  badCrc.compressionMethod = 8;
  badCrc.crc32 = crcOf(data) ^ 1;
  badCrc.uncompressedSize = data.size();
  // Copied with the wrong CRC, which is put right below, so the size is all that is wrong.
  ZipEntry longer = badCrc;
  ZipEntry shorter = badCrc;
  longer.crc32 = shorter.crc32 = crcOf(data);
  longer.uncompressedSize = data.size() + 1;
  shorter.uncompressedSize = data.size() - 1;
  ZipEntry storedBadCrc;
  storedBadCrc.crc32 = crcOf(data) ^ 0x80000000u;
  storedBadCrc.uncompressedSize = data.size();
  std::string flipped = packed;
  // Where a changed byte in a deflate stream first shows depends on the stream, so its case takes
  // any text and any offset in the data.
  flipped[packed.size() / 2] ^= 0x5A;
  std::string flippedStored = data;
  flippedStored[1000] ^= 1;
  ZipEntry stored = storedBadCrc;
  stored.crc32 = crcOf(data);

  struct Case {
    const char* what;
    OneEntry archive;
    const char* says;
    // Both ends are allowed. A CRC covers the whole entry, so a wrong one is reported at the
    // data's start, 0; with JUNK appended the stream ends at packed.size(), 4 bytes short of the
    // compressed size.
    std::uint64_t lowest, highest;  // where the offset may lie, from the data's start
  } cases[] = {
      {"CRC differs", archiveOf(badCrc, packed), "CRC-32 of USERS.DAT is 0x", 0, 0},
      {"stored, CRC differs", archiveOf(storedBadCrc, data), "CRC-32 of USERS.DAT is 0x", 0, 0},
      {"a flipped stored byte", archiveOf(stored, flippedStored), "CRC-32 of USERS.DAT", 0, 0},
      {"uncompressed size larger", archiveOf(longer, packed), "data of USERS.DAT is 200000 bytes, its entry says 200001",
       packed.size(), packed.size()},
      {"uncompressed size smaller", archiveOf(shorter, packed), "inflates past its size of 199999", 0, packed.size()},
      {"compressed size larger than the data", deflatedEntry(data, packed + "JUNK"),
       "ends 4 bytes before its compressed size", packed.size(), packed.size()},
      {"data cut short", deflatedEntry(data, packed.substr(0, packed.size() / 2)), "is cut short",
       packed.size() / 2, packed.size() / 2},
      {"data garbled", deflatedEntry(data, flipped), "", 0, packed.size()},
  };
  for (const Case& c : cases) {
    std::string out;
    ZipDamage damage;
    EXPECT_FALSE(readAll(c.archive, 65536, out, damage)) << c.what;
    EXPECT_NE(std::string::npos, damage.what.find(c.says)) << c.what << ": " << damage.what;
    EXPECT_NE(std::string::npos, damage.what.find("USERS.DAT")) << c.what << ": " << damage.what;
    std::uint64_t at = c.archive.directory.entries[0].dataOffset;
    EXPECT_EQ(dataAt, at) << c.what;
    EXPECT_GE(damage.offset, at + c.lowest) << c.what << ": " << damage.what;
    EXPECT_LE(damage.offset, at + c.highest) << c.what << ": " << damage.what;
    EXPECT_EQ(0, damage.readError) << c.what;
  }
}

TEST(ZipEntryReader, UnknownMethodsAndEncryptionAreRefusedByName) {
  std::string data = "x";
  struct Case {
    std::uint16_t method, flags;
    const char* says;
  } cases[] = {
      {12, 0, "compressed by method 12 (bzip2), which this reader does not know"},
      {9, 0, "method 9 (deflate64)"},
      {77, 0, "method 77, which"},
      {8, 1, "USERS.DAT is encrypted"},
  };
  for (const Case& c : cases) {
    ZipEntry e;
    e.compressionMethod = c.method;
    e.generalPurposeFlags = c.flags;
    e.crc32 = crcOf(data);
    e.uncompressedSize = 1;
    // "x" is no complete stream for any of these methods, so the refusal has to come from the
    // entry's fields, before any decoding.
    OneEntry a = archiveOf(e, data);
    ZipFile file = zipFileInMemory(a.bytes.data(), a.bytes.size());
    ZipEntryReader reader;
    ZipDamage damage;
    EXPECT_FALSE(startEntry(file, a.directory.entries[0], reader, damage)) << c.says;
    EXPECT_NE(std::string::npos, damage.what.find(c.says)) << damage.what;
    EXPECT_EQ(0u, damage.offset);
  }
}

// A read that fails is said as a read error, not as damage to the archive.
int failingRead(void*, std::uint64_t, std::uint8_t*, std::size_t) { return 5; }

TEST(ZipEntryReader, AFailedReadIsNoDamage) {
  // The directory was read from memory beforehand, so failingRead is first asked for the entry
  // itself; its 5 must arrive unchanged in readError.
  OneEntry a = deflatedEntry(sampleData(1000));
  ZipFile file{failingRead, nullptr, a.bytes.size()};
  ZipDamage damage;
  EXPECT_FALSE(checkEntryData(file, a.directory.entries[0], damage));
  EXPECT_EQ(5, damage.readError);
  EXPECT_EQ(a.directory.entries[0].dataOffset, damage.offset);
}

}  // namespace
