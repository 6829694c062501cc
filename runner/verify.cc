// kestrel --verify: every entry of the stored archives read, inflated and
// checked against its CRC-32 and sizes, after the check pkzip makes of an
// archive's structure. An update copies the entries it keeps without
// reading them, so an entry gone bad on the disk stays bad, night after
// night, while pkzip ends with 0: only reading every byte finds it. The
// work is shared by entry, not by archive, since one archive often holds
// most of the bytes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "host.h"
#include "program_info.h"
#include "look_back.h"
#include "zip_write.h"

namespace {

// More threads than this only hold memory: reading the disk is the limit.
constexpr int mostThreads = 64;

int verifyThreadCount() {
  std::string text = hostEnv("KESTREL_THREADS");
  if (!text.empty()) {
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (*end == '\0' && n >= 1) return int(std::min<long>(n, mostThreads));
  }
  return std::min(hostUsableCores(), mostThreads);
}

struct EntryJob {
  OpenedArchive* archive;
  std::size_t entry;
  ZipDamage damage;
  bool isSound = true;
};

std::string counted(std::uint64_t count, const char* noun, const char* nouns) {
  return std::to_string(count) + " " + (count == 1 ? noun : nouns);
}

// Checks every job's entry on `threads` threads; this one shows progress.
void checkEntries(std::vector<EntryJob>& jobs, std::uint64_t totalBytes, int threads) {
  // The largest first, so that a long entry is not left to start last.
  std::vector<EntryJob*> order;
  for (EntryJob& job : jobs) order.push_back(&job);
  std::stable_sort(order.begin(), order.end(), [](const EntryJob* a, const EntryJob* b) {
    return a->archive->directory.entries[a->entry].compressedSize >
           b->archive->directory.entries[b->entry].compressedSize;
  });
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::atomic<std::uint64_t> done{0};
  auto work = [&]() {
    for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
      EntryJob& job = *order[i];
      job.isSound =
          checkEntryData(job.archive->file, job.archive->directory.entries[job.entry], job.damage, &done);
      finished.fetch_add(1);
    }
  };
  bool isShowing = hostOutputIsTerminal();
  if (isShowing && !order.empty()) showProgress(0, totalBytes, order[0]->archive->stored.shownPath);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(work);
  while (isShowing && finished.load() < order.size()) {
    std::size_t at = std::min(next.load(), order.size());
    const EntryJob& latest = *order[at == 0 ? 0 : at - 1];
    showProgress(done.load(), totalBytes, latest.archive->stored.shownPath);
    hostSleep(200);
  }
  for (std::thread& worker : workers) worker.join();
  showProgress(0, 0, "");
}

// The CRC-32 of the file at `hostPath`, read through: 0 or the DOS error.
int fileCrc(const std::string& hostPath, std::uint32_t& crc) {
  int handle = -1;
  if (int error = hostOpenRead(hostPath, handle); error != 0) return error;
  std::vector<std::uint8_t> buffer(256 << 10);
  int error = 0;
  crc = 0;
  for (long n; (n = hostRead(handle, buffer.data(), long(buffer.size()))) != 0;) {
    if (n < 0) {
      error = int(-n);
      break;
    }
    crc = std::uint32_t(crc32_z(crc, buffer.data(), std::size_t(n)));
  }
  hostClose(handle);
  return error;
}

std::string bothNames(const std::string& dosPath, const std::string& hostPath) {
  return caretShown(dosPath) + " (" + caretShown(hostPath) + ")";
}

// Each current entry beside the board file it came from (size and time as
// an update compares them, then the CRC-32), and the files tonight's run
// would take that no archive holds.
void compareWithBoard(const std::deque<OpenedArchive>& archives) {
  lookBackLine("against the board:");
  std::set<std::string> archived;
  std::uint64_t agreeing = 0, unplaced = 0;
  for (const OpenedArchive& archive : archives) {
    if (!archive.isSound) continue;
    for (const ZipEntry& entry : archive.directory.entries) {
      std::string_view folder;
      if (archive.stored.areaDir.empty() && !findExtraField(entry.extraField, zipFolderExtraId, folder)) {
        ++unplaced;
        continue;
      }
      std::string dosPath = entryDosPath(entry, archive.stored.areaDir);
      HostPath host;
      HostEntry facts;
      if (resolvePath(dosPath, host) == 0 && host.exists) facts = hostLookUp(host.path);
      if (!facts.isRegular) {
        lookBackLine("  gone from the board: " + caretShown(dosPath) + " (in " + caretShown(archive.stored.shownPath) + ")");
        continue;
      }
      archived.insert(host.path);
      std::uint32_t crc = 0;
      if (std::uint64_t(facts.size) != entry.uncompressedSize)
        lookBackLine("  changed since the last run: " + bothNames(dosPath, host.path) + ", " + std::to_string(facts.size) +
            " bytes, archived " + std::to_string(entry.uncompressedSize));
      else if (dosTimeOf(facts.mtime) != entry.dosTime)
        lookBackLine("  changed since the last run: " + bothNames(dosPath, host.path) + ", its time differs from the archived one");
      else if (int error = fileCrc(host.path, crc); error != 0)
        lookBackLine("  cannot be read: " + bothNames(dosPath, host.path) + ": " + std::string(dosErrorName(error)));
      else if (crc != entry.crc32)
        lookBackLine("  differs from its entry though size and time agree: " + bothNames(dosPath, host.path));
      else
        ++agreeing;
    }
  }
  for (const std::string& file : plannedBoardFiles())
    if (archived.count(file) == 0)
      lookBackLine("  not in the archives: " + bothNames(dosPathOf(file), file) + "; tonight's run takes it");
  lookBackLine("  " + counted(agreeing, "entry agrees", "entries agree") + " with the board file it came from" +
      (unplaced > 0 ? "; " + counted(unplaced, "entry records", "entries record") + " no folder, not compared" : ""));
}

// A damaged current entry that a repair can take again: the board file it
// came from is there and unchanged since the entry was written (its size
// and time as an update compares them), so its bytes are the entry's.
struct Repair {
  std::string archiveDos;   // the archive's DOS path, as pkzip takes it
  std::string entryName;
  std::string fileDos, fileHost;
};

// The repair of `entry` of `archive`, or false with `why` saying why there
// is none.
bool repairOf(const OpenedArchive& archive, const ZipEntry& entry, Repair& repair, std::string& why) {
  std::string_view folder;
  if (archive.stored.areaDir.empty() && !findExtraField(entry.extraField, zipFolderExtraId, folder)) {
    why = "no repair: the entry records no folder";
    return false;
  }
  std::string dosPath = entryDosPath(entry, archive.stored.areaDir);
  HostPath host;
  HostEntry facts;
  if (resolvePath(dosPath, host) == 0 && host.exists) facts = hostLookUp(host.path);
  if (!facts.isRegular) {
    why = "no repair: its board file " + caretShown(dosPath) + " is gone";
    return false;
  }
  if (std::uint64_t(facts.size) != entry.uncompressedSize || dosTimeOf(facts.mtime) != entry.dosTime) {
    why = "no repair: its board file " + bothNames(dosPath, host.path) + " changed since; the next run takes it";
    return false;
  }
  // The archiver's command line holds the two paths as they are: one a
  // blank or a quote would cut is no command to give it.
  for (const std::string& path : {dosPath, archive.stored.shownPath})
    for (char c : path)
      if (c == ' ' || c == '"' || (unsigned char)c < 0x20) {
        why = "no repair: " + caretShown(path) + " cannot stand on the archiver's command line";
        return false;
      }
  repair = {archive.stored.shownPath, entry.fileName, dosPath, host.path};
  why = "kestrel --verify --repair takes it again from " + bothNames(dosPath, host.path) + ", unchanged since";
  return true;
}

// Each repair as an update makes it: the archiver adds the board file anew,
// in a new archive put in place only when complete, under the run's lock.
// How many were made.
std::size_t makeRepairs(const std::vector<Repair>& repairs) {
  lockBackupDir();
  std::size_t made = 0;
  Str255 program = interpreterPath();
  for (const Repair& r : repairs) {
    std::string tail = "/C PkZip -a " + r.archiveDos + " " + r.fileDos + " >NUL";
    if (program.length == 0 || tail.size() > 126) {
      lookBackProblem(caretShown(r.archiveDos) + ": entry " + caretShown(r.entryName) + " not repaired: " +
                 (program.length == 0 ? "COMSPEC is not set" : "its command line would pass 126 characters"));
      continue;
    }
    std::string interpreter(view(program));
    HostRunResult run = hostRun(interpreter, {interpreter, tail});
    if (run.end == ChildEnd::exited && run.code == 0) {
      ++made;
      lookBackLine("repaired: " + caretShown(r.entryName) + " of " + caretShown(r.archiveDos) + " from " +
          bothNames(r.fileDos, r.fileHost));
    } else {
      lookBackProblem(caretShown(r.archiveDos) + ": entry " + caretShown(r.entryName) + " not repaired: pkzip " +
                 (run.end == ChildEnd::exited ? "ended " + std::to_string(run.code)
                                              : run.end == ChildEnd::killed ? "was killed" : "did not start"));
    }
  }
  return made;
}

}  // namespace

int verifyStored(const std::vector<std::string>& words, bool isAgainstBoard, bool isRepair) {
  if (words.size() > 1) {
    lookBackProblem("--verify takes one generation, \"current\" or \"all\" (see " + std::string(programName()) + " --help)");
    return exitBadUsage;
  }
  std::string which = words.empty() ? "current" : words[0];
  if (isAgainstBoard && which != "current") {
    lookBackProblem("--against-board compares the current archives only, not " + caretShown(which));
    return exitBadUsage;
  }
  if (isRepair && which != "current") {
    lookBackProblem("--repair mends the current archives only, not " + caretShown(which) +
               ": a kept night stays as it was kept");
    return exitBadUsage;
  }
  if (int code = readConfigToLookBack(); code != 0) return code;
  std::vector<std::string> generations;
  if (which == "all") {
    generations = generationNames();
    generations.insert(generations.begin(), "current");
  } else {
    generations = {which};
  }
  std::deque<OpenedArchive> archives;
  std::vector<bool> isCurrent;  // of each archive
  for (const std::string& generation : generations) {
    std::vector<StoredArchive> stored;
    if (int code = storedArchives(generation, stored); code != 0) return code;
    for (const StoredArchive& one : stored) {
      archives.emplace_back().stored = one;
      isCurrent.push_back(generation == "current");
    }
  }
  std::vector<Repair> repairs;
  std::uint64_t unrepairable = 0;
  std::vector<EntryJob> jobs;
  std::uint64_t totalBytes = 0;
  // A generation's archive is most often a hard link to the current one or
  // to another generation's: one file, read once however many names it has.
  constexpr std::size_t none = std::size_t(-1);
  std::vector<std::size_t> sameAs(archives.size(), none);
  std::vector<HostEntry> facts;
  for (std::size_t a = 0; a < archives.size(); ++a) {
    OpenedArchive& archive = archives[a];
    facts.push_back(hostLookUp(archive.stored.hostPath));
    for (std::size_t b = 0; b < a && sameAs[a] == none; ++b)
      if (facts[b].exists && facts[b].device == facts[a].device && facts[b].inode == facts[a].inode)
        sameAs[a] = sameAs[b] != none ? sameAs[b] : b;
    if (sameAs[a] != none) continue;
    openArchive(archive);
    if (!archive.isSound) continue;
    for (std::size_t i = 0; i < archive.directory.entries.size(); ++i) {
      jobs.push_back({&archive, i, {}, true});
      totalBytes += archive.directory.entries[i].compressedSize;
    }
  }
  int threads = std::max(1, std::min(verifyThreadCount(), int(jobs.size())));
  checkEntries(jobs, totalBytes, threads);

  lookBackLine("kestrel --verify " + caretShown(which) + ", backup directory " + caretShown(view(config.backupDir)));
  std::uint64_t entries = 0, badEntries = 0, badArchives = 0, bytes = 0;
  std::size_t at = 0;
  std::vector<std::uint64_t> badOf(archives.size(), 0);
  for (std::size_t a = 0; a < archives.size(); ++a) {
    OpenedArchive& archive = archives[a];
    const std::string& name = caretShown(archive.stored.shownPath);
    if (std::size_t b = sameAs[a]; b != none) {
      const OpenedArchive* first = &archives[b];
      bool isBad = !first->isSound || badOf[b] > 0;
      lookBackLine("  " + name + ": the same file as " + caretShown(first->stored.shownPath) + ", " +
          (isBad ? "DAMAGED" : "good"));
      if (isBad) {
        ++badArchives;
        lookBackProblem(caretShown(archive.stored.hostPath) + ": damaged: the same file as " +
                   caretShown(first->stored.hostPath));
      }
      continue;
    }
    if (!archive.isSound) {
      ++badArchives;
      lookBackLine("  " + name + ": " + (archive.error != 0 ? "cannot be read" : "DAMAGED: " + archive.damage.what));
      lookBackProblem(whyNotSound(archive) + "; its entries were not checked");
      closeArchive(archive);
      continue;
    }
    std::uint64_t bad = 0, archiveBytes = 0;
    for (; at < jobs.size() && jobs[at].archive == &archive; ++at) {
      const EntryJob& job = jobs[at];
      const ZipEntry& entry = archive.directory.entries[job.entry];
      archiveBytes += entry.uncompressedSize;
      if (job.isSound) continue;
      ++bad;
      std::string why = job.damage.readError != 0
                            ? "cannot be read: " + std::string(dosErrorName(job.damage.readError))
                            : "damaged: " + job.damage.what;
      std::string repairWords;
      if (isCurrent[a]) {
        Repair repair;
        if (repairOf(archive, entry, repair, repairWords)) repairs.push_back(repair);
        else ++unrepairable;
        repairWords = "; " + repairWords;
      } else {
        ++unrepairable;
      }
      lookBackProblem(caretShown(archive.stored.hostPath) + ": entry " + caretShown(entry.fileName) + " " + why +
                 " at offset " + std::to_string(job.damage.offset) + repairWords);
    }
    badOf[a] = bad;
    entries += archive.directory.entries.size();
    bytes += archiveBytes;
    badEntries += bad;
    if (bad > 0) ++badArchives;
    lookBackLine("  " + name + ": " + counted(archive.directory.entries.size(), "entry", "entries") + ", " +
        std::to_string(archiveBytes) + " bytes, " + (bad == 0 ? "good" : "DAMAGED: " + counted(bad, "entry", "entries")));
  }
  bool isGood = badArchives == 0;
  lookBackLine(counted(archives.size(), "archive", "archives") + ", " + counted(entries, "entry", "entries") + ", " +
      std::to_string(bytes) + " bytes: " +
      (isGood ? std::string("all good")
              : counted(badArchives, "archive", "archives") + " damaged" +
                    (badEntries > 0 ? " (" + counted(badEntries, "entry", "entries") + ")" : "")));
  if (isAgainstBoard) compareWithBoard(archives);
  for (OpenedArchive& archive : archives) closeArchive(archive);
  if (archives.empty()) lookBackLine("note: no archive to verify: a run has not made one yet");
  if (isGood || !isRepair) return isGood ? int(exitAllGood) : int(exitDamageFound);
  // Mended only where every damaged entry was, in archives whose structure
  // was sound.
  std::size_t made = repairs.empty() ? 0 : makeRepairs(repairs);
  bool isMended = made == repairs.size() && unrepairable == 0 && badEntries > 0 &&
                  badArchives == std::uint64_t(std::count_if(badOf.begin(), badOf.end(), [](std::uint64_t n) { return n > 0; }));
  lookBackLine(std::to_string(made) + " of " + counted(badEntries, "damaged entry", "damaged entries") + " repaired" +
      (isMended ? ": all good" : ""));
  return isMended ? int(exitAllGood) : int(exitDamageFound);
}
