// The file layer's one job, a DOS path made a host path: the drive map, the
// current directories, device states, links, the replace rule, paths that do
// not fit, and the strict and quiet operations' pending error.
#include "dos_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drive_map_fixture.h"
#include "host.h"

namespace fs = std::filesystem;

namespace {

// One path and what resolving it should give. Rows that expect an error leave host null, and then
// neither host nor exists is compared.
struct ResolveCase {
  const char* path;
  int error;
  const char* host;  // relative to the temporary root; nullptr: not checked
  // False together with error 0 is a valid result: the folder is there and the last name is free,
  // which is what creating a file needs.
  bool exists;
};

// The cases rely on the fixture's drives: C: is writable, B: is write-protected, D: is mapped but
// not ready, and E: is not mapped.
TEST_F(DriveMap, PathsResolveThroughTheMap) {
  hostWrite("c/BBS/GFILES/Fboards.Dat", "x");
  hostWrite("c/KR-Trash.Fil", "");
  // In C:\..\..\BBS each step up from the root stays at the root, so the path ends at c/BBS. A
  // file used as a folder, as in FBOARDS.DAT\X, is path not found, just like a missing folder.
  const ResolveCase cases[] = {
      {"C:\\BBS\\GFILES\\FBOARDS.DAT", 0, "c/BBS/GFILES/Fboards.Dat", true},  // any case
      {"c:/bbs/gfiles/fboards.dat", 0, "c/BBS/GFILES/Fboards.Dat", true},
      {"C:\\\\KR-Trash.Fil", 0, "c/KR-Trash.Fil", true},  // empty name counts as nothing
      {"BBS\\NEW.TXT", 0, "c/BBS/NEW.TXT", false},         // relative; new name as given
      {"C:\\..\\..\\BBS", 0, "c/BBS", true},               // never above the root
      {"C:\\BBS\\.\\GFILES\\..", 0, "c/BBS", true},
      {"C:\\NOPE\\X.TXT", errorPathNotFound, nullptr, false},
      {"C:\\BBS\\GFILES\\FBOARDS.DAT\\X", errorPathNotFound, nullptr, false},
      {"E:\\X", errorInvalidDrive, nullptr, false},
      {"1:\\X", errorInvalidDrive, nullptr, false},
      {"D:\\X", errorDriveNotReady, nullptr, false},
  };
  for (const ResolveCase& c : cases) {
    HostPath out;
    EXPECT_EQ(c.error, resolvePath(c.path, out)) << c.path;
    if (c.host != nullptr) {
      EXPECT_EQ(root + "/" + c.host, out.path) << c.path;
      EXPECT_EQ(c.exists, out.exists) << c.path;
    }
  }
  HostPath b;
  ASSERT_EQ(0, resolvePath("B:\\", b));
  // Write protection is a flag on a path that resolves without error, so reading from B: stays
  // possible and only operations that change something refuse.
  EXPECT_TRUE(b.isWriteProtected);
}

TEST_F(DriveMap, AReportNamesAPathAsDosAndTheHostKnowIt) {
  // Spelt as on disk as far as it is there; below a missing folder as
  // given, in the folder its drive stands for; an unmapped drive has no host
  // path to name.
  hostWrite("c/BBS/GFILES/Fboards.Dat", "x");
  // Makes the relative cases below start in C:\BBS: gfiles\new.txt gets GFILES as spelt on disk,
  // while new.txt, which does not exist, keeps the case given.
  changeDir(S("BBS"));
  const std::pair<const char*, std::string> cases[] = {
      {"C:\\BBS\\GFILES\\FBOARDS.DAT", "C:\\BBS\\GFILES\\Fboards.Dat (" + root + "/c/BBS/GFILES/Fboards.Dat)"},
      {"gfiles\\new.txt", "C:\\BBS\\GFILES\\new.txt (" + root + "/c/BBS/GFILES/new.txt)"},
      {"C:\\NOPE\\X.TXT", "C:\\NOPE\\X.TXT (" + root + "/c/NOPE/X.TXT)"},
      {"NOPE\\X.TXT", "C:\\BBS\\NOPE\\X.TXT (" + root + "/c/BBS/NOPE/X.TXT)"},
      {"D:\\X", "D:\\X (" + root + "/nomedium/X)"},
      {"E:\\X", "E:\\X"},
  };
  for (const auto& [path, named] : cases) EXPECT_EQ(named, namedInFull(path)) << path;
}

TEST_F(DriveMap, CurrentDirectoryFollowsChangesPerDrive) {
  EXPECT_EQ("C:\\", view(currentDir()));
  changeDir(S("bbs\\gfiles"));
  EXPECT_EQ("C:\\BBS\\GFILES", view(currentDir()));  // the case on disk
  // The host process's working directory has to move along with the DOS one.
  EXPECT_EQ(root + "/c/BBS/GFILES", hostWorkingDir());
  changeDir(S("B:"));
  EXPECT_EQ("B:\\", view(currentDir()));
  changeDir(S("C:"));  // a drive alone keeps its current directory
  EXPECT_EQ("C:\\BBS\\GFILES", view(currentDir()));
  // An empty path is accepted and changes nothing, and no error is left behind that would end the
  // strict calls.
  changeDir(S(""));
  EXPECT_EQ("C:\\BBS\\GFILES", view(currentDir()));
}

struct DeviceCase {
  const char* what;
  const char* path;
  // The numbers expected for createTextFile, makeDir and changeDir on the same path. They part on
  // B:, where changing directory writes nothing, so the missing folder is reported instead of the
  // protection.
  int create, makeDirectory, change;
};

TEST_F(DriveMap, EachDeviceStateHasItsErrorNumber) {
  const DeviceCase cases[] = {
      {"write-protected", "B:\\TEST.TXT", errorWriteProtected, errorWriteProtected, errorPathNotFound},
      {"not ready", "D:\\TEST.TXT", errorDriveNotReady, errorDriveNotReady, errorDriveNotReady},
      {"invalid drive", "Q:\\TEST.TXT", errorInvalidDrive, errorInvalidDrive, errorInvalidDrive},
      {"missing parent", "C:\\NO\\TEST.TXT", errorPathNotFound, errorPathNotFound, errorPathNotFound},
  };
  for (const DeviceCase& c : cases) {
    TextFile file;
    createTextFile(file, S(c.path), Check::quiet);
    // fetchError also clears the pending number, so each check sees only the operation just before
    // it.
    EXPECT_EQ(c.create, fetchError()) << c.what;
    makeDir(S(c.path), Check::quiet);
    EXPECT_EQ(c.makeDirectory, fetchError()) << c.what;
    changeDir(S(c.path), Check::quiet);
    EXPECT_EQ(c.change, fetchError()) << c.what;
  }
  changeDir(S("D:"), Check::quiet);
  EXPECT_EQ(errorDriveNotReady, fetchError());
  // A refused change must leave the current drive and directory as they were.
  EXPECT_EQ("C:\\", view(currentDir()));
}

// The host lets root write to a file whatever its mode bits say, so the layer has to refuse by
// itself; relying on a failed system call would let this test pass or fail by user.
TEST_F(DriveMap, ReadOnlyFilesAreRefusedEvenForRoot) {
  hostWrite("c/TEST.TXT", "keep");
  makeReadOnly("c/TEST.TXT");
  TextFile file;
  createTextFile(file, S("TEST.TXT"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  // The refused create left the file closed, so closing it is an error of its own.
  closeTextFile(file, Check::quiet);
  EXPECT_EQ(errorFileNotOpen, fetchError());
  eraseFile(S("test.txt"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  // A record file is refused at opening already, not at a first write.
  RecordFile records;
  openRecordFile(records, S("TEST.TXT"), 132, Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
  // The old content shows that the refused create had not emptied the file first.
  EXPECT_EQ("keep", hostRead("c/TEST.TXT"));
}

TEST_F(DriveMap, NothingIsWrittenThroughASymbolicLink) {
  // Links that lead inside the drive: they are what they lead to, but
  // replacing or erasing one acts on the link.
  hostWrite("c/BBS/KEEP.TXT", "precious");
  symlink((root + "/c/BBS/KEEP.TXT").c_str(), (root + "/c/OLD.BAK").c_str());
  TextFile file;
  createTextFile(file, S("OLD.BAK"));
  closeTextFile(file);
  // Had the create followed the link, it would have emptied KEEP.TXT; it must put a new file in
  // the link's place.
  EXPECT_EQ("precious", hostRead("c/BBS/KEEP.TXT"));
  eraseFile(S("OLD.BAK"));
  EXPECT_FALSE(hostExists("c/OLD.BAK"));

  // The same with a relative target, this time erased while it is still a link.
  symlink("BBS/KEEP.TXT", (root + "/c/LINK.BAK").c_str());
  eraseFile(S("LINK.BAK"));
  EXPECT_FALSE(hostExists("c/LINK.BAK"));
  EXPECT_EQ("precious", hostRead("c/BBS/KEEP.TXT"));
}

TEST_F(DriveMap, OneRuleSaysWhatMayBeReplaced) {
  hostWrite("c/PLAIN.TXT", "p");
  hostWrite("c/LOCKED.TXT", "l");
  makeReadOnly("c/LOCKED.TXT");
  hostWrite("c/BBS/TARGET.TXT", "precious");
  symlink((root + "/c/BBS/TARGET.TXT").c_str(), (root + "/c/LINK.TXT").c_str());
  // Each path is judged twice, with the default rule and with linkRefused. Only LINK.TXT gets
  // different answers; a file that does not exist yet may be made under both.
  struct Case { const char* path; int linkMayGo; int linkRefused; };
  const Case cases[] = {
      {"NEW.TXT", 0, 0},
      {"PLAIN.TXT", 0, 0},
      {"LOCKED.TXT", errorAccessDenied, errorAccessDenied},
      {"BBS", errorAccessDenied, errorAccessDenied},
      {"LINK.TXT", 0, errorAccessDenied},
      {"B:\\NEW.TXT", errorWriteProtected, errorWriteProtected},
  };
  for (const Case& c : cases) {
    HostPath host;
    // Resolving succeeds even for the names that may not be replaced: the refusal is mayReplace's
    // own decision, made on the resolved path.
    ASSERT_EQ(0, resolvePath(c.path, host)) << c.path;
    EXPECT_EQ(c.linkMayGo, mayReplace(host)) << c.path;
    EXPECT_EQ(c.linkRefused, mayReplace(host, LinkRule::linkRefused)) << c.path;
  }
}

TEST_F(DriveMap, LastFailureIsThePendingNumber) {
  // Create fails 5, close fails 103, erase fails 5: the last one counts.
  hostWrite("c/RO.BAK", "x");
  makeReadOnly("c/RO.BAK");
  TextFile file;
  createTextFile(file, S("RO.BAK"), Check::quiet);
  closeTextFile(file, Check::quiet);
  EXPECT_EQ(errorFileNotOpen, fetchError());
  // The fetch above cleared the number, so the sequence runs again from a clean state, now with
  // the erase as its last failure.
  createTextFile(file, S("RO.BAK"), Check::quiet);
  closeTextFile(file, Check::quiet);
  eraseFile(S("RO.BAK"), Check::quiet);
  EXPECT_EQ(errorAccessDenied, fetchError());
}

TEST_F(DriveMap, StrictOperationEndsWithThePendingError) {
  // EXPECT_EXIT runs its block in a child process, so neither the exit nor the pending error
  // reaches this one. The code 3 is the missing folder's path not found, left by the quiet call.
  EXPECT_EXIT(
      {
        changeDir(S("C:\\MISSING"), Check::quiet);
        changeDir(S("C:\\BBS"));  // succeeds, but the pending error ends the run
      },
      ::testing::ExitedWithCode(3), "");
  // Here the strict call itself fails, and the run ends with that error's number, 152 for a drive
  // not ready.
  EXPECT_EXIT(
      {
        TextFile file;
        createTextFile(file, S("D:\\TEST.TXT"));
      },
      ::testing::ExitedWithCode(152), "");
}

TEST(DriveMapSetup, UnreadableMapsEndWithAMessage) {
  // In order: no equals sign, a relative folder, a drive name of two letters, the same drive
  // twice, and a digit as the drive.
  const char* maps[] = {"C", "C=relative/dir", "CC=/tmp", "C=/tmp;C=/var", "7=/tmp"};
  for (const char* map : maps) {
    setenv("KESTREL_DRIVES", map, 1);
    EXPECT_EXIT(startFiles(), ::testing::ExitedWithCode(3), "KESTREL_DRIVES") << map;
  }
  // This map is well formed, so the message differs: the working directory lies in none of its
  // drives, and startFiles has no current directory to begin with.
  setenv("KESTREL_DRIVES", "Q=/nonexistent-folder-for-kestrel", 1);
  EXPECT_EXIT(startFiles(), ::testing::ExitedWithCode(3), "No drive") << "no drive holds cwd";
  // The variable was set in this process, not in the children, and would otherwise stay for later
  // tests.
  unsetenv("KESTREL_DRIVES");
}

// A link whose target lies outside all drives, or is missing, is treated as a name that does not
// exist; one that ends inside a drive works as its target.
TEST_F(DriveMap, LinksThatLeaveTheDrivesAreNotThere) {
  hostWrite("out.txt", "secret");
  fs::create_directories(root + "/out");
  hostWrite("out/OLD.BAK", "old");
  hostWrite("c/BBS/KEEP.TXT", "keep");
  hostWrite("b/RO.TXT", "ro");
  // ASSERT_EQ returns only from this lambda, so a link that cannot be made is reported but does
  // not stop the test.
  auto link = [&](const std::string& target, const std::string& name) {
    ASSERT_EQ(0, symlink(target.c_str(), (root + "/c/" + name).c_str())) << name;
  };
  link(root + "/out", "DIRLINK");
  link(root + "/out.txt", "FILELINK.TXT");
  link("CHAIN2.LNK", "CHAIN1.TXT");  // a chain that ends outside
  link("../out.txt", "CHAIN2.LNK");
  link(root + "/c/BBS", "INDIR");
  link("BBS/KEEP.TXT", "INFILE.TXT");
  link(root + "/b/RO.TXT", "TOB.TXT");  // into the write-protected drive
  link("MISSING.TXT", "DANGLING.TXT");

  struct Case { const char* path; int error; bool exists; };
  // DIRLINK alone resolves without error as a free name, but anything below it is path not found,
  // since a name that is not there cannot be a folder.
  const Case cases[] = {
      {"DIRLINK", 0, false},
      {"DIRLINK\\OLD.BAK", errorPathNotFound, false},
      {"FILELINK.TXT", 0, false},
      {"CHAIN1.TXT", 0, false},
      {"DANGLING.TXT", 0, false},
      {"INDIR\\KEEP.TXT", 0, true},
      {"INFILE.TXT", 0, true},
  };
  for (const Case& c : cases) {
    HostPath host;
    EXPECT_EQ(c.error, resolvePath(c.path, host)) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(c.exists, host.exists) << c.path;
    }
  }

  FileSearch search;
  Str255 name;
  EXPECT_EQ(errorPathNotFound, findFirst(S("DIRLINK\\*.BAK"), search, name));
  std::vector<std::string> found;
  for (int e = findFirst(S("*.TXT"), search, name); e == 0; e = findNext(search, name))
    found.emplace_back(view(name));
  // FILELINK.TXT, CHAIN1.TXT and DANGLING.TXT match the pattern but must be left out. TOB.TXT is
  // listed because B: is a drive as well. The comparison also fixes the order.
  EXPECT_EQ((std::vector<std::string>{"INFILE.TXT", "TOB.TXT"}), found);

  changeDir(S("DIRLINK"), Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  EXPECT_EQ("C:\\", std::string(view(currentDir())));
  changeDir(S("INDIR"));
  // The directory keeps the link's name, not the BBS it leads to.
  EXPECT_EQ("C:\\INDIR", std::string(view(currentDir())));
  // The relative names below are meant from the root of C:, so the directory has to go back first.
  changeDir(S("\\"));

  TextFile file;
  openTextFile(file, S("FILELINK.TXT"), Check::quiet);
  EXPECT_EQ(errorFileNotFound, fetchError());
  eraseFile(S("CHAIN1.TXT"), Check::quiet);
  EXPECT_EQ(errorFileNotFound, fetchError());
  // Unlike a link that stays inside the drives, this one cannot be erased: it counts as absent, so
  // the link itself must survive the attempt.
  EXPECT_TRUE(hostExists("c/CHAIN1.TXT"));
  openTextFile(file, S("INFILE.TXT"));
  Str255 line;
  readTextLine(file, line);
  EXPECT_EQ("keep", std::string(view(line)));
  closeTextFile(file);

  HostPath ro;
  ASSERT_EQ(0, resolvePath("TOB.TXT", ro));
  // Protection comes from the drive the target is in, B:, although the link stands on the writable
  // C:.
  EXPECT_EQ(errorWriteProtected, mayReplace(ro));
  EXPECT_EQ("secret", hostRead("out.txt"));
  EXPECT_EQ("old", hostRead("out/OLD.BAK"));
}

TEST_F(DriveMap, ADriveBehindALinkIsItsResolvedFolder) {
  ASSERT_EQ(0, symlink((root + "/c").c_str(), (root + "/clink").c_str()));
  setenv("KESTREL_DRIVES", ("C=" + root + "/clink").c_str(), 1);
  // The process enters the real folder, not the link. startFiles must resolve the mapped folder
  // before comparing, or it would not find the working directory inside C:.
  chdir((root + "/c/BBS").c_str());
  startFiles();
  EXPECT_EQ("C:\\BBS", std::string(view(currentDir())));
  EXPECT_EQ("C:\\BBS\\GFILES", dosPathOf(fs::canonical(root + "/c/BBS/GFILES").string()));
}

TEST_F(DriveMap, PathsThatDoNotFitAreNeverCut) {
  struct JoinCase { std::string dir, name, joined; bool fits; };
  // 3 characters of root and 248 of name make 251. With a backslash, X.B brings it to 255, the
  // most a Str255 holds, and X.BA to 256. The path that does not fit keeps 254 characters and ends
  // in a zero byte, the mark isUnfit finds.
  const std::string d251 = "C:\\" + std::string(248, 'D');
  const JoinCase joins[] = {
      {"C:\\BBS", "X.BAK", "C:\\BBS\\X.BAK", true},
      {"C:\\BBS\\", "X.BAK", "C:\\BBS\\X.BAK", true},
      {"C:", "X.BAK", "C:X.BAK", true},
      {"", "X.BAK", "X.BAK", true},
      {d251, "X.B", d251 + "\\X.B", true},  // 255 fits
      {d251, "X.BA", (d251 + "\\X.BA").substr(0, 254) + '\0', false},
  };
  for (const JoinCase& j : joins) {
    // Starts with other content, so a join that left the string alone would show.
    Str255 path = S("old");
    EXPECT_EQ(j.fits, joinDosPath(path, j.dir, j.name)) << j.dir << " + " << j.name;
    EXPECT_EQ(j.joined, std::string(view(path))) << j.dir << " + " << j.name;
    EXPECT_EQ(!j.fits, isUnfit(path));
  }
  Str255 whole;
  EXPECT_TRUE(takeDosPath(whole, std::string(255, 'A')));
  EXPECT_FALSE(takeDosPath(whole, std::string(256, 'A')));
  EXPECT_TRUE(isUnfit(whole));

  // The name the cut would make exists; no operation may reach it.
  std::string longName(250, 'N');
  // The full path would have 7 + 250 = 257 characters. Cut plainly at 255 it would name a file of
  // 248 N's, so exactly that file is put there.
  std::string cutName = longName.substr(0, 255 - 7);  // after "C:\BBS\"
  hostWrite("c/BBS/" + cutName, "bystander");
  Str255 path;
  ASSERT_FALSE(joinDosPath(path, "C:\\BBS", longName));
  TextFile file;
  createTextFile(file, path, Check::quiet);
  // The unfit path must be refused as path not found by every operation that follows, whether it
  // reads, creates, erases or searches.
  EXPECT_EQ(errorPathNotFound, fetchError());
  EXPECT_FALSE(file.isOpen);
  openTextFile(file, path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  createNewTextFile(file, path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  RecordFile records;
  openRecordFile(records, path, 132, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  eraseFile(path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  makeDir(path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  changeDir(path, Check::quiet);
  EXPECT_EQ(errorPathNotFound, fetchError());
  FileSearch search;
  Str255 name;
  EXPECT_EQ(errorPathNotFound, findFirst(path, search, name));
  EXPECT_EQ("bystander", hostRead("c/BBS/" + cutName));
  // A strict call given an unfit path ends the run, as with any other path not found.
  EXPECT_EXIT(eraseFile(path), ::testing::ExitedWithCode(3), "");

  // A line longer than its string says so, for a caller that needs it whole.
  hostWrite("c/LONG.CFG", std::string(300, 'L') + "\r\nshort\r\n");
  openTextFile(file, S("LONG.CFG"));
  Str255 line;
  readTextLine(file, line);
  // Of the 300 characters 255 are kept. The flag speaks for the latest read only, so the next line
  // must clear it.
  EXPECT_TRUE(file.isLineCut);
  EXPECT_EQ(255, line.length);
  readTextLine(file, line);
  EXPECT_FALSE(file.isLineCut);
  closeTextFile(file);
}

}  // namespace
