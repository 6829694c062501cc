// The archives pkzip writes pass its own consistency check, at both levels:
// new ones, updated ones, and ones with empty, incompressible and larger
// entries.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "e2e_support.h"
#include "zip_read.h"

namespace {

RunResult pkzip(const std::string& drives, const std::string& workDir, std::vector<std::string> args) {
  return runProgram(pkzipOptions(drives, std::move(args), workDir));
}

// The number of entries when the archive passes both checks, or -1 with
// what disagrees.
long checkedEntries(const std::string& hostPath, std::string& what) {
  std::string bytes = readFile(hostPath);
  ZipFile file = zipFileInMemory(bytes.data(), bytes.size());
  ZipDirectory directory;
  ZipDamage damage;
  if (!readZipDirectory(file, directory, damage) || !checkLocalHeaders(file, directory, damage)) {
    what = damage.what;
    return -1;
  }
  return long(directory.entries.size());
}

}  // namespace

TEST(PkzipArchiveCheck, ArchivesPkzipWritesPassBothLevels) {
  TempDir dir;
  std::string c = dir.path("c");
  makeDirs(c + "/BBS");
  makeDirs(c + "/BAK");
  std::string drives = "C=" + c;
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& ch : noise) ch = char(random());
  writeFile(c + "/BBS/UPLOAD.ZIP", noise);            // does not compress
  writeFile(c + "/BBS/EMPTY.TXT", "");
  writeFile(c + "/BBS/TINY.DAT", "x");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Line " + std::to_string(i) + " of the caller log.\r\n";
  writeFile(c + "/BBS/CALLERS.LOG", text);
  std::string zip = c + "/BAK/BBS.ZIP";
  std::string what;

  RunResult first = pkzip(drives, c + "/BBS", {"-a", "C:\\BAK\\BBS.ZIP", "*.*"});
  ASSERT_EQ(0, first.exitCode) << first.output;
  EXPECT_EQ(4, checkedEntries(zip, what)) << what;

  // An update that replaces one entry and adds one rewrites the archive.
  writeFile(c + "/BBS/TINY.DAT", "changed, and longer than before");
  writeFile(c + "/BBS/NEW.TXT", text.substr(0, 5000));
  RunResult second = pkzip(drives, c + "/BBS", {"-u", "C:\\BAK\\BBS.ZIP", "*.*"});
  ASSERT_EQ(0, second.exitCode) << second.output;
  EXPECT_EQ(5, checkedEntries(zip, what)) << what;

  RunResult single = pkzip(drives, c + "/BBS", {"C:\\BAK\\ONE", "TINY.DAT"});
  ASSERT_EQ(0, single.exitCode) << single.output;
  EXPECT_EQ(1, checkedEntries(c + "/BAK/ONE.ZIP", what)) << what;
}

// Found by fuzzing: an entry without a name whose extra field claims more
// bytes than its header holds. Carried into the new archive, it made one
// that other readers refuse; the add refuses the archive instead.
TEST(PkzipArchiveCheck, AnAddLeavesAnArchiveWithADamagedEntryAsItIsWith3) {
  TempDir dir;
  std::string c = dir.path("c");
  makeDirs(c + "/BBS");
  makeDirs(c + "/BAK");
  std::string input = readFile(sourcePath("tests/fuzz/corpus/pkzip_archive_fuzz/carried-damage"));
  ASSERT_GT(input.size(), 1u);
  std::string bytes = input.substr(1);  // after the fuzz target's mode byte
  std::string zip = c + "/BAK/BBS.ZIP";
  writeFile(zip, bytes);
  writeFile(c + "/BBS/NEW.TXT", "new");
  RunResult r = pkzip("C=" + c, c + "/BBS", {"-a", "C:\\BAK\\BBS.ZIP", "NEW.TXT"});
  EXPECT_EQ(3, r.exitCode) << r.output;
  EXPECT_TRUE(contains(r.output, "C:\\BAK\\BBS.ZIP is damaged: ")) << r.output;
  EXPECT_EQ(bytes, readFile(zip));
  EXPECT_EQ((std::vector<std::string>{"BBS.ZIP"}), folderNames(c + "/BAK"));
}
