// The DOS file layer: drives mapped onto host directories, a current
// directory per drive, DOS paths, file searches, text files read by the line
// rule, files of fixed-size records, and the strict and quiet operations that
// settle every outcome into a DOS error number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos_error.h"
#include "dos_string.h"

// The drive map: which drives are mapped, onto which host directories, and
// which are write-protected (",ro").
struct MappedDrive {
  bool isMapped = false;
  bool isReadOnly = false;
  std::string hostRoot;  // no trailing slash, but "/" for the host root
};
struct MappedDrives {
  MappedDrive drive[26];  // A to Z
};
// Reads a map such as "C=/srv/bbs;B=/var/backups/bbs,ro" ("" is "C=/"):
// "" when it is sound, else the message that says what is wrong with it.
std::string parseDriveMap(std::string_view text, MappedDrives& map);
// Reads the drives of a DOSBox configuration (KESTREL_DRIVES=@FILE): the
// `mount LETTER PATH` lines of its [autoexec] section. `configDir` is the
// folder of the file (a relative PATH starts there), `home` what `~` stands
// for ("" when HOME is not set: a PATH with `~` is then an error). "" when at least one drive came out, else the message. Each imgmount
// line, whose letter is left out, adds one line to `notes`.
std::string parseDosboxMounts(std::string_view text, const std::string& configDir,
                              const std::string& home, MappedDrives& map, std::string& notes);

// Why the drive map of KESTREL_DRIVES=@FILE is refused, as startFiles
// says it: another user than the one running, or root, may change the
// file or a folder on its way. "" when it is taken (or is not there).
// `realPath`, when given, receives the resolved path that was judged, the
// one to read it by.
std::string dosboxMapRefusal(const std::string& file, std::string* realPath = nullptr);

// Reads KESTREL_DRIVES and takes the current drive and directory from the
// process's working directory. Does not return when the map cannot be parsed
// or no drive holds the working directory (message on standard error, exit 3).
void startFiles();

// The current drive and directory: "C:\" at a root, else "C:\BBS".
Str255 currentDir();
// "X:" alone selects the drive; "X:PATH" selects it and changes its current
// directory; an empty path changes nothing.
void changeDir(const Str255& path, Check check = Check::strict);
// Makes one directory level; its parent must exist.
void makeDir(const Str255& path, Check check = Check::strict);
// Erases a file; a symbolic link is erased as a link.
void eraseFile(const Str255& path, Check check = Check::strict);

// Paths that do not fit. A DOS path over 255 characters is never cut into
// another name: it becomes an unfit path, which every operation of this layer
// refuses with 3 (path not found) under its own strict or quiet mode, and
// which names its first 254 characters in an error report.
// `dir`, a backslash (none after a separator or after "X:", none when `dir`
// is empty) and `name` into `path`: true, or false with `path` made unfit.
bool joinDosPath(Str255& path, std::string_view dir, std::string_view name);
// `text` into `path` whole: true, or false with `path` made unfit.
bool takeDosPath(Str255& path, std::string_view text);
// Makes `path` unfit, keeping its first 254 characters (for a path that was
// cut when it was read, e.g. a line that set TextFile::isLineCut).
void makeUnfit(Str255& path);
bool isUnfit(const Str255& path);

// A directory search: ordinary files only (no hidden files, no directories,
// no names with a backslash in them), names matched against the pattern
// without regard to case. The matches are
// taken when the search starts, so erasing found files does not disturb it.
struct FileSearch {
  std::string names;  // the matches, each ended by a NUL, in directory order
  std::size_t next = 0;
};
// The first match of `pattern` (a DOS path whose last name may hold * and ?):
// 0 with `name` set, 18 when nothing matches, or another error number.
int findFirst(const Str255& pattern, FileSearch& search, Str255& name);
// The next match: 0 with `name` set, or 18 when there are no more.
int findNext(FileSearch& search, Str255& name);
// DOS wildcards: split at the last dot, * and ?, case never matters.
bool matchesPattern(std::string_view name, std::string_view pattern);

// A text file, read by the line rule or written with CR LF line ends.
struct TextFile {
  int handle = -1;
  bool isOpen = false;
  bool isOutput = false;
  bool atCtrlZ = false;
  int bufferStart = 0, bufferEnd = 0;
  char buffer[4096];
  Str255 path;
  bool isLineCut = false;  // the last line read was longer than its string
};
// Opens `path` for reading from its start.
void openTextFile(TextFile& file, const Str255& path, Check check = Check::strict);
// Creates `path` empty, replacing a file of that name.
void createTextFile(TextFile& file, const Str255& path, Check check = Check::strict);
// Creates `path` as a new empty file; fails with 5 when anything of that
// name exists, so a file made meanwhile is never overwritten.
void createNewTextFile(TextFile& file, const Str255& path, Check check = Check::strict);
// Reads one line into `line` by the line rule: up to CR, Ctrl-Z or the end,
// at most the capacity; the rest of the line, its CR and one LF are skipped.
// At the end every further line is empty.
void readTextLine(TextFile& file, Str255& line, Check check = Check::strict);
void readTextLine(TextFile& file, CountedString<4>& line, Check check = Check::strict);
// Skips one line by the same rule.
void skipTextLine(TextFile& file, Check check = Check::strict);
// True when the next byte is a Ctrl-Z or there is none.
bool atEndOfText(TextFile& file, Check check = Check::strict);
// Writes `text` and CR LF.
void writeTextLine(TextFile& file, std::string_view text, Check check = Check::strict);
// Closing a file that is not open fails with 103.
void closeTextFile(TextFile& file, Check check = Check::strict);

// A file of fixed-size records, opened for reading and writing.
struct RecordFile {
  int handle = -1;
  bool isOpen = false;
  int recordSize = 0;
  long long position = 0;
  long long size = 0;
  Str255 path;
};
void openRecordFile(RecordFile& file, const Str255& path, int recordSize,
                    Check check = Check::strict);
// True when the read position has reached the file's size.
bool atEndOfRecords(RecordFile& file, Check check = Check::strict);
// Reads the next record into `record` (recordSize bytes); a partial record
// fails with 100.
void readRecord(RecordFile& file, std::uint8_t* record, Check check = Check::strict);
void closeRecordFile(RecordFile& file, Check check = Check::strict);

// For the helper programs (interpreter and archiver), which work on host
// files directly once a DOS path is resolved.
struct HostPath {
  std::string path;        // absolute host path; the last name as given when it does not exist
  bool exists = false;     // the last name matched an entry
  bool isWriteProtected = false;
};
// Resolves a DOS path through the drive map: 0, or 15, 152 or 3.
int resolvePath(std::string_view path, HostPath& out);
// The one rule for replacing or erasing what a resolved path names: 0, 150
// on a write-protected drive, 5 for a directory or a file whose owner write
// bit is clear (read-only holds for root too). A symbolic link itself may go,
// unless `links` says that nothing may be written where one is.
enum class LinkRule { linkMayGo, linkRefused };
int mayReplace(const HostPath& path, LinkRule links = LinkRule::linkMayGo);
// The DOS form of an absolute host path inside a mapped drive ("" when none
// holds it), with the names' case as on disk.
std::string dosPathOf(std::string_view hostPath);
// `path` as a report on standard error names it: the whole DOS path and, on
// a mapped drive, the host path in brackets ("B:\Test.Txt
// (/srv/b/Test.Txt)"), spelt as on disk as far as it is there.
std::string namedInFull(std::string_view path);
// A host path named the same way: its DOS path and the host path in
// brackets, or the host path alone outside every drive.
std::string namedByHost(const std::string& hostPath);

// Names on the host, the one way every program finds them.
// One host directory's names, read at most once for several look-ups.
struct HostDirNames {
  std::string dir;
  bool isRead = false;
  std::string names;  // each ended by a NUL, in the order the host gives them
};
// Which entries a look-up may find.
enum class NameWanted { any, runnable };
// The entry of the directory that `name` names without regard to case: as
// given, then in lower case (neither reads the directory), then the first
// case-blind match in directory order. Only entries `wanted` counts are
// found. "" when there is none.
std::string matchHostName(HostDirNames& dir, const std::string& name, NameWanted wanted);
// The sort key of a list of names: the names in upper case, bytes as signed
// chars, or in lower case, bytes as unsigned chars (the orders differ for
// [ \ ] ^ _ ` and bytes above 127); shorter first when one begins the other.
enum class NameOrder { upperCase, lowerCase };
struct HostEntry;  // host.h
// The ordinary files of a host directory, hidden ones left out, whose names
// match `pattern` (DOS wildcards), links that lead outside every drive left
// out too, sorted by `order` (names equal but for
// case stay in directory order): 0 or an error number. With `entries`, the
// look-up of each name, made from the directory's handle while it was read,
// in the same order: a caller that needs them looks nothing up again.
int hostNamesMatching(const std::string& hostDir, std::string_view pattern, NameOrder order,
                      std::vector<std::string>& names, std::vector<HostEntry>* entries = nullptr);
