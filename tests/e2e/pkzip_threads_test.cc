// The archiver's bytes against its thread count, and what an update does
// with the old archive: one archive whatever the number of threads deflate
// runs on, for a first archive and for an update of one, over files that
// cross the chunks deflate cuts them into and mix text with data that does
// not compress; and an update that carries the kept entries over byte for
// byte (copied alongside the deflating, with threads; those written before
// entries had their time and owner fields too) and never writes the old
// archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "deflate_chunks.h"
#include "e2e_support.h"
#include "zip_read.h"

namespace {

using Board = ArchiveBoard;

RunResult pkzipWithThreads(const Board& board, int threads, std::vector<std::string> args) {
  RunOptions o = pkzipOptions(board.drives, std::move(args), board.c);
  o.env = {"KESTREL_THREADS=" + std::to_string(threads)};
  return runProgram(o);
}

std::string content(std::size_t size, int kind, unsigned seed, std::size_t run = 100000) {
  return boardBytes(size, kind, seed, run);
}

// Each entry's local header, data and data descriptor, by name, as the
// archive holds them; empty when the archive does not pass the check.
std::map<std::string, std::string> entryExtents(const std::string& bytes) {
  ZipFile file = zipFileInMemory(bytes.data(), bytes.size());
  ZipDirectory directory;
  ZipDamage damage;
  std::map<std::string, std::string> extents;
  if (!readZipDirectory(file, directory, damage) || !checkLocalHeaders(file, directory, damage)) return extents;
  for (const ZipEntry& e : directory.entries)
    extents[e.fileName] = bytes.substr(e.localHeaderOffset, e.endOffset - e.localHeaderOffset);
  return extents;
}


struct File {
  const char* name;
  std::size_t size;
  int kind;  // 0 text, 1 random, 2 both in turns
};

const File files[] = {
    {"EMPTY.TXT", 0, 0},        {"SMALL.TXT", 900, 0},       {"NOISE.GIF", 40000, 1},
    {"LIST.TXT", 3000000, 0},   {"UPLOAD.ZIP", 1100000, 1},  {"MIXED.DAT", 2600000, 2},
    {"CHUNK.TXT", deflateChunkSize, 0},   {"EDGE.DAT", deflateChunkSize + 1, 2},
    {"TAIL.TXT", 5000, 0},
    // Stored, and enough that an update with threads copies the entries it
    // keeps on a thread of their own while it deflates the rest.
    {"UPLOADS.ARJ", 4500000, 1},
};

}  // namespace

TEST(PkzipThreads, OneThreadAndFourMakeTheSameBytesFirstAndOnUpdate) {
  Board one, four;
  const long long then = 1000000001;  // odd seconds
  for (Board* board : {&one, &four}) {
    unsigned seed = 7;
    for (const File& f : files) {
      std::string path = board->c + "/" + f.name;
      writeFile(path, content(f.size, f.kind, ++seed));
      setMtime(path, then);
    }
  }
  std::string zipOne = one.b + "/T.ZIP", zipFour = four.b + "/T.ZIP";
  RunResult first1 = pkzipWithThreads(one, 1, {"-u", "B:\\T.ZIP"});
  RunResult first4 = pkzipWithThreads(four, 4, {"-u", "B:\\T.ZIP"});
  ASSERT_EQ(0, first1.exitCode) << first1.output;
  ASSERT_EQ(0, first4.exitCode) << first4.output;
  EXPECT_TRUE(zipTestsClean(zipOne));
  std::string bytes = readFile(zipOne);
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(bytes == readFile(zipFour)) << "a first archive";
  EXPECT_EQ(first1.output, first4.output);

  // One file replaced by a larger one, one added: the update copies what
  // stays and deflates the rest, and still the two agree.
  for (Board* board : {&one, &four}) {
    writeFile(board->c + "/LIST.TXT", content(3500000, 2, 99, 300000));
    setMtime(board->c + "/LIST.TXT", then + 20);
    writeFile(board->c + "/NEW.TXT", content(700000, 0, 100));
    setMtime(board->c + "/NEW.TXT", then + 20);
  }
  RunResult update1 = pkzipWithThreads(one, 1, {"-u", "B:\\T.ZIP"});
  RunResult update4 = pkzipWithThreads(four, 4, {"-u", "B:\\T.ZIP"});
  ASSERT_EQ(0, update1.exitCode) << update1.output;
  ASSERT_EQ(0, update4.exitCode) << update4.output;
  EXPECT_TRUE(zipTestsClean(zipOne));
  EXPECT_TRUE(readFile(zipOne) == readFile(zipFour)) << "an updated archive";
  for (const char* name : {"LIST.TXT", "NEW.TXT", "MIXED.DAT", "EMPTY.TXT"})
    EXPECT_TRUE(zipEntryBytes(zipFour, name) == readFile(four.c + "/" + name)) << name;
}

TEST(PkzipThreads, AnUpdateCarriesKeptEntriesOverAsTheyAreAndNeverWritesTheOldArchive) {
  Board board;
  const long long then = 1000000001;
  for (const File& f : files) {
    std::string path = board.c + "/" + f.name;
    writeFile(path, content(f.size, f.kind, unsigned(f.size) + 3));
    setMtime(path, then);
  }
  std::string zip = board.b + "/T.ZIP";
  ASSERT_EQ(0, pkzipWithThreads(board, 4, {"-u", "B:\\T.ZIP"}).exitCode);
  std::vector<std::string> order = zipEntryOrder(zip);

  struct Round {
    const char* what;
    std::vector<int> replaced;  // places in the entry order; -1 the last
    const char* added;          // or null
  };
  const Round rounds[] = {
      {"the first entry replaced", {0}, nullptr},
      {"two entries apart replaced, one added", {2, 5}, "LATE.TXT"},
      {"the last entry replaced", {-1}, nullptr},
  };
  long long stamp = then;
  unsigned seed = 50;
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.what);
    stamp += 10;
    std::vector<std::string> written;
    for (int place : r.replaced) written.push_back(place < 0 ? order.back() : order[std::size_t(place)]);
    if (r.added != nullptr) {
      written.push_back(r.added);
      order.push_back(r.added);
    }
    for (const std::string& name : written) {
      writeFile(board.c + "/" + name, content(400000 + 1000 * seed, 2, seed));
      ++seed;
      setMtime(board.c + "/" + name, stamp);
    }
    // A second name for the old archive's file: whatever pkzip does, that
    // file must still hold the bytes it held.
    std::string before = readFile(zip);
    std::string kept = board.dir.path("old.zip");
    unlink(kept.c_str());
    ASSERT_EQ(0, link(zip.c_str(), kept.c_str()));
    RunResult run = pkzipWithThreads(board, 4, {"-u", "B:\\T.ZIP"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_TRUE(readFile(kept) == before) << "the old archive was written";
    std::string after = readFile(zip);
    EXPECT_TRUE(zipTestsClean(zip));
    EXPECT_EQ(order, zipEntryOrder(zip));
    std::map<std::string, std::string> old = entryExtents(before), now = entryExtents(after);
    ASSERT_EQ(order.size(), now.size());
    for (const std::string& name : order) {
      bool isWritten = std::find(written.begin(), written.end(), name) != written.end();
      if (isWritten)
        EXPECT_TRUE(zipEntryBytes(zip, name) == readFile(board.c + "/" + name)) << name;
      else
        EXPECT_TRUE(old[name] == now[name]) << name << ": a kept entry's bytes changed";
    }
  }
}

TEST(PkzipThreads, ManySmallFilesStayWithinTheLimitOnOpenFiles) {
  // Each small file in flight is an open file: with many threads and a low
  // limit, the deflate must keep fewer in flight, not fail to open them.
  Board board;
  for (int i = 0; i < 300; ++i)
    writeFile(board.c + "/F" + std::to_string(1000 + i) + ".TXT", content(1000 + 61 * std::size_t(i), 0, unsigned(i)));
  int status = 0;
  std::string out = shellOutput("cd " + shellQuote(board.c) + " && ulimit -n 128 && KESTREL_THREADS=16" +
                                    " KESTREL_DRIVES=" + shellQuote(board.drives) + " " + shellQuote(binPath("pkzip")) +
                                    " -u -b 'B:\\T.ZIP' '*.TXT'",
                                &status);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(0, WEXITSTATUS(status)) << out;
  EXPECT_EQ(std::string::npos, out.find("Can't")) << out;
  EXPECT_EQ(300u, zipEntryOrder(board.b + "/T.ZIP").size());
  EXPECT_TRUE(zipTestsClean(board.b + "/T.ZIP"));
}

// Last night's archive may come from before entries carried their time in
// UTC seconds and their owner: its entries hold the folder field alone. An
// update judges them by their DOS time as ever, so they are not written
// again for want of the new fields, and keeps them byte for byte; only the
// entry it writes anew has them.
TEST(PkzipThreads, EntriesWithoutTheTimeAndOwnerFieldsAreKeptAsTheyAre) {
  Board board;
  const long long then = 1000000001;
  for (const char* name : {"FIRST.TXT", "SECOND.TXT"}) {
    writeFile(board.c + "/" + name, content(60000, 2, 5));
    setMtime(board.c + "/" + name, then);
  }
  // As pkzip wrote them: made by Unix, the DOS time cut to even seconds,
  // the folder field and nothing else.
  std::string zip = board.b + "/T.ZIP";
  std::string script =
      "import os, struct, sys, time, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "  for path in sys.argv[2:]:\n"
      "    st = os.stat(path)\n"
      "    i = zipfile.ZipInfo(os.path.basename(path), time.localtime(st.st_mtime)[:6])\n"
      "    i.create_system = 3\n"
      "    i.external_attr = st.st_mode << 16 | 0x20\n"
      "    i.compress_type = zipfile.ZIP_DEFLATED\n"
      "    i.extra = struct.pack('<HH', 0x444B, 3) + b'C:\\\\'\n"
      "    z.writestr(i, open(path, 'rb').read())\n";
  int status = 0;
  shellOutput("python3 -c " + shellQuote(script) + " " + shellQuote(zip) + " " + shellQuote(board.c + "/FIRST.TXT") +
                  " " + shellQuote(board.c + "/SECOND.TXT"),
              &status);
  ASSERT_EQ(0, status);
  std::string before = readFile(zip);

  RunResult again = pkzipWithThreads(board, 4, {"-u", "B:\\T.ZIP"});
  EXPECT_EQ(0, again.exitCode) << again.output;
  EXPECT_TRUE(again.output.find("Nothing to do") != std::string::npos) << again.output;
  EXPECT_TRUE(readFile(zip) == before);

  writeFile(board.c + "/SECOND.TXT", content(70000, 2, 6));
  setMtime(board.c + "/SECOND.TXT", then + 10);
  RunResult update = pkzipWithThreads(board, 4, {"-u", "B:\\T.ZIP"});
  ASSERT_EQ(0, update.exitCode) << update.output;
  EXPECT_TRUE(zipTestsClean(zip));
  std::map<std::string, std::string> old = entryExtents(before), now = entryExtents(readFile(zip));
  EXPECT_TRUE(old["FIRST.TXT"] == now["FIRST.TXT"]) << "a kept entry's bytes changed";
  // The entry written anew: its folder field first, then its time and owner.
  std::string bytes = readFile(zip);
  ZipDirectory directory;
  ZipDamage damage;
  ASSERT_TRUE(readZipDirectory(zipFileInMemory(bytes.data(), bytes.size()), directory, damage)) << damage.what;
  ASSERT_EQ(2u, directory.entries.size());
  EXPECT_EQ(old["FIRST.TXT"].substr(30 + 9, 7), directory.entries[0].extraField);
  const ZipEntry& second = directory.entries[1];
  std::size_t at = 0;
  std::uint16_t id = 0;
  std::string_view data;
  std::vector<unsigned> ids;
  while (nextExtraField(second.extraField, at, id, data)) ids.push_back(id);
  EXPECT_EQ((std::vector<unsigned>{0x444B, 0x5455, 0x7875}), ids);
  ASSERT_TRUE(findExtraField(second.extraField, 0x5455, data));
  std::uint32_t mtime = std::uint32_t(then + 10);
  EXPECT_EQ(std::string("\x01") + char(mtime & 0xFF) + char(mtime >> 8 & 0xFF) + char(mtime >> 16 & 0xFF) +
                char(mtime >> 24),
            data);
  EXPECT_TRUE(zipEntryBytes(zip, "SECOND.TXT") == readFile(board.c + "/SECOND.TXT"));
}
