// File searches and the look-ups of names on the host: the one place where
// a name is matched without regard to case or against a pattern.
#include <algorithm>
#include <string>
#include <vector>

#include "dos_file.h"
#include "dos_file_inside.h"
#include "host.h"

using namespace dos_files;

bool matchesPattern(std::string_view name, std::string_view pattern) {
  auto matchPart = [](std::string_view text, std::string_view pat) {
    // Iterative wildcard match: * any run, ? any one character.
    std::size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
      if (p < pat.size() && (pat[p] == '?' || upperAscii(pat[p]) == upperAscii(text[t]))) {
        ++t;
        ++p;
      } else if (p < pat.size() && pat[p] == '*') {
        starP = p++;
        starT = t;
      } else if (starP != std::string_view::npos) {
        p = starP + 1;
        t = ++starT;
      } else {
        return false;
      }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
  };
  if (pattern == "*.*") return true;
  std::size_t nameDot = name.rfind('.');
  std::size_t patDot = pattern.rfind('.');
  std::string_view nameBase = name.substr(0, nameDot);
  std::string_view nameExt = nameDot == std::string_view::npos ? "" : name.substr(nameDot + 1);
  std::string_view patBase = pattern.substr(0, patDot);
  std::string_view patExt = patDot == std::string_view::npos ? "" : pattern.substr(patDot + 1);
  return matchPart(nameBase, patBase) && matchPart(nameExt, patExt);
}

int findFirst(const Str255& pattern, FileSearch& search, Str255& name) {
  search.names.clear();
  search.next = 0;
  std::string_view p = sv(pattern);
  if (isUnfit(pattern)) return errorPathNotFound;
  std::size_t cut = p.find_last_of("\\/");
  std::string_view dirPart, namePart;
  if (cut != std::string_view::npos) {
    dirPart = p.substr(0, cut + 1);
    namePart = p.substr(cut + 1);
  } else if (p.size() >= 2 && p[1] == ':') {
    dirPart = p.substr(0, 2);
    namePart = p.substr(2);
  } else {
    namePart = p;
  }
  Resolved r;
  // "X:" alone or "" names the current directory of that drive.
  std::string dir(dirPart);
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir += '.';
  int error = resolveDosPath(dir, r);
  if (error != 0) return error;
  if (!r.exists || !entryOf(r).isDirectory) return errorPathNotFound;
  if (namePart.empty()) return errorNoMoreFiles;

  std::vector<std::string> found;
  error = hostNamesMatching(r.host, namePart, NameOrder::upperCase, found);
  if (error != 0) return error;
  // A steady order, so a run does the same thing twice on the same board.
  for (const std::string& entry : found) {
    // A Linux name may hold a backslash, which no DOS name can: joined to
    // its directory it would name another file, in another directory.
    if (entry.find('\\') != std::string::npos) continue;
    search.names.append(entry);
    search.names.push_back('\0');
  }
  return findNext(search, name);
}

int findNext(FileSearch& search, Str255& name) {
  if (search.next >= search.names.size()) return errorNoMoreFiles;
  std::size_t end = search.names.find('\0', search.next);
  assign(name, std::string_view(search.names).substr(search.next, end - search.next));
  search.next = end + 1;
  return 0;
}

// Names on the host.

static bool isWanted(const std::string& hostPath, NameWanted wanted) {
  return wanted == NameWanted::runnable ? hostIsRunnable(hostPath) : hostLookUp(hostPath).exists;
}

// The directory's listing searched for `name` without regard to case: the
// slow way, once the name as given and in lower case were not there.
static std::string listedName(HostDirNames& dir, const std::string& name, NameWanted wanted) {
  if (!dir.isRead) {
    dir.isRead = true;
    if (hostListDir(dir.dir, dir.names) != 0) dir.names.clear();
  }
  for (std::size_t at = 0; at < dir.names.size();) {
    std::size_t end = dir.names.find('\0', at);
    std::string_view entry(dir.names.data() + at, end - at);
    at = end + 1;
    if (!sameLetters(entry, name)) continue;
    // A listed name exists; only the wish for more needs a look.
    if (wanted == NameWanted::any || isWanted(joinHost(dir.dir, std::string(entry)), wanted))
      return std::string(entry);
  }
  return "";
}

std::string dos_files::matchHostEntry(HostDirNames& dir, const std::string& name, HostEntry& entry) {
  entry = hostLookUp(joinHost(dir.dir, name));
  if (entry.exists) return name;
  std::string lower = lowerCase(name);
  if (lower != name && (entry = hostLookUp(joinHost(dir.dir, lower))).exists) return lower;
  std::string onDisk = listedName(dir, name, NameWanted::any);
  entry = onDisk.empty() ? HostEntry() : hostLookUp(joinHost(dir.dir, onDisk));
  return onDisk;
}

std::string matchHostName(HostDirNames& dir, const std::string& name, NameWanted wanted) {
  if (isWanted(joinHost(dir.dir, name), wanted)) return name;
  std::string lower = lowerCase(name);
  if (lower != name && isWanted(joinHost(dir.dir, lower), wanted)) return lower;
  return listedName(dir, name, wanted);
}

int hostNamesMatching(const std::string& hostDir, std::string_view pattern, NameOrder order,
                      std::vector<std::string>& names, std::vector<HostEntry>* entries) {
  names.clear();
  if (entries) entries->clear();
  std::string all;
  int error = hostListDir(hostDir, all);
  if (error != 0) return error;
  // Only the names the pattern takes are looked at.
  std::vector<std::string> matched;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    std::string entry(all.data() + at, end - at);
    at = end + 1;
    if (entry.empty() || entry[0] == '.') continue;  // hidden
    if (matchesPattern(entry, pattern)) matched.push_back(std::move(entry));
  }
  all = {};
  std::vector<HostEntry> listed;
  if (!matched.empty() && (error = hostLookUpEachIn(hostDir, matched, listed)) != 0) return error;
  std::vector<std::string> found;
  std::vector<std::size_t> foundAt;  // index into `listed`
  for (std::size_t index = 0; index < matched.size(); ++index) {
    const HostEntry& e = listed[index];
    if (!e.isRegular) continue;
    // A link that leads outside every drive is not there.
    if (e.isLink && driveOfTarget(joinHost(hostDir, matched[index])) < 0) continue;
    found.push_back(std::move(matched[index]));
    foundAt.push_back(index);
  }
  // Upper case compares the bytes as signed chars, lower case as unsigned
  // ones (as std::string does): each is the order a program has always had.
  auto isBefore = [order](const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (order == NameOrder::upperCase) {
        char x = upperAscii(a[i]), y = upperAscii(b[i]);
        if (x != y) return x < y;
      } else {
        unsigned char x = (unsigned char)lowerAscii(a[i]), y = (unsigned char)lowerAscii(b[i]);
        if (x != y) return x < y;
      }
    }
    return a.size() < b.size();
  };
  std::vector<std::size_t> sorted(found.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](std::size_t a, std::size_t b) { return isBefore(found[a], found[b]); });
  names.reserve(sorted.size());
  for (std::size_t i : sorted) {
    names.push_back(std::move(found[i]));
    if (entries) entries->push_back(listed[foundAt[i]]);
  }
  return 0;
}
