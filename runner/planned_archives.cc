// The archives a look back reads: those the run's own commands name, built
// by the phases' procedures and read by pkzip's parser, as the check plans
// them, found from the directory each phase runs its command in; and in a
// generation, the archives it holds.
#include <algorithm>
#include <string_view>
#include <cstdio>
#include <string>
#include <vector>

#include "host.h"
#include "program_info.h"
#include "pkzip_choose.h"
#include "look_back.h"
#include "zip_write.h"

namespace {


// The name of a generation's folder: no path, nothing hidden.
bool isGenerationName(const std::string& name) {
  // The leading dot rules out "." and ".." along with hidden names. Bytes above 0x7F are let
  // through, as the test below is on unsigned values.
  if (name.empty() || name[0] == '.' || name.size() > 64) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || std::uint8_t(c) < ' ' || c == 0x7F) return false;
  return true;
}

// Only ASCII letters are raised, so the answer doesn't depend on the locale: "night.Zip" passes,
// and so does a bare ".zip".
bool endsWithZip(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return tail == ".ZIP";
}

// A path without the separator is returned whole; one that ends in it gives an empty name.
std::string lastName(const std::string& path, char separator) {
  std::size_t at = path.rfind(separator);
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Lists the archive that `command` would write, once per host path. When two commands share an
// archive the first one's areaDir stays; a command without a planned archive adds nothing.
void add(std::vector<StoredArchive>& archives, const ShellCommand& command, const std::string& areaDir) {
  ArchiveTarget target;
  if (!plannedArchiveOf(command, target)) return;
  for (const StoredArchive& known : archives)
    if (known.hostPath == target.hostPath) return;
  archives.push_back({target.shownPath, target.hostPath, areaDir});
}

// The run's archives, whether there or not, in the order of the run.
std::vector<StoredArchive> plannedArchives() {
  std::vector<std::string> pkzipSaid;
  // Messages raised while planning are collected in the local vector and dropped.
  // reportInto(nullptr) below has to be reached before the vector goes out of scope, so no return
  // may be put in between.
  reportInto(&pkzipSaid);
  std::vector<StoredArchive> archives;
  for (const FixedArea& area : fixedAreas) {
    const Str255& value = config.*area.areaValue;
    if (equals(value, skippedAreaLine)) continue;
    // The area's folder goes along because an entry without a folder field of its own gets its DOS
    // path from it.
    add(archives, fixedAreaCommand(area), std::string(view(value)));
  }
  if (!equals(config.userDirsFlag, "N")) {
    TextFile file;
    openUserEntries(file, Check::quiet);
    Str255 entry;
    long long lineNumber = 11;
    // Only the first entry's command is looked at, for the archive it names; plannedBoardFiles
    // reads on to the end because it wants the files.
    if (!isErrorPending() && readUserEntry(file, entry, lineNumber, Check::quiet))
      add(archives, userEntryCommand(entry, lineNumber), "");
    closeTextFile(file, Check::quiet);
    fetchError();
  }
  if (!equals(config.dirFlag, "N")) {
    // The DIR files' archive is named from the backup directory, where that
    // phase runs.
    changeDir(config.backupDir, Check::quiet);
    // Skipped when the backup directory can't be entered, since the name would then be resolved
    // from the wrong place. add keeps the archive's path and drops the rest of the command.
    if (fetchError() == 0) add(archives, dirFileCommand(concat("X"), 1), "");
  }
  // Done whether or not the change above took place. The error is fetched and dropped so that it
  // isn't taken for one of a later call.
  changeDir(startupDir, Check::quiet);
  fetchError();
  reportInto(nullptr);
  return archives;
}

// An unresolvable path and a missing folder both give "", which callers must test before they join
// a name to it.
std::string historyHostDir() {
  HostPath host;
  if (resolvePath(std::string(view(config.backupDir)) + "\\HISTORY", host) != 0 || !host.exists) return "";
  return host.path;
}

}  // namespace

// A name taken by a file of
// another folder holds its path ("BBS/DOORS/README.TXT"); its folder field
// still says where it came from.
std::string entryDosPath(const ZipEntry& entry, const std::string& areaDir) {
  std::string name = entry.fileName;
  std::replace(name.begin(), name.end(), '/', '\\');
  std::string_view folder;
  // A folder field wins over areaDir even when it is empty; the entry's name is then returned
  // without a folder.
  std::string dir = findExtraField(entry.extraField, zipFolderExtraId, folder) ? std::string(folder) : areaDir;
  if (dir.empty()) return name;
  // The field already gives the whole folder, so only the last name is kept: field C:\BBS\DOORS
  // with BBS/DOORS/README.TXT gives C:\BBS\DOORS\README.TXT.
  if (!folder.empty()) name = name.substr(name.rfind('\\') == std::string::npos ? 0 : name.rfind('\\') + 1);
  return dir + (dir.back() == '\\' ? "" : "\\") + name;
}

// Lists the host files the fixed areas' and user entries' commands would choose, in the order of
// the run. A file chosen by two commands appears twice.
std::vector<std::string> plannedBoardFiles() {
  std::vector<std::string> pkzipSaid;
  reportInto(&pkzipSaid);
  std::vector<std::string> files;
  // The process's own directory is kept apart from the DOS one, as planning moves both; each is
  // put back before the return.
  std::string startHost = hostWorkingDir();
  for (const FixedArea& area : fixedAreas) {
    Str255 value = config.*area.areaValue;
    if (equals(value, skippedAreaLine)) continue;
    changeDir(value, Check::quiet);
    if (fetchError() != 0) continue;
    // pkzip chooses from the host's directory, where the run starts it.
    std::string hostPath;
    if (!areaFolderFailure(value, hostPath).empty()) continue;
    // Where the run erases *.BAK files, they are left out of the list, though the command would
    // match them.
    for (const std::string& file : plannedFilesOf(fixedAreaCommand(area)))
      if (!erasesBakFiles() || !matchesPattern(file.substr(file.rfind('/') + 1), "*.BAK")) files.push_back(file);
  }
  if (!equals(config.userDirsFlag, "N")) {
    TextFile file;
    openUserEntries(file, Check::quiet);
    // The user entries are planned from the host directory the program started in, not from the
    // last area visited.
    hostChangeDir(startHost);
    Str255 entry;
    long long lineNumber = 11;
    while (!isErrorPending() && readUserEntry(file, entry, lineNumber, Check::quiet))
      for (const std::string& chosen : plannedFilesOf(userEntryCommand(entry, lineNumber))) files.push_back(chosen);
    closeTextFile(file, Check::quiet);
    fetchError();
  }
  changeDir(startupDir, Check::quiet);
  fetchError();
  hostChangeDir(startHost);
  reportInto(nullptr);
  return files;
}

// Gives 0 with config filled and in upper case, or exitBadUsage after a line on standard error.
// startupDir must be set already, as the message shows it.
int readConfigToLookBack() {
  if (!configExists()) {
    std::fprintf(stderr, "%s: no Kestrel.Cfg in %s (%s): start it in the folder that holds Kestrel.Cfg\n",
                 programName(), caretShown(view(startupDir)).c_str(), caretShown(hostWorkingDir()).c_str());
    return exitBadUsage;
  }
  if (int error = readConfigValues(Check::quiet); error != 0) {
    std::fprintf(stderr, "%s: %s: Kestrel.Cfg cannot be read: %s\n", programName(),
                 caretShown(hostWorkingDir() + "/Kestrel.Cfg").c_str(), std::string(dosErrorName(error)).c_str());
    return exitBadUsage;
  }
  upperCaseConfig();
  return 0;
}

std::vector<std::string> generationNames() {
  std::vector<std::string> names;
  std::string history = historyHostDir();
  std::string listing;
  if (history.empty() || hostListDir(history, listing) != 0) return names;
  // The listing is a run of names each closed by a NUL byte; an empty listing ends the loop at
  // once.
  for (std::size_t at = 0, end; (end = listing.find('\0', at)) != std::string::npos; at = end + 1) {
    std::string name = listing.substr(at, end - at);
    std::string dir = joinHost(history, name);
    // Only a folder with a manifest is a generation; a half-made one is not.
    if (isGenerationName(name) && hostLookUp(dir).isDirectory && !hostLookUp(dir).isLink &&
        hostLookUp(joinHost(dir, "MANIFEST")).isRegular)
      names.push_back(name);
  }
  // Plain byte order, so the result doesn't hang on the order in which the host lists the folder.
  std::sort(names.begin(), names.end());
  return names;
}

int storedArchives(const std::string& generation, std::vector<StoredArchive>& archives) {
  std::vector<StoredArchive> planned = plannedArchives();
  // The word is taken before the generations are looked at, so a HISTORY folder named "current"
  // can't be chosen.
  if (generation == "current") {
    for (StoredArchive& archive : planned)
      if (hostLookUp(archive.hostPath).exists) archives.push_back(archive);
    return 0;
  }
  std::vector<std::string> names = generationNames();
  // The operator's word becomes part of a path only after it equals a name found in HISTORY; "..",
  // for example, is refused here.
  if (std::find(names.begin(), names.end(), generation) == names.end()) {
    std::string history = historyHostDir();
    std::fprintf(stderr, "%s: no generation %s in %s\\HISTORY (%s)\n", programName(), caretShown(generation).c_str(),
                 caretShown(view(config.backupDir)).c_str(),
                 caretShown(history.empty() ? std::string("not there") : history).c_str());
    return exitBadUsage;
  }
  std::string dir = joinHost(historyHostDir(), generation);
  std::string dosDir = std::string(view(config.backupDir)) + "\\HISTORY\\" + generation;
  std::string listing;
  hostListDir(dir, listing);
  std::vector<std::string> files;
  for (std::size_t at = 0, end; (end = listing.find('\0', at)) != std::string::npos; at = end + 1)
    files.push_back(listing.substr(at, end - at));
  std::sort(files.begin(), files.end());
  // The plan's archives first, in the order of the run; then the others.
  std::vector<bool> isTaken(files.size(), false);
  // Marked as taken even when it turns out to be a link or no regular file, so the second pass
  // doesn't try it again.
  auto take = [&](std::size_t i, const std::string& areaDir) {
    isTaken[i] = true;
    if (hostLookUp(joinHost(dir, files[i])).isRegular && !hostLookUp(joinHost(dir, files[i])).isLink)
      archives.push_back({dosDir + "\\" + files[i], joinHost(dir, files[i]), areaDir});
  };
  // Matched by last name without regard to case, which also finds a planned archive that doesn't
  // end in .ZIP and gives its entries the area's folder.
  for (const StoredArchive& archive : planned) {
    std::string name = lastName(archive.hostPath, '/');
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!isTaken[i] && sameLetters(files[i], name)) take(i, archive.areaDir);
  }
  // No area is known for these, so an entry without a folder field is shown by its bare name.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!isTaken[i] && endsWithZip(files[i])) take(i, "");
  return 0;
}

static int readArchiveAt(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  return hostReadAt(*static_cast<int*>(context), (long long)offset, buffer, long(size));
}

// archive.file keeps the address of archive.handle, so the object must stay where it is while it
// is open. restoreStored holds its archives in a deque for that: growing one at the end doesn't
// move the others.
void openArchive(OpenedArchive& archive) {
  long long size = 0;
  archive.error = hostOpenRead(archive.stored.hostPath, archive.handle);
  if (archive.error == 0) archive.error = hostFileSize(archive.handle, size);
  archive.size = std::uint64_t(size);
  archive.file = ZipFile{readArchiveAt, &archive.handle, archive.size};
  // Each step runs only if the one before succeeded, so damage describes the first thing that
  // failed.
  archive.isSound = archive.error == 0 && readZipDirectory(archive.file, archive.directory, archive.damage) &&
                    checkLocalHeaders(archive.file, archive.directory, archive.damage);
  // A read error met while checking is moved up, so whyNotSound reports "cannot be read" and not
  // "damaged".
  if (archive.error == 0) archive.error = archive.damage.readError;
}

// May be called for an archive that never opened, and twice: the handle is -1 in both cases.
void closeArchive(OpenedArchive& archive) {
  if (archive.handle >= 0) hostClose(archive.handle);
  archive.handle = -1;
}

// Meant for an archive openArchive left with isSound false; otherwise the damage it prints is
// empty.
std::string whyNotSound(const OpenedArchive& archive) {
  std::string host = caretShown(archive.stored.hostPath);
  if (archive.error != 0)
    return host + ": cannot be read: " + std::string(dosErrorName(archive.error)) + " (DOS error " +
           std::to_string(archive.error) + ")";
  return host + ": damaged: " + archive.damage.what + " at offset " + std::to_string(archive.damage.offset);
}

// Redraws one line in place; an empty `atHand` wipes it. With 50 MB of 200 done it shows "50 of
// 200 MB (25 %)" and the name.
void showProgress(std::uint64_t done, std::uint64_t total, const std::string& atHand) {
  static bool isShown = false;
  if (!hostOutputIsTerminal()) return;
  if (atHand.empty()) {
    // Sent only if a line is showing, so ordinary output carries no needless escape codes.
    if (isShown) std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
    isShown = false;
    return;
  }
  // A total of 0 counts as finished, which also avoids dividing by it.
  int percent = total == 0 ? 100 : int(done * 100 / total);
  std::string line = "\r\x1b[K" + std::to_string(done >> 20) + " of " + std::to_string(total >> 20) + " MB (" +
                     std::to_string(percent) + " %) " + caretShown(atHand);
  // The 4 is the carriage return and the three-byte erase sequence, which take no column. What
  // remains is at most 79 bytes, so the line doesn't wrap on an 80-column screen, where the next
  // carriage return would miss its first row.
  if (line.size() > 79 + 4) line.resize(79 + 4);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  isShown = true;
}

void lookBackLine(const std::string& line) {
  // The progress line is wiped first, or this text would be written on after it.
  showProgress(0, 0, "");
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void lookBackProblem(const std::string& line) {
  // Progress goes to standard output and the problem to standard error, so the wipe is flushed
  // before the message is written.
  showProgress(0, 0, "");
  std::fputs((std::string(programName()) + ": " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}
