// Files of one name from several folders, and a board whose drive letter
// changes: every board file keeps one entry of its own, and a restore gives
// tonight's bytes. Each row runs pkzip night after night as the runner's
// commands do (one run per user entry, the fixed area in its own folder)
// and reads the archive back with Info-ZIP's unzip.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "e2e_support.h"

namespace {

// The host folders of a row: r a board, e an empty folder, d a second
// board drive, b the backups.
struct Nights {
  TempDir tmp;
  std::string r = tmp.path("r"), e = tmp.path("e"), d = tmp.path("d"), b = tmp.path("b");
  Nights() {
    makeDirs(r);
    makeDirs(e);
    makeDirs(d);
    makeDirs(b);
  }
  std::string archive() const { return b + "/U.ZIP"; }
  // One pkzip run: `drives` with the letters filled in (R, E, D: the
  // folders above, B the backups always), from the host folder `workDir`;
  // with `isBound`, in a mount namespace of its own where d is r bound
  // again: one folder under two host paths.
  void run(const std::string& drives, const std::string& workDir, const std::string& operand,
           bool isBound = false) const {
    std::string map;
    for (std::size_t i = 0; i + 2 < drives.size(); i += 4) {
      char letter = drives[i];
      char folder = drives[i + 2];
      map += std::string(1, letter) + "=" + (folder == 'R' ? r : folder == 'E' ? e : d) + ";";
    }
    map += "B=" + b;
    RunOptions o = pkzipOptions(map, {"-u", "-b", "B:\\U.ZIP", operand}, workDir);
    if (isBound) {
      o.args.insert(o.args.begin(), {"-rm", "/bin/sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                     "sh", r, d, binPath("pkzip")});
      o.program = "/usr/bin/unshare";
    }
    RunResult z = runProgram(o);
    EXPECT_EQ(0, z.exitCode) << drives << " " << operand << "\n" << z.output;
  }
};

// A file's bytes for night `night`, its time stamp a day later each night.
void put(const std::string& hostPath, int night) {
  writeFile(hostPath, hostPath + " of night " + std::to_string(night) + "\r\n");
  setMtime(hostPath, 1700000000LL + night * 86400LL);
}

// Why a folder cannot be bound to a second host path here (a mount
// namespace of its own), or "".
std::string whyNoBindMount() {
  static std::string reason = [] {
    if (!fileExists("/usr/bin/unshare")) return std::string("no /usr/bin/unshare");
    TempDir probe;
    makeDirs(probe.path("a"));
    makeDirs(probe.path("b"));
    RunOptions o;
    o.program = "/usr/bin/unshare";
    o.args = {"-rm", "/bin/sh", "-c", "mount --bind \"$1\" \"$2\"", "sh", probe.path("a"), probe.path("b")};
    o.withComspec = false;
    RunResult r = runProgram(o);
    return r.exitCode == 0 ? std::string() : "a folder cannot be bound in a private namespace here: " + r.errors;
  }();
  return reason;
}

struct NamesCase {
  const char* name;
  // Lays out the board and runs the nights; the files are as of the last.
  std::function<void(Nights&)> nights;
  // Each entry the archive must hold, with the host file whose bytes it holds.
  std::function<std::map<std::string, std::string>(const Nights&)> entries;
  // The restore as the README gives it: unzip -o in this folder of the
  // board (under r) gives every file of it as it is now.
  const char* restoredFolder;
  bool needsBindMount = false;
};

const NamesCase cases[] = {
    {"a file in a drive's root folder and one of its name in a folder",
     [](Nights& n) {
       for (int night = 1; night <= 2; ++night) {
         put(n.r + "/README.TXT", night);
         put(n.r + "/BBS/README.TXT", night);
         n.run("C=R", n.r, "C:\\BBS\\*.*");
         n.run("C=R", n.r, "C:\\README.TXT");
       }
     },
     [](const Nights& n) {
       return std::map<std::string, std::string>{{"README.TXT", n.r + "/BBS/README.TXT"},
                                                 {"C/README.TXT", n.r + "/README.TXT"}};
     },
     ""},
    {"C:\\DOORS and D:\\DOORS, one DOS path without the drive",
     [](Nights& n) {
       for (int night = 1; night <= 2; ++night) {
         put(n.r + "/BBS/NOTES.TXT", night);
         put(n.r + "/DOORS/NOTES.TXT", night);
         // The other drive's file is the newer one.
         put(n.d + "/DOORS/NOTES.TXT", night + 1);
         n.run("C=R;D=D", n.r, "C:\\BBS\\*.*");
         n.run("C=R;D=D", n.r, "C:\\DOORS\\*.*");
         n.run("C=R;D=D", n.r, "D:\\DOORS\\*.*");
       }
     },
     [](const Nights& n) {
       return std::map<std::string, std::string>{{"NOTES.TXT", n.r + "/BBS/NOTES.TXT"},
                                                 {"DOORS/NOTES.TXT", n.r + "/DOORS/NOTES.TXT"},
                                                 {"D/DOORS/NOTES.TXT", n.d + "/DOORS/NOTES.TXT"}};
     },
     ""},
    {"an archive that already lost a file: its path name holds the other drive's",
     [](Nights& n) {
       put(n.r + "/BBS/NOTES.TXT", 1);
       put(n.d + "/DOORS/NOTES.TXT", 3);
       n.run("C=R;D=D", n.r, "C:\\BBS\\*.*");
       n.run("C=R;D=D", n.r, "D:\\DOORS\\*.*");
       // An older file of that path on C:, never archived.
       put(n.r + "/DOORS/NOTES.TXT", 2);
       n.run("C=R;D=D", n.r, "C:\\BBS\\*.*");
       n.run("C=R;D=D", n.r, "C:\\DOORS\\*.*");
       n.run("C=R;D=D", n.r, "D:\\DOORS\\*.*");
     },
     [](const Nights& n) {
       return std::map<std::string, std::string>{{"NOTES.TXT", n.r + "/BBS/NOTES.TXT"},
                                                 {"DOORS/NOTES.TXT", n.d + "/DOORS/NOTES.TXT"},
                                                 {"C/DOORS/NOTES.TXT", n.r + "/DOORS/NOTES.TXT"}};
     },
     ""},
    {"the board moved from C: to D:",
     [](Nights& n) {
       put(n.r + "/BBS/ORB.EXE", 1);
       put(n.r + "/BBS/USERS.DAT", 1);
       n.run("C=R", n.r + "/BBS", "*.*");
       put(n.r + "/BBS/USERS.DAT", 2);
       n.run("D=R", n.r + "/BBS", "*.*");
       put(n.r + "/BBS/USERS.DAT", 3);
       n.run("D=R", n.r + "/BBS", "*.*");
     },
     [](const Nights& n) {
       return std::map<std::string, std::string>{{"ORB.EXE", n.r + "/BBS/ORB.EXE"},
                                                 {"USERS.DAT", n.r + "/BBS/USERS.DAT"}};
     },
     "BBS"},
    {"a move while the old letter still reaches the board's folder, by another host path",
     [](Nights& n) {
       put(n.r + "/BBS/ORB.EXE", 1);
       put(n.r + "/BBS/USERS.DAT", 1);
       n.run("C=R", n.r + "/BBS", "C:\\BBS\\*.*");
       put(n.r + "/BBS/USERS.DAT", 2);
       n.run("C=R;D=D", n.r, "D:\\BBS\\*.*", true);
     },
     [](const Nights& n) {
       return std::map<std::string, std::string>{{"ORB.EXE", n.r + "/BBS/ORB.EXE"},
                                                 {"USERS.DAT", n.r + "/BBS/USERS.DAT"}};
     },
     "BBS", true},
    {"an archive already doubled by a move, once the old letter is gone",
     [](Nights& n) {
       put(n.r + "/BBS/ORB.EXE", 1);
       put(n.r + "/BBS/USERS.DAT", 1);
       n.run("C=R", n.r + "/BBS", "*.*");
       // C: now some other folder: the entries are another drive's, and the
       // board's files go in a second time under their path.
       put(n.r + "/BBS/USERS.DAT", 2);
       n.run("C=E;D=R", n.r + "/BBS", "*.*");
       EXPECT_EQ((std::vector<std::string>{"BBS/ORB.EXE", "BBS/USERS.DAT", "ORB.EXE", "USERS.DAT"}),
                 zipMembers(n.archive()));
       put(n.r + "/BBS/USERS.DAT", 3);
       n.run("D=R", n.r + "/BBS", "*.*");
     },
     [](const Nights& n) {
       return std::map<std::string, std::string>{{"ORB.EXE", n.r + "/BBS/ORB.EXE"},
                                                 {"USERS.DAT", n.r + "/BBS/USERS.DAT"}};
     },
     "BBS"},
};

}  // namespace

TEST(PkzipNames, EveryBoardFileKeepsOneEntryAndARestoreGivesTonightsBytes) {
  for (const NamesCase& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.needsBindMount && !whyNoBindMount().empty()) {
      std::fprintf(stderr, "row \"%s\" left out: %s\n", k.name, whyNoBindMount().c_str());
      continue;
    }
    Nights n;
    k.nights(n);
    std::map<std::string, std::string> entries = k.entries(n);
    std::vector<std::string> names;
    for (const auto& [entry, hostPath] : entries) names.push_back(entry);
    EXPECT_EQ(names, zipMembers(n.archive()));
    EXPECT_TRUE(zipTestsClean(n.archive()));
    for (const auto& [entry, hostPath] : entries)
      EXPECT_EQ(readFile(hostPath), zipEntryBytes(n.archive(), entry)) << entry;

    // unzip -o over last month's copy of the folder puts tonight's files in
    // their places and nothing beside them.
    std::string restored = n.tmp.path("restored");
    makeDirs(restored);
    for (const std::string& name : folderNames(n.r + "/" + k.restoredFolder))
      if (!std::string(k.restoredFolder).empty()) writeFile(restored + "/" + name, "last month\r\n");
    int status = -1;
    std::string said = shellOutput("cd " + shellQuote(restored) + " && unzip -o -q " + shellQuote(n.archive()), &status);
    EXPECT_EQ(0, status) << said;
    if (std::string(k.restoredFolder).empty()) continue;
    EXPECT_EQ(folderNames(n.r + "/" + k.restoredFolder), folderNames(restored));
    for (const std::string& name : folderNames(restored))
      EXPECT_EQ(readFile(n.r + "/" + k.restoredFolder + "/" + name), readFile(restored + "/" + name)) << name;
  }
}
