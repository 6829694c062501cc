// pkzip -v over archives other writers made: every method named by its
// number, encrypted entries marked, and the folder each of pkzip's entries
// came from, with the columns of an ordinary entry left where they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

std::string le16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// One entry of a crafted archive: its data as stored (no encryption or
// method is applied), the same in its local header and the directory.
struct CraftedEntry {
  std::string name;
  unsigned method;
  unsigned flags;
  std::string extra;
  std::string data;
  std::uint32_t size;  // uncompressed
};

// The folder field pkzip records in each entry it writes.
std::string folderField(const std::string& folder) {
  return le16(0x444B) + le16(unsigned(folder.size())) + folder;
}

// An archive of `entries`, field by field as the ZIP application note lays
// it out, dated 2024-03-01 12:00, each entry's CRC-32 its index + 0x1000.
std::string craftedZip(const std::vector<CraftedEntry>& entries) {
  const unsigned dosTime = 12u << 11, dosDate = (44u << 9) | (3u << 5) | 1u;
  std::string body, directory;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CraftedEntry& e = entries[i];
    std::string common = le16(e.flags) + le16(e.method) + le16(dosTime) + le16(dosDate) +
                         le32(std::uint32_t(0x1000 + i)) + le32(std::uint32_t(e.data.size())) + le32(e.size) +
                         le16(unsigned(e.name.size())) + le16(unsigned(e.extra.size()));
    directory += le32(0x02014b50) + le16(20) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(0) +
                 le32(std::uint32_t(body.size())) + e.name + e.extra;
    body += le32(0x04034b50) + le16(20) + common + e.name + e.extra + e.data;
  }
  return body + directory + le32(0x06054b50) + le16(0) + le16(0) + le16(unsigned(entries.size())) +
         le16(unsigned(entries.size())) + le32(std::uint32_t(directory.size())) +
         le32(std::uint32_t(body.size())) + le16(0);
}

}  // namespace

TEST(PkzipList, NamesEveryMethodMarksEncryptionAndShowsEachEntrysFolder) {
  struct ListCase {
    unsigned method;
    unsigned flags;
    const char* folder;  // nullptr: no folder field
    const char* lines;   // what the listing shows for the entry, CR LF lines
  };
  // Each entry is 10 bytes long and takes 12 in the archive (22 when
  // encrypted, as a header of 12 bytes comes first), named by its index.
  const ListCase cases[] = {
      // An ordinary entry of another writer: the line as it always was.
      {0, 0, nullptr, "       12  Stored          12     0%  03-01-24  12:00  00001000  E0.TXT\r\n"},
      {8, 0, nullptr, "       10  Deflated        12     0%  03-01-24  12:00  00001001  E1.TXT\r\n"},
      // Encrypted (traditional, bit 0; strong, bit 6): a "*" after the
      // method, and the columns after it stay put.
      {0, 0x1, nullptr, "       12  Stored*         22     0%  03-01-24  12:00  00001002  E2.TXT\r\n"},
      {8, 0x1, nullptr, "       10  Deflated*       22     0%  03-01-24  12:00  00001003  E3.TXT\r\n"},
      {8, 0x41, nullptr, "       10  Deflated*       22     0%  03-01-24  12:00  00001004  E4.TXT\r\n"},
      {12, 0x40, nullptr, "       10  BZip2*          22     0%  03-01-24  12:00  00001005  E5.TXT\r\n"},
      {99, 0x1, nullptr, "       10  AES*            22     0%  03-01-24  12:00  00001006  E6.TXT\r\n"},
      // Methods pkzip cannot unpack, by the application note's numbers.
      {1, 0, nullptr, "       10  Shrunk          12     0%  03-01-24  12:00  00001007  E7.TXT\r\n"},
      {2, 0, nullptr, "       10  Reduced1        12     0%  03-01-24  12:00  00001008  E8.TXT\r\n"},
      {5, 0, nullptr, "       10  Reduced4        12     0%  03-01-24  12:00  00001009  E9.TXT\r\n"},
      {6, 0, nullptr, "       10  Imploded        12     0%  03-01-24  12:00  0000100a  E10.TXT\r\n"},
      {9, 0, nullptr, "       10  Deflat64        12     0%  03-01-24  12:00  0000100b  E11.TXT\r\n"},
      {14, 0, nullptr, "       10  LZMA            12     0%  03-01-24  12:00  0000100c  E12.TXT\r\n"},
      {20, 0, nullptr, "       10  Zstd            12     0%  03-01-24  12:00  0000100d  E13.TXT\r\n"},
      {93, 0, nullptr, "       10  Zstd            12     0%  03-01-24  12:00  0000100e  E14.TXT\r\n"},
      {95, 0, nullptr, "       10  XZ              12     0%  03-01-24  12:00  0000100f  E15.TXT\r\n"},
      {98, 0, nullptr, "       10  PPMd            12     0%  03-01-24  12:00  00001010  E16.TXT\r\n"},
      // A number the note gives no method: the number.
      {11, 0, nullptr, "       10  Unk:11          12     0%  03-01-24  12:00  00001011  E17.TXT\r\n"},
      {65535, 0x1, nullptr, "       10  Unk:65535*      22     0%  03-01-24  12:00  00001012  E18.TXT\r\n"},
      // The folder pkzip recorded: a line before the first entry from it.
      {0, 0, "C:\\BBS",
       "From C:\\BBS\r\n"
       "       12  Stored          12     0%  03-01-24  12:00  00001013  E19.TXT\r\n"},
      {8, 0, "C:\\BBS", "       10  Deflated        12     0%  03-01-24  12:00  00001014  E20.TXT\r\n"},
      {8, 0, "C:\\BBS\\DOORS",
       "From C:\\BBS\\DOORS\r\n"
       "       10  Deflated        12     0%  03-01-24  12:00  00001015  E21.TXT\r\n"},
      {8, 0, nullptr,
       "(no folder recorded)\r\n"
       "       10  Deflated        12     0%  03-01-24  12:00  00001016  E22.TXT\r\n"},
      // The folder is the archive maker's bytes, as a name is.
      {8, 1, "C:\\UP\x1b[2J",
       "From C:\\UP^[[2J\r\n"
       "       10  Deflated*       22     0%  03-01-24  12:00  00001017  E23.TXT\r\n"},
      {0, 0, "C:\\",
       "From C:\\\r\n"
       "       12  Stored          12     0%  03-01-24  12:00  00001018  E24.TXT\r\n"},
  };
  std::vector<CraftedEntry> entries;
  std::string expected;
  for (const ListCase& k : cases) {
    std::size_t i = entries.size();
    bool isEncrypted = (k.flags & 0x41) != 0;
    std::string name = std::to_string(i);
    name.insert(0, 1, 'E');
    name += ".TXT";
    CraftedEntry e{name, k.method, k.flags,
                   k.folder == nullptr ? "" : folderField(k.folder),
                   std::string(isEncrypted ? 22 : 12, 'x'), k.method == 0 ? 12u : 10u};
    entries.push_back(e);
    expected += k.lines;
  }
  ArchiveBoard board;
  writeFile(board.b + "/T.ZIP", craftedZip(entries));
  RunResult view = runProgram(pkzipOptions(board.drives, {"-v", "B:\\T.ZIP"}, board.c));
  EXPECT_EQ(0, view.exitCode) << view.output;
  const std::string rule = "   ------  ------        ----  -----      ----   ----    ------  ----\r\n";
  std::size_t from = view.output.find(rule);
  std::size_t to = view.output.find("   ------ ", from + rule.size());
  ASSERT_NE(std::string::npos, from) << view.output;
  ASSERT_NE(std::string::npos, to) << view.output;
  from += rule.size();
  EXPECT_EQ(expected, view.output.substr(from, to - from));
  // The total counts entries, not the lines about them.
  EXPECT_NE(std::string::npos, view.output.find("                             25\r\n")) << view.output;
}
