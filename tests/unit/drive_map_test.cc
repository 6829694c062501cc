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
    map.drive[25].isMapped = true;  // left over from before: must not survive
    std::string message = parseDriveMap(c.text, map);
    EXPECT_EQ(c.message, message) << c.what;
    if (message.empty()) {
      EXPECT_EQ(c.drives, shown(map)) << c.what;
    }
  }
}
