/*
 * Checks two ways of filling the same drive table: from a one-line map and from the mount lines of
 * a DOSBox configuration. Both parsers return a message that is empty on success, and the table is
 * compared only then. The table is first turned into one line of text, so that a wrong letter,
 * root or write protection shows up in a single comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "dos_file.h"

// One map and what it must become: the mapped drives as "LETTER=ROOT" with
// ",ro" when write-protected, joined by ";", or the message.
struct MapCase {
  const char* what;
  const char* text;
  const char* drives;
  const char* message;
};

// Walks the table from A to Z, so the result follows the letters and not the order of the input:
// "C=/srv/bbs;B=/var/backups,ro" comes out with B first.
static std::string shown(const MappedDrives& map) {
  std::string s;
  for (int i = 0; i < 26; ++i) {
    const MappedDrive& d = map.drive[i];
    if (!d.isMapped) continue;
    if (!s.empty()) s += ';';
    s += std::string(1, char('A' + i)) + "=" + d.hostRoot + (d.isReadOnly ? ",ro" : "");
  }
  return s;
}

TEST(ParseDriveMap, ReadsEntriesAndSaysWhatIsWrong) {
  // The ",ro" is taken off before the directory is judged. So "C=" cannot be read as an entry at
  // all, while "B=,ro" is read and then refused because its directory is empty.
  const MapCase cases[] = {
      {"unset is the host root on C", "", "C=/", ""},
      {"two drives, one read-only", "C=/srv/bbs;B=/var/backups,ro", "B=/var/backups,ro;C=/srv/bbs", ""},
      {"lower-case letter", "d=/mnt/d", "D=/mnt/d", ""},
      {"trailing slashes go, the root stays", "C=/srv/bbs//;E=/", "C=/srv/bbs;E=/", ""},
      {"empty entries are skipped", ";;C=/x;", "C=/x", ""},
      {"a comma that is not ,ro is part of the name", "C=/a,rw", "C=/a,rw", ""},
      {"no directory", "C=", "",
       "KESTREL_DRIVES: cannot read the entry \"C=\" (expected a letter, '=', a host directory "
       "and optionally ',ro')"},
      {"not a letter", "1=/x", "",
       "KESTREL_DRIVES: cannot read the entry \"1=/x\" (expected a letter, '=', a host directory "
       "and optionally ',ro')"},
      {"no equals sign", "C:/x", "",
       "KESTREL_DRIVES: cannot read the entry \"C:/x\" (expected a letter, '=', a host directory "
       "and optionally ',ro')"},
      {"relative directory", "C=srv/bbs", "",
       "KESTREL_DRIVES: the directory of drive C: must be an absolute host path, not \"srv/bbs\""},
      {"only ,ro left", "B=,ro", "",
       "KESTREL_DRIVES: the directory of drive B: must be an absolute host path, not \"\""},
      {"mapped twice, whatever the case", "C=/a;c=/b", "", "KESTREL_DRIVES: drive C: is mapped twice"},
      {"the first fault is the one told", "C=x;C=/a;C=/b", "",
       "KESTREL_DRIVES: the directory of drive C: must be an absolute host path, not \"x\""},
  };
  for (const MapCase& c : cases) {
    MappedDrives map;
    // Index 25 is drive Z. If the parser did not clear the table first, an entry for Z would
    // appear at the end of the expected drives.
    map.drive[25].isMapped = true;  // left over from before: must not survive
    std::string message = parseDriveMap(c.text, map);
    EXPECT_EQ(c.message, message) << c.what;
    if (message.empty()) {
      EXPECT_EQ(c.drives, shown(map)) << c.what;
    }
  }
}

// One DOSBox configuration and the drives it must give (as above), the notes
// on standard error, or the message.
struct DosboxCase {
  const char* what;
  const char* text;
  const char* drives;
  // Compared even when the parse fails: a configuration with only an imgmount gives both its note
  // and the message. Each note ends with a newline.
  const char* notes;
  const char* message;
};

TEST(ParseDosboxMounts, TakesTheMountLinesOfAutoexec) {
  const char* none = "holds no mount line in its [autoexec] section";
  // The first line to name a letter settles it, so a second mount of C is ignored without a
  // message, where the one-line map refuses a duplicate. An imgmount settles its letter too: after
  // "imgmount d game.iso" the later "mount d /dir" does not map D. Lines that are no usable mount,
  // such as "mount 1 /x", are passed over.
  const DosboxCase cases[] = {
      {"plain mounts, any case", "[autoexec]\nmount c /srv/bbs\nMOUNT B /var/backups\n",
       "B=/var/backups;C=/srv/bbs", "", ""},
      {"only the autoexec section counts",
       "[dosbox]\nmount x /nope\n[AutoExec]\nmount c /srv\n[serial]\nmount d /nope\n", "C=/srv", "",
       ""},
      {"quoted path with blanks, CR LF lines", "[autoexec]\r\nmount c \"/srv/my board\"\r\n",
       "C=/srv/my board", "", ""},
      {"home and relative paths", "[autoexec]\nmount c ~/bbs\nmount d ~\nmount e ../b/\nmount f .\n",
       "C=/home/sysop/bbs;D=/home/sysop;E=/etc/dosbox/../b;F=/etc/dosbox/.", "", ""},
      {"cdrom and -ro are read-only, other options ignored",
       "[autoexec]\nmount d /cd -t cdrom -label X\nmount a /fl -t floppy\nmount -ro e /e\n"
       "mount f /f -freesize 100\n",
       "A=/fl;D=/cd,ro;E=/e,ro;F=/f", "", ""},
      {"a letter with a colon", "[autoexec]\nmount C: /srv\n", "C=/srv", "", ""},
      {"a command with @, which only keeps it from being echoed",
       "[autoexec]\n@echo off\n@mount c /srv\n@MOUNT d /cd -t cdrom\n", "C=/srv;D=/cd,ro", "", ""},
      {"the first mount of a letter stays", "[autoexec]\nmount c /one\nmount C /two\n", "C=/one", "",
       ""},
      {"imgmount is named and its letter left out",
       "[autoexec]\nimgmount d game.iso -t iso\nmount d /dir\nmount c /srv\n", "C=/srv",
       "imgmount of drive D: left out (a disk image is not a host directory): imgmount d game.iso "
       "-t iso\n",
       ""},
      {"other lines and unmounts are ignored",
       "[autoexec]\n@echo off\n# note\nmount\nmount c\nmount -u c\nmount 1 /x\nc:\nmount c /srv\n",
       "C=/srv", "", ""},
      {"no autoexec section", "[dosbox]\nmount c /srv\n", "", "", none},
      {"only an imgmount", "[autoexec]\nimgmount c hd.img\n", "",
       "imgmount of drive C: left out (a disk image is not a host directory): imgmount c hd.img\n",
       none},
      {"empty file", "", "", "", none},
  };
  for (const DosboxCase& c : cases) {
    MappedDrives map;
    // Must be replaced and not added to; rows without notes expect it to come back empty.
    std::string notes = "left over";
    // The second argument is the folder relative paths start from and the third stands for "~".
    // Paths are joined without being resolved: "../b/" becomes "/etc/dosbox/../b", losing only its
    // last slash.
    std::string message = parseDosboxMounts(c.text, "/etc/dosbox", "/home/sysop", map, notes);
    EXPECT_EQ(c.message, message) << c.what;
    EXPECT_EQ(c.notes, notes) << c.what;
    if (message.empty()) {
      EXPECT_EQ(c.drives, shown(map)) << c.what;
    }
  }
}

TEST(ParseDosboxMounts, AHomeThatIsNotSetIsNoFolder) {
  // A service started as root by systemd has no HOME: "~" must not become
  // the configuration's folder, nor "~/bbs" a folder below the host root.
  for (const char* text : {"[autoexec]\nmount c ~\n", "[autoexec]\nmount d /x\nmount c ~/bbs\n"}) {
    MappedDrives map;
    std::string notes;
    // The empty fourth argument is a HOME that is not set. In the second text drive D is mapped
    // before the fault is met, and the whole parse must still fail.
    EXPECT_EQ("the mount of drive C: starts with ~, but HOME is not set",
              parseDosboxMounts(text, "/etc/dosbox", "", map, notes))
        << text;
  }
}
