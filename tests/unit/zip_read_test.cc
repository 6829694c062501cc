// The archive's directory read from raw bytes and checked: archives as real
// writers make them pass, one archive per kind of damage is refused with
// what disagrees. The fixtures come from tests/fixtures/zip/make.sh.
#include "zip_read.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KESTREL_ZIP_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ZipFile over(const std::string& bytes) { return zipFileInMemory(bytes.data(), bytes.size()); }

// Both levels of the check over `bytes`: true when the archive passes both.
bool passes(const std::string& bytes, ZipDirectory& directory, ZipDamage& damage) {
  ZipFile file = over(bytes);
  return readZipDirectory(file, directory, damage) && checkLocalHeaders(file, directory, damage);
}

struct GoodCase {
  const char* file;
  std::size_t entries;
  bool isZip64;          // a ZIP64 end record
  bool hasDescriptors;   // flag bit 3 on every entry
};

const GoodCase goodCases[] = {
    {"good-infozip.zip", 3, false, false},
    {"good-infozip-streamed.zip", 3, false, true},
    {"good-infozip-stdin.zip", 1, false, true},  // ZIP64 local header, 8-byte descriptor
    {"good-python.zip", 3, false, false},
    {"good-python-zip64.zip", 3, false, false},  // ZIP64 extra fields in the local headers only
    {"good-python-streamed.zip", 3, false, true},
    {"good-comment-signature.zip", 1, false, false},
    {"good-zip64-end.zip", 3, true, false},
    {"good-7z.zip", 3, false, false},
    {"good-empty.zip", 0, false, false},
};

TEST(ZipRead, ArchivesOfRealWritersPassBothChecks) {
  for (const GoodCase& c : goodCases) {
    std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    ZipDirectory directory;
    ZipDamage damage;
    EXPECT_TRUE(passes(bytes, directory, damage)) << c.file << ": " << damage.what;
    EXPECT_EQ(c.entries, directory.entries.size()) << c.file;
    EXPECT_EQ(c.isZip64, directory.isZip64) << c.file;
    // Each entry ends where the next begins and the last at the directory:
    // what a copy of whole entries relies on.
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
      const ZipEntry& e = directory.entries[i];
      std::uint64_t next = i + 1 < directory.entries.size() ? directory.entries[i + 1].localHeaderOffset
                                                            : directory.centralDirectoryOffset;
      EXPECT_EQ(next, e.endOffset) << c.file << " " << e.fileName;
      EXPECT_EQ(c.hasDescriptors, (e.generalPurposeFlags & 8) != 0) << c.file << " " << e.fileName;
    }
  }
}

TEST(ZipRead, EntriesCarryTheDirectoryFieldsWithZip64Applied) {
  for (const char* file : {"good-python.zip", "good-python-zip64.zip", "good-zip64-end.zip"}) {
    std::string bytes = fixture(file);
    ZipDirectory directory;
    ZipDamage damage;
    ASSERT_TRUE(passes(bytes, directory, damage)) << file << ": " << damage.what;
    ASSERT_EQ(3u, directory.entries.size());
    const ZipEntry& repeat = directory.entries[1];
    EXPECT_EQ("REPEAT.TXT", repeat.fileName);
    EXPECT_EQ(8, repeat.compressionMethod);
    EXPECT_EQ(3000u, repeat.uncompressedSize);
    EXPECT_LT(repeat.compressedSize, 100u);
    EXPECT_EQ(0x58616000u, repeat.dosTime) << file;  // 2024-03-01 12:00:00
    EXPECT_EQ((0644u << 16) | 0x20, repeat.externalAttributes);
  }
  std::string bytes = fixture("good-python.zip");
  ZipDirectory directory;
  ZipDamage damage;
  ASSERT_TRUE(passes(bytes, directory, damage));
  EXPECT_EQ("An archive comment from zipfile.", directory.comment);
  EXPECT_EQ("An entry comment.", directory.entries[0].fileComment);
  const ZipEntry& tiny = directory.entries[2];
  EXPECT_EQ(0, tiny.compressionMethod);
  EXPECT_EQ(0x55BC801Du, tiny.crc32);
  EXPECT_EQ(3u, tiny.compressedSize);
  EXPECT_EQ(tiny.endOffset - 3, tiny.dataOffset);
  EXPECT_EQ("\x01\x02\x03", bytes.substr(tiny.dataOffset, 3));
}

TEST(ZipRead, ALongCommentHidesNoEndRecord) {
  // A comment near its longest puts the end record far from the end of the
  // file, and a look-alike record inside the comment's last bytes must not
  // be taken for it.
  std::string bytes = fixture("good-python.zip");
  const std::string oldComment = "An archive comment from zipfile.";
  std::size_t endRecordAt = bytes.size() - 22 - oldComment.size();
  ASSERT_EQ("PK\x05\x06", bytes.substr(endRecordAt, 4));
  std::string comment(60000, 'c');
  comment.replace(comment.size() - 100, 4, "PK\x05\x06");
  bytes.resize(endRecordAt + 22);
  bytes[endRecordAt + 20] = char(comment.size() & 0xFF);
  bytes[endRecordAt + 21] = char(comment.size() >> 8);
  bytes += comment;
  ZipDirectory directory;
  ZipDamage damage;
  ASSERT_TRUE(passes(bytes, directory, damage)) << damage.what;
  EXPECT_EQ(3u, directory.entries.size());
  EXPECT_TRUE(directory.comment == comment);
}

struct BadCase {
  const char* file;
  bool passesDirectoryCheck;  // only the local headers show it
  const char* what;           // a part of the text
};

const BadCase badCases[] = {
    {"bad-count-understated.zip", false, "end record says 2 entries, central directory holds 3"},
    {"bad-count-overstated.zip", false, "end record says 4 entries, central directory holds 3"},
    {"bad-directory-offset-past-end.zip", false, "central directory offset 3475 past the end record"},
    {"bad-directory-size.zip", false, "does not end at the end record"},
    {"bad-local-offset-past-end.zip", false, "local header of REPEAT.TXT at 4375 past the end of the data"},
    {"bad-overlapping-entries.zip", false, "FILES.BBS overlaps REPEAT.TXT"},
    {"bad-truncated.zip", false, "no end record"},
    {"bad-garbage.zip", false, "no end record"},
    {"bad-local-name.zip", true, "local header names QEPEAT.TXT, central directory REPEAT.TXT"},
    {"bad-local-size.zip", true, "sizes of TINY.DAT differ in its local header"},
    {"bad-descriptor.zip", true, "data descriptor of FILES.BBS disagrees with the central directory"},
    {"bad-zip64-count.zip", false, "end record says 2 entries, central directory holds 3"},
};

TEST(ZipRead, EachKindOfDamageIsRefusedWithWhatDisagrees) {
  for (const BadCase& c : badCases) {
    std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    ZipFile file = over(bytes);
    ZipDirectory directory;
    ZipDamage damage;
    bool directoryPasses = readZipDirectory(file, directory, damage);
    EXPECT_EQ(c.passesDirectoryCheck, directoryPasses) << c.file << ": " << damage.what;
    if (directoryPasses) {
      EXPECT_FALSE(checkLocalHeaders(file, directory, damage)) << c.file;
    }
    EXPECT_NE(std::string::npos, damage.what.find(c.what)) << c.file << ": " << damage.what;
    EXPECT_EQ(0, damage.readError) << c.file;
  }
}

// Archives crafted where a field can be read two ways. Sound: a last name
// holding the ZIP64 locator's signature where the locator would be, in an
// archive whose end record needs no ZIP64 record; disk fields all ones,
// which send the reader to the ZIP64 end record. Damaged: what only the
// name, the extra fields' blocks or a stored entry's sizes show.
struct CraftedCase {
  const char* file;
  long entries;               // -1: refused
  bool passesDirectoryCheck;  // refused by the local headers only
  const char* what;           // a part of the text, when refused
};

const CraftedCase craftedCases[] = {
    {"good-locator-in-name.zip", 2, true, ""},
    {"good-zip64-disks.zip", 3, true, ""},
    {"bad-empty-name.zip", -1, false, "entry 2 has no name"},
    {"bad-central-extra-past-field.zip", -1, false,
     "extra field of TINY.DAT: field 0x5455 of 9 bytes runs past its end"},
    {"bad-local-extra-short.zip", -1, true,
     "extra field of TINY.DAT in its local header: field 0x5455 of 5 bytes runs past its end"},
    {"bad-stored-sizes.zip", -1, false, "stored TINY.DAT has 3 bytes for a size of 2"},
};

TEST(ZipRead, CraftedArchivesAreReadAsTheirFieldsSay) {
  for (const CraftedCase& c : craftedCases) {
    std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    ZipFile file = over(bytes);
    ZipDirectory directory;
    ZipDamage damage;
    bool directoryPasses = readZipDirectory(file, directory, damage);
    EXPECT_EQ(c.passesDirectoryCheck, directoryPasses) << c.file << ": " << damage.what;
    bool headersPass = directoryPasses && checkLocalHeaders(file, directory, damage);
    EXPECT_EQ(c.entries >= 0, headersPass) << c.file << ": " << damage.what;
    if (headersPass) {
      EXPECT_EQ(std::size_t(c.entries), directory.entries.size()) << c.file;
    } else {
      EXPECT_NE(std::string::npos, damage.what.find(c.what)) << c.file << ": " << damage.what;
    }
  }
}

// A cut anywhere loses the end record or what it points at: no prefix of an
// archive passes for a whole one.
TEST(ZipRead, NoCutOfAnArchivePasses) {
  for (const GoodCase& c : goodCases) {
    std::string bytes = fixture(c.file);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      ZipDirectory directory;
      ZipDamage damage;
      EXPECT_FALSE(passes(bytes.substr(0, size), directory, damage)) << c.file << " cut to " << size;
    }
  }
}

// Entries may lie in the file in another order than the directory's (an
// update that appends what changed writes them so); only overlap counts.
TEST(ZipRead, DirectoryOrderNeedNotBeFileOrder) {
  std::string bytes = fixture("good-python.zip");
  ZipDirectory directory;
  ZipDamage damage;
  ASSERT_TRUE(passes(bytes, directory, damage));
  // Swap the first two central directory headers.
  std::size_t first = directory.centralDirectoryOffset;
  std::size_t second = first + 46 + directory.entries[0].fileName.size() + directory.entries[0].extraField.size() +
                       directory.entries[0].fileComment.size();
  std::size_t third = second + 46 + directory.entries[1].fileName.size() + directory.entries[1].extraField.size() +
                      directory.entries[1].fileComment.size();
  std::string swapped = bytes.substr(0, first) + bytes.substr(second, third - second) +
                        bytes.substr(first, second - first) + bytes.substr(third);
  ASSERT_TRUE(passes(swapped, directory, damage)) << damage.what;
  EXPECT_EQ("REPEAT.TXT", directory.entries[0].fileName);
  EXPECT_EQ("FILES.BBS", directory.entries[1].fileName);
}

ZipDirectory directoryNamed(const std::vector<std::string>& names) {
  ZipDirectory directory;
  for (const std::string& name : names) directory.entries.emplace_back().fileName = name;
  return directory;
}

// Names are matched as DOS matches them: A to Z alike in either case, and
// no other byte, not even one whose low seven bits are a letter's.
TEST(ZipRead, EntriesAreFoundByNameWithOnlyAToZFolded) {
  ZipDirectory directory = directoryNamed(
      {"README.TXT", "readme.txt", "FILES.BBS", "BBS/DOORS/README.TXT", "\xC9T\xC9.TXT", "[@]", "{`}", "", "A"});
  ZipNameIndex index = indexByName(directory);
  struct Case {
    const char* name;
    long long found;
  };
  const Case cases[] = {
      {"README.TXT", 0}, {"readme.txt", 0}, {"rEADME.tXT", 0},  // the first of a name, however written
      {"files.bbs", 2}, {"FILES.BB", -1}, {"FILES.BBSX", -1},
      {"bbs/doors/README.txt", 3}, {"BBS\\DOORS\\README.TXT", -1},
      {"\xC9t\xC9.txt", 4}, {"\xE9T\xE9.TXT", -1},  // 0xC9 and 0xE9 differ by the case bit, and are not letters
      {"[@]", 5}, {"{`}", 6},  // next to A and Z, one case bit apart
      {"", 7}, {"a", 8}, {"B", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, findByName(index, directory, c.name)) << c.name;

  ZipDirectory none;
  EXPECT_EQ(-1, findByName(indexByName(none), none, "A"));
  EXPECT_EQ(-1, findByName(ZipNameIndex{}, none, ""));
}

// A board's directory: thousands of names alike but for a few digits, of
// every length the hash takes apart differently, a name repeated far from
// its first entry.
TEST(ZipRead, EveryEntryOfALargeDirectoryIsFoundByItsName) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back(std::to_string(10000 + i).insert(0, 1, 'D') + ".DIR");
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t n = 1; n <= letters.size(); ++n) names.push_back(letters.substr(0, n));
  names.push_back("D10007.DIR");
  ZipDirectory directory = directoryNamed(names);
  ZipNameIndex index = indexByName(directory);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    std::string lower = names[i];
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ((long long)i, findByName(index, directory, lower)) << lower;
    std::string other = names[i];
    other.back() = '_';
    ASSERT_EQ(-1, findByName(index, directory, other)) << other;
  }
  EXPECT_EQ(7, findByName(index, directory, "d10007.dir"));
  EXPECT_EQ(-1, findByName(index, directory, "D15000.DIR"));
  // The repeat far from its first entry follows it, and nothing follows it.
  EXPECT_EQ((long long)names.size() - 1, nextOfName(index, 7));
  EXPECT_EQ(-1, nextOfName(index, names.size() - 1));
}

// Every entry of a name is reached, in directory order, from the first.
TEST(ZipRead, EntriesOfOneNameFollowEachOtherInDirectoryOrder) {
  ZipDirectory directory =
      directoryNamed({"NOTES.TXT", "A.TXT", "notes.txt", "B.TXT", "Notes.Txt", "a.txt", "NOTES.TX"});
  ZipNameIndex index = indexByName(directory);
  auto allNamed = [&](const char* name) {
    std::vector<long long> found;
    for (long long i = findByName(index, directory, name); i >= 0; i = nextOfName(index, std::size_t(i)))
      found.push_back(i);
    return found;
  };
  EXPECT_EQ((std::vector<long long>{0, 2, 4}), allNamed("notes.TXT"));
  EXPECT_EQ((std::vector<long long>{1, 5}), allNamed("A.TXT"));
  EXPECT_EQ((std::vector<long long>{3}), allNamed("b.txt"));
  EXPECT_EQ((std::vector<long long>{6}), allNamed("NOTES.TX"));
  EXPECT_EQ((std::vector<long long>{}), allNamed("C.TXT"));
}

int failingRead(void*, std::uint64_t, std::uint8_t*, std::size_t) { return 152; }

TEST(ZipRead, AReadErrorIsNotDamage) {
  ZipFile file{failingRead, nullptr, 1000};
  ZipDirectory directory;
  ZipDamage damage;
  EXPECT_FALSE(readZipDirectory(file, directory, damage));
  EXPECT_EQ(152, damage.readError);
}

// A small archive costs one read, for the run that starts pkzip per file.
int countingRead(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  auto* bytes = static_cast<std::pair<const std::string*, int>*>(context);
  ++bytes->second;
  std::copy_n(bytes->first->data() + offset, size, buffer);
  return 0;
}

TEST(ZipRead, ASmallArchiveIsReadOnce) {
  std::string bytes = fixture("good-infozip.zip");
  std::pair<const std::string*, int> context{&bytes, 0};
  ZipFile file{countingRead, &context, bytes.size()};
  ZipDirectory directory;
  ZipDamage damage;
  ASSERT_TRUE(readZipDirectory(file, directory, damage));
  EXPECT_EQ(1, context.second);
  ASSERT_TRUE(checkLocalHeaders(file, directory, damage));
  EXPECT_EQ(2, context.second);
}

}  // namespace
