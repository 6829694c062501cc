// KESTREL_DRIVES=@FILE takes the whole drive boundary from a file, so the
// file is taken only when no other user than the one running (and root) may
// change it or a folder on the way to it: otherwise a board user's edit
// would steer root's nightly run over any folder of the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runner_board.h"

namespace {

enum class Owner { root, nobody };

struct MapCase {
  const char* name;
  const char* program;   // kestrel or doscmd
  Owner fileOwner;
  mode_t fileMode;
  Owner folderOwner;
  mode_t folderMode;
  bool asUnprivileged;
  std::string refusal;  // what stderr says after the file's name; "" when taken
};

uid_t uidOf(Owner o) { return o == Owner::root ? 0 : uid_t(unprivilegedUid()); }
gid_t gidOf(Owner o) { return o == Owner::root ? 0 : gid_t(unprivilegedGid()); }

}  // namespace

TEST(DriveMapTrust, AMapFileOrFolderThatAnotherUserMayChangeIsRefused) {
  if (auto why = whyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  const MapCase cases[] = {
      {"a map owned by another user", "kestrel", Owner::nobody, 0644, Owner::root, 0755, false,
       "refused, {file} is owned by nobody: a drive map may be changed only by the user running "
       "(root) and root;"},
      {"a map anyone may write", "kestrel", Owner::root, 0666, Owner::root, 0755, false,
       "refused, {file} may be written by anyone (mode 0666):"},
      {"a map in a group-writable folder", "kestrel", Owner::root, 0644, Owner::root, 0775, false,
       "refused, the folder {folder} may be written by its group (mode 0775):"},
      {"a map in another user's folder", "kestrel", Owner::root, 0644, Owner::nobody, 0755, false,
       "refused, the folder {folder} is owned by nobody:"},
      {"the interpreter refuses it too", "doscmd", Owner::nobody, 0644, Owner::root, 0755, false,
       "refused, {file} is owned by nobody:"},
      {"a map in a sticky folder of root's, as /tmp", "kestrel", Owner::root, 0644, Owner::root,
       01777, false, ""},
      {"the user's own map, run as that user", "kestrel", Owner::nobody, 0644, Owner::nobody, 0755,
       true, ""},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerSite site;
    makeDirs(site.b(""));
    if (c.asUnprivileged) {
      openToUnprivileged(site.tmp, site.c(""), true);
      openToUnprivileged(site.tmp, site.b(""), true);
    }
    std::string folder = site.tmp.path("maps");
    std::string file = folder + "/dosbox.conf";
    makeDirs(folder);
    writeFile(file, "[autoexec]\r\nmount c " + site.c("") + "\r\nmount b " + site.b("") + "\r\n");
    if (c.asUnprivileged) openToUnprivileged(site.tmp, folder, false);
    ASSERT_EQ(0, chown(file.c_str(), uidOf(c.fileOwner), gidOf(c.fileOwner)));
    ASSERT_EQ(0, chmod(file.c_str(), c.fileMode));
    ASSERT_EQ(0, chown(folder.c_str(), uidOf(c.folderOwner), gidOf(c.folderOwner)));
    ASSERT_EQ(0, chmod(folder.c_str(), c.folderMode));

    RunOptions o = site.options();
    o.drives = "@" + file;
    o.asUnprivileged = c.asUnprivileged;
    RunResult r;
    if (std::string(c.program) == "kestrel") {
      r = site.run(o);
    } else {
      o.program = c.program;
      o.args = {"/C", "ECHO", "hello"};
      r = runProgram(o);
    }
    if (c.refusal.empty()) {
      EXPECT_EQ(0, r.exitCode) << r.output << r.errors;
      EXPECT_EQ("", r.errors);
      continue;
    }
    std::string refusal = c.refusal;
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{file}", file}, {"{folder}", folder}})
      if (std::size_t at = refusal.find(mark); at != std::string::npos) refusal.replace(at, mark.size(), value);
    EXPECT_EQ(3, r.exitCode) << r.output << r.errors;
    // Said as the program's own line.
    EXPECT_EQ(0u, r.errors.find(std::string(c.program) + ": KESTREL_DRIVES: " + file + ": " + refusal)) << r.errors;
    // One line, which says how to set it right.
    EXPECT_EQ(r.errors.size() - 1, r.errors.find('\n')) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find("or run as the user who owns it")) << r.errors;
    EXPECT_FALSE(fileExists(site.b("KESTR541.LOG")));
  }
}
