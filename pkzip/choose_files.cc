// From FILE operands to the files to archive: a DOS path, a pattern in its
// last name, or a directory meaning all of its files.
#include <string_view>
#include <unordered_map>

#include "dos_file.h"
#include "host.h"
#include "pkzip.h"

static std::string lastNameOf(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

static bool hasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// The file a chosen one is on the host, to tell a second name of it from
// another file.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
};

// A board folder of a hundred thousand files is chosen whole: the chooser
// keeps a hash of each lower-case host path, not a copy of it.
struct Chooser {
  const ArchiveTarget& archive;
  std::vector<Candidate> chosen;
  std::unordered_multimap<std::size_t, std::size_t> byName;  // hash of the lower-case host path -> index in chosen
  std::vector<FileIdentity> identities;                      // of each chosen file
};

// The file chosen under the host path `key` (lower-case) names, if any.
static long long chosenAt(const Chooser& chooser, std::size_t hash, const std::string& key) {
  auto [from, to] = chooser.byName.equal_range(hash);
  for (auto i = from; i != to; ++i)
    if (lowerCase(chooser.chosen[i->second].hostPath) == key) return (long long)i->second;
  return -1;
}

static bool isAnyNamedMissing = false;
static bool isAnyTwinLeftOut = false;

// Takes one host file when it is an ordinary file and not the archive (nor
// its temporary file, which is hidden): true
// when it is taken or was already.
static bool consider(Chooser& chooser, const std::string& hostPath, const std::string& name, const HostEntry& f) {
  if (name.empty() || name[0] == '.') return false;
  if (!f.isRegular) return false;
  // Files of one name from two folders are both taken: the plan names the
  // second after its folder.
  std::string key = lowerCase(hostPath);
  const HostEntry& a = chooser.archive.facts;
  if (chooser.archive.exists && f.device == a.device && f.inode == a.inode) return false;
  std::size_t hash = std::hash<std::string>()(key);
  if (long long found = chosenAt(chooser, hash, key); found >= 0) {
    const FileIdentity& earlier = chooser.identities[std::size_t(found)];
    // Two files of one folder whose names differ only in case are one DOS
    // name: the second cannot go in, and a file left out is never quiet.
    if (earlier.device != f.device || earlier.inode != f.inode) {
      reportLine("Warning: " + caretShown(name) + " from " + caretShown(dosPathOf(hostPath)) +
                 " left out: an entry of that name is already chosen");
      noteLeftOut(namedByHost(hostPath), "an entry of that name is already chosen");
      isAnyTwinLeftOut = true;
    }
    return true;
  }
  Candidate c;
  c.hostPath = hostPath;
  c.name = name;
  c.size = f.size;
  c.dosTime = dosTimeOf(f.mtime);
  c.mtime = f.mtime;
  c.mode = f.mode;
  c.owner = f.owner;
  c.group = f.group;
  chooser.byName.emplace(hash, chooser.chosen.size());
  chooser.chosen.push_back(std::move(c));
  chooser.identities.push_back({f.device, f.inode});
  return true;
}

static std::vector<std::string> unfitSkipped;

bool wereFilesLeftOut() { return isAnyNamedMissing || isAnyTwinLeftOut || !unfitSkipped.empty(); }

const std::vector<std::string>& unfitLeftOut() { return unfitSkipped; }

// The files of one host directory that match `pattern`, in name order so that
// the archive and the report come out the same on every run. A match whose
// full DOS path would not fit a DOS path is skipped and kept for the report:
// cut, it would name another file.
// A folder that cannot be listed leaves out every file it holds: `why` then
// says so, and the operand counts as one that names nothing.
static int considerDirectory(Chooser& chooser, const std::string& hostDir, std::string_view pattern,
                             std::string& why) {
  // The search's own look-ups: a board directory's thousands of files are
  // looked at once, not twice.
  std::vector<std::string> matches;
  std::vector<HostEntry> facts;
  std::string dosDir = dosPathOf(hostDir);
  if (int error = hostNamesMatching(hostDir, pattern, NameOrder::lowerCase, matches, &facts); error != 0) {
    why = "its folder " + caretShown(dosDir) + " cannot be read (DOS error " + std::to_string(error) + ")";
    return 0;
  }
  int taken = 0;
  chooser.chosen.reserve(chooser.chosen.size() + matches.size());
  chooser.identities.reserve(chooser.identities.size() + matches.size());
  chooser.byName.reserve(chooser.byName.size() + matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const std::string& name = matches[i];
    Str255 dosPath;
    if (!joinDosPath(dosPath, dosDir, name)) {
      std::string whole = dosDir;
      if (!whole.empty() && whole.back() != '\\') whole += '\\';
      unfitSkipped.push_back(joinHost(hostDir, name));
      reportLine("Warning: " + caretShown(whole + name) + " left out: its DOS path is longer than 255 characters");
      noteLeftOut(whole + name + " (" + joinHost(hostDir, name) + ")", "its DOS path is longer than 255 characters");
      continue;
    }
    if (consider(chooser, joinHost(hostDir, name), name, facts[i])) ++taken;
  }
  return taken;
}

// What an operand that matched nothing names, for its warning: "" when
// its folder is there and only the pattern (or the folder's emptiness)
// left nothing, else why it names nothing. A link that leads out of the
// drives names nothing, as for every program.
static bool leadsOutside(const std::string& dosPath) {
  HostPath host;
  return resolvePath(dosPath, host) == 0 && !host.exists && hostLookUp(host.path).isLink;
}

static std::string whyNothingAt(const std::string& dirPart, const std::string& lastName) {
  HostPath folder;
  if (resolvePath(dirPart + ".", folder) != 0 || !folder.exists || !hostLookUp(folder.path).isDirectory) {
    std::string shown = dirPart;
    if (shown.size() > 1 && (shown.back() == '\\' || shown.back() == '/') && shown[shown.size() - 2] != ':')
      shown.pop_back();
    if (leadsOutside(shown)) return shown + " leads outside the drives";
    return "no folder " + (shown.empty() ? std::string(".") : shown);
  }
  if (hasWildcard(lastName)) return "";
  return leadsOutside(dirPart + lastName) ? "it leads outside the drives" : "it is not there";
}

// How many files the operand added, and in `why` what it names that is not
// there (see whyNothingAt).
static int considerOperand(Chooser& chooser, const std::string& operand, std::string& why) {
  std::size_t split = operand.find_last_of("\\/");
  if (split == std::string::npos && operand.size() >= 2 && operand[1] == ':') split = 1;
  std::string dirPart = split == std::string::npos ? "" : operand.substr(0, split + 1);
  std::string lastName = split == std::string::npos ? operand : operand.substr(split + 1);
  HostPath resolved;
  if (hasWildcard(lastName)) {
    // "." names the directory itself, whether dirPart is empty, a drive
    // ("C:") or ends in a separator.
    if (resolvePath(dirPart + ".", resolved) != 0 || !resolved.exists) {
      why = whyNothingAt(dirPart, lastName);
      return 0;
    }
    return considerDirectory(chooser, resolved.path, lastName, why);
  }
  if (resolvePath(operand, resolved) != 0 || !resolved.exists) {
    why = whyNothingAt(dirPart, lastName);
    return 0;
  }
  HostEntry f = hostLookUp(resolved.path);
  if (f.isDirectory) return considerDirectory(chooser, resolved.path, "*.*", why);
  return consider(chooser, resolved.path, lastNameOf(resolved.path), f) ? 1 : 0;
}

// An operand that matches nothing in a folder that is there is a warning
// only (an upload folder may be empty tonight); one that names a folder or
// a file that is not there is a file left out: the operator named it.
std::vector<Candidate> chooseFiles(const std::vector<std::string>& operands,
                                   const ArchiveTarget& archive) {
  // What is left out is this choice's: an image that chooses more than
  // once (a fuzz target) starts afresh each time.
  unfitSkipped.clear();
  isAnyNamedMissing = false;
  isAnyTwinLeftOut = false;
  Chooser chooser{archive, {}, {}, {}};
  for (const std::string& operand : operands) {
    std::string why;
    if (considerOperand(chooser, operand, why) != 0) continue;
    reportLine("Warning: No matching files for " + caretShown(operand) + (why.empty() ? "" : ": " + why));
    if (!why.empty()) {
      isAnyNamedMissing = true;
      noteLeftOut(namedInFull(operand), why);
    }
  }
  return std::move(chooser.chosen);
}
