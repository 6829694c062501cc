// The archive writer: archives it makes from the chunked deflate pass our
// own check and every outside reader (Info-ZIP unzip, Python's zipfile,
// 7-Zip), with ZIP64 records where the limits ask for them, and entries
// carry the Unix mode and DOS attributes, and the time and owner fields.
#include "zip_write.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deflate_chunks.h"
#include "zip_read.h"

namespace {

struct File {
  std::string name;
  std::string bytes;
  std::uint32_t mode = 0100644;
  std::string extraField;
};

int readFromString(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const std::string& bytes = *static_cast<const std::string*>(context);
  std::copy_n(bytes.data() + offset, size, buffer);
  return 0;
}

// An archive of `files` as the archiver writes one: a local header before
// each entry's data, built again over itself once the data is known, the
// data seeked back over when it comes again stored, then the directory.
std::string archiveOf(const std::vector<File>& files, const ZipLimits& limits = {}, int threads = 2) {
  std::vector<DeflateInput> inputs;
  for (const File& f : files) inputs.push_back({readFromString, const_cast<std::string*>(&f.bytes), f.bytes.size()});
  std::vector<ZipEntry> entries(files.size());
  std::vector<bool> hasZip64Sizes(files.size());
  std::string archive;
  std::uint64_t dataOffset = 0;
  DeflateRun run;
  startDeflate(run, inputs, DeflateSettings{threads, true});
  DeflatePiece piece;
  while (nextPiece(run, piece)) {
    ZipEntry& e = entries[piece.entry];
    const File& f = files[piece.entry];
    switch (piece.kind) {
      case DeflatePieceKind::entryStart:
        e.fileName = f.name;
        e.versionMadeBy = zipMadeByUnix;
        e.compressionMethod = 8;
        e.dosTime = 0x58616000;  // 2024-03-01 12:00:00
        e.uncompressedSize = f.bytes.size();
        e.externalAttributes = zipExternalAttributes(f.mode);
        e.extraField = f.extraField;
        e.localHeaderOffset = archive.size();
        hasZip64Sizes[piece.entry] = zipNeedsLocalZip64(f.bytes.size(), limits);
        appendLocalHeader(archive, e, hasZip64Sizes[piece.entry]);
        dataOffset = archive.size();
        break;
      case DeflatePieceKind::data:
        archive.append(reinterpret_cast<const char*>(piece.bytes), piece.size);
        break;
      case DeflatePieceKind::restart:
        archive.resize(dataOffset);
        break;
      case DeflatePieceKind::entryEnd: {
        e.compressionMethod = piece.result.compressionMethod;
        e.crc32 = piece.result.crc32;
        e.compressedSize = piece.result.compressedSize;
        std::string header;
        appendLocalHeader(header, e, hasZip64Sizes[piece.entry]);
        EXPECT_EQ(dataOffset - e.localHeaderOffset, header.size()) << f.name;
        archive.replace(e.localHeaderOffset, header.size(), header);
        break;
      }
    }
  }
  EXPECT_EQ(0, run.readError);
  std::uint64_t directoryOffset = archive.size();
  for (const ZipEntry& e : entries) appendCentralHeader(archive, e, limits);
  appendEndRecords(archive, entries.size(), directoryOffset, archive.size() - directoryOffset, limits);
  return archive;
}

std::string textOf(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "Line " + std::to_string(line) + " of the upload list, " + std::to_string(line * 7919 % 1000) + " bytes\r\n";
  text.resize(size);
  return text;
}

std::string randomOf(std::size_t size) {
  std::mt19937 random(5);
  std::string bytes(size, '\0');
  for (char& ch : bytes) ch = char(random());
  return bytes;
}

// A folder extra field as a caller would add one: an ID and some bytes.
const std::string privateField = std::string("\x4B\x4B\x05\x00", 4) + "C:\\BB";

std::vector<File> someFiles() {
  return {
      {"FILES.BBS", textOf(3000), 0100644, privateField},
      {"UPLOAD.ZIP", randomOf(9 * deflateChunkSize + 999), 0100644, ""},  // stored after a restart
      {"SMALL.ZIP", randomOf(2 * deflateChunkSize + 999), 0100644, ""},   // held, then stored
      {"TINY.DAT", "\x01\x02\x03", 0100444, privateField},                   // stored at once, read-only
      {"EMPTY.TXT", "", 0100644, ""},
      {"BIG.TXT", textOf(3 * deflateChunkSize + 17), 0100600, privateField},
  };
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char name[] = "/tmp/zip_write_test.XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = (path / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

// Runs a shell command with its output kept out of the test's: its exit
// status, with what it wrote in `output`.
int run(const std::string& command, std::string& output, const TempDir& dir) {
  std::string log = (dir.path / "command.log").string();
  int status = std::system(("timeout 120 " + command + " >" + log + " 2>&1").c_str());
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  output = s.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool passesOurCheck(const std::string& archive, ZipDirectory& directory, ZipDamage& damage) {
  ZipFile file = zipFileInMemory(archive.data(), archive.size());
  return readZipDirectory(file, directory, damage) && checkLocalHeaders(file, directory, damage);
}

TEST(ZipWrite, ArchivesPassOurCheckWithTheirFields) {
  std::vector<File> files = someFiles();
  std::string archive = archiveOf(files);
  ZipDirectory directory;
  ZipDamage damage;
  ASSERT_TRUE(passesOurCheck(archive, directory, damage)) << damage.what;
  EXPECT_FALSE(directory.isZip64);
  ASSERT_EQ(files.size(), directory.entries.size());
  const std::uint16_t methods[] = {8, 0, 0, 0, 0, 8};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ZipEntry& e = directory.entries[i];
    EXPECT_EQ(files[i].name, e.fileName);
    EXPECT_EQ(methods[i], e.compressionMethod) << e.fileName;
    EXPECT_EQ(files[i].bytes.size(), e.uncompressedSize) << e.fileName;
    EXPECT_EQ(3, e.versionMadeBy >> 8) << e.fileName;  // Unix
    EXPECT_EQ(files[i].extraField, e.extraField) << e.fileName;
    EXPECT_EQ(0x58616000u, e.dosTime);
    EXPECT_EQ(0u, e.generalPurposeFlags);
    // Each entry ends where the next begins: nothing left over from a
    // restart's first, deflated pass.
    std::uint64_t next = i + 1 < files.size() ? directory.entries[i + 1].localHeaderOffset
                                              : directory.centralDirectoryOffset;
    EXPECT_EQ(next, e.endOffset) << e.fileName;
  }
  for (std::size_t i : {1, 2})
    EXPECT_EQ(files[i].bytes, archive.substr(directory.entries[i].dataOffset, files[i].bytes.size())) << files[i].name;
}

struct AttributeCase { std::uint32_t mode; std::uint32_t externalAttributes; };
const AttributeCase attributeCases[] = {
    {0100644, 0x81A40020},  // archive
    {0100444, 0x81240021},  // owner write bit clear: read-only too
    {0100464, 0x81340021},  // group write alone does not make it writable
    {0100200, 0x80800020},
    {0040755, 0x41ED0030},  // a directory
};

TEST(ZipWrite, ExternalAttributesHoldTheModeHighAndDosAttributesLow) {
  for (const AttributeCase& c : attributeCases)
    EXPECT_EQ(c.externalAttributes, zipExternalAttributes(c.mode)) << std::oct << c.mode;
}

// The time field at the ends of the times all readers read alike from its
// four bytes, and just past them, where some would get another time: no
// field.
TEST(ZipWrite, TheTimeFieldIsWrittenOnlyForATimeItHolds) {
  struct TimeCase {
    long long seconds;
    const char* field;  // as written, or null for none
  };
  const TimeCase cases[] = {
      {0, "\x55\x54\x05\x00\x01\x00\x00\x00\x00"},
      {1700000001, "\x55\x54\x05\x00\x01\x01\xF1\x53\x65"},
      {2147483647, "\x55\x54\x05\x00\x01\xFF\xFF\xFF\x7F"},
      {-1, nullptr},
      {2147483648, nullptr},
  };
  for (const TimeCase& c : cases) {
    std::string extra = "before";
    EXPECT_EQ(c.field != nullptr, appendTimeExtra(extra, c.seconds)) << c.seconds;
    EXPECT_EQ("before" + (c.field != nullptr ? std::string(c.field, zipTimeExtraSize) : ""), extra) << c.seconds;
  }
  std::string owner;
  appendOwnerExtra(owner, 0x01020304, 0xF0E0D0C0);
  EXPECT_EQ(std::string("\x75\x78\x0B\x00\x01\x04\x04\x03\x02\x01\x04\xC0\xD0\xE0\xF0", zipOwnerExtraSize), owner);
}

// How many ZIP64 fields (ID 1) an extra field holds.
std::size_t zip64FieldsIn(const std::string& extra) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + 4 <= extra.size();
       at += 4 + (std::uint8_t(extra[at + 2]) | std::uint8_t(extra[at + 3]) << 8))
    count += extra[at] == 1 && extra[at + 1] == 0;
  return count;
}

// Lowered limits put every size, offset and the count in ZIP64 fields, as a
// 4 GiB file or 65,535 entries would, and the readers must agree.
const ZipLimits zip64Everywhere{2, 1000};

TEST(ZipWrite, Zip64RecordsWhereTheLimitsAskForThem) {
  std::vector<File> files = someFiles();
  std::string archive = archiveOf(files, zip64Everywhere);
  ZipDirectory directory;
  ZipDamage damage;
  ASSERT_TRUE(passesOurCheck(archive, directory, damage)) << damage.what;
  EXPECT_TRUE(directory.isZip64);
  ASSERT_EQ(files.size(), directory.entries.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ZipEntry& e = directory.entries[i];
    EXPECT_EQ(files[i].bytes.size(), e.uncompressedSize) << e.fileName;
    EXPECT_EQ(45, e.versionNeeded & 0xFF) << e.fileName;
    bool needsZip64 = e.uncompressedSize >= 1000 || e.compressedSize >= 1000 || e.localHeaderOffset >= 1000;
    // The ZIP64 field first, then our own field as it was given.
    EXPECT_EQ(needsZip64 ? 1u : 0u, zip64FieldsIn(e.extraField)) << e.fileName;
    std::size_t ours = needsZip64 ? 4 + std::size_t(std::uint8_t(e.extraField[2])) : 0;
    EXPECT_EQ(files[i].extraField, e.extraField.substr(ours)) << e.fileName;
  }
  // Written again from what was read (as an update copies an entry), an
  // entry's old ZIP64 field is replaced, not repeated.
  for (const ZipEntry& e : directory.entries) {
    std::string header;
    appendCentralHeader(header, e, zip64Everywhere);
    std::size_t nameLength = std::uint8_t(header[28]) | std::uint8_t(header[29]) << 8;
    std::size_t extraLength = std::uint8_t(header[30]) | std::uint8_t(header[31]) << 8;
    EXPECT_EQ(e.extraField, header.substr(46 + nameLength, extraLength)) << e.fileName;
  }
}

TEST(ZipWrite, OutsideReadersAcceptTheArchives) {
  TempDir dir;
  struct ArchiveCase { const char* name; ZipLimits limits; };
  const ArchiveCase archives[] = {{"plain.zip", ZipLimits{}}, {"zip64.zip", zip64Everywhere}};
  for (const ArchiveCase& a : archives) {
    std::string path = dir.write(a.name, archiveOf(someFiles(), a.limits));
    std::string output;
    EXPECT_EQ(0, run("unzip -t " + path, output, dir)) << a.name << "\n" << output;
    EXPECT_EQ(0, run("python3 -m zipfile -t " + path, output, dir)) << a.name << "\n" << output;
    EXPECT_EQ(0, run("7z t " + path, output, dir)) << a.name << "\n" << output;
    // Made by Unix, with the mode where Python's zipfile looks for it.
    EXPECT_EQ(0, run("python3 -c \"import zipfile; i = zipfile.ZipFile('" + path +
                         "').getinfo('TINY.DAT'); print(i.create_system, oct(i.external_attr >> 16), "
                         "i.external_attr & 0xFF)\"",
                     output, dir));
    EXPECT_EQ("3 0o100444 33\n", output) << a.name;
  }
  // And what unzip takes out is what went in.
  std::string path = (dir.path / "plain.zip").string();
  std::string output;
  ASSERT_EQ(0, run("unzip -p " + path + " BIG.TXT", output, dir));
  EXPECT_TRUE(output == someFiles()[5].bytes);
}

TEST(ZipWrite, ArchiveBytesDoNotDependOnTheNumberOfThreads) {
  std::string one = archiveOf(someFiles(), {}, 1);
  EXPECT_TRUE(one == archiveOf(someFiles(), {}, 8));
}

// zip -6 on the same text: the chunks and their flushes cost at most two
// per mille against Info-ZIP's one stream.
TEST(ZipWrite, CompressedSizeWithinTwoPerMilleOfInfoZip) {
  TempDir dir;
  std::string text;
  std::mt19937 random(11);
  static const char* const words[] = {"sysop", "board", "upload", "the", "of", "file", "door", "a",
                                      "caller", "message", "and", "node", "to", "ratio", "in", "game"};
  while (text.size() < 4000000) {
    text += words[std::min(random() % 16, random() % 16)];
    text += random() % 11 == 0 ? "\r\n" : " ";
    if (random() % 40 == 0) text += std::to_string(random() % 100000);
  }
  std::string path = dir.write("TEXT.TXT", text);
  std::string output;
  ASSERT_EQ(0, run("zip -6 -q -j " + (dir.path / "info.zip").string() + " " + path, output, dir)) << output;
  std::ifstream in(dir.path / "info.zip", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string infoZip = s.str();
  ZipDirectory theirs, ours;
  ZipDamage damage;
  ASSERT_TRUE(passesOurCheck(infoZip, theirs, damage)) << damage.what;
  ASSERT_TRUE(passesOurCheck(archiveOf({{"TEXT.TXT", text, 0100644, ""}}), ours, damage)) << damage.what;
  double ratio = double(ours.entries[0].compressedSize) / double(theirs.entries[0].compressedSize);
  EXPECT_LE(ratio, 1.002) << ours.entries[0].compressedSize << " against " << theirs.entries[0].compressedSize;
}

}  // namespace
