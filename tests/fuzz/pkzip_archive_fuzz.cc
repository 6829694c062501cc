// pkzip opening an existing archive of any bytes: viewing it, or bringing it
// up to date with one file by -a, -u or -f. Whatever the bytes, the exit
// code is one pkzip documents, an archive that could not be used is left
// exactly as it was, no temporary file stays behind, and an archive written
// opens again and passes pkzip's own consistency check, local headers and
// all (an update checks them before it writes).
//
// Byte 0 chooses the mode (view, add, update, freshen); the rest is the
// archive. The file to add is A.TXT, newer than any entry.
#include <dirent.h>
#include <zip.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dos_file.h"
#include "fuzz_support.h"
#include "pkzip.h"
#include "zip_read.h"

namespace {

std::string scratch;

std::string readFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> scratchNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(scratch.c_str());
  if (dir == nullptr) fuzz::fail("the scratch folder can be read");
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

ArchiveTarget archiveTarget() {
  ArchiveTarget archive;
  archive.hostPath = scratch + "/ARCHIVE.ZIP";
  archive.shownPath = "C:\\ARCHIVE.ZIP";
  archive.facts = hostLookUp(archive.hostPath);
  archive.exists = archive.facts.isTarget;
  return archive;
}

// Whether the archive at `hostPath` opens in libzip, a reader independent of
// pkzip's own; with `checkHeaders`, also that every local header agrees with
// the central directory.
bool opens(const std::string& hostPath, bool checkHeaders) {
  int error = 0;
  zip_t* za = zip_open(hostPath.c_str(), ZIP_RDONLY | (checkHeaders ? ZIP_CHECKCONS : 0), &error);
  if (za == nullptr) return false;
  zip_discard(za);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  scratch = fuzz::makeScratchDrive();
  startFiles();
  settleTimeZone();
  fuzz::writeFile(scratch + "/A.TXT", "The file board list.\r\nA second line, a second line.\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::writeFile(scratch + "/ARCHIVE.ZIP", bytes);
  ArchiveTarget archive = archiveTarget();
  bool wasConsistent = opens(archive.hostPath, true);

  int code;
  Options options;
  options.zipPath = "ARCHIVE.ZIP";
  options.files = {"A.TXT"};
  switch (data[0] % 4) {
    case 0:
      options.mode = Mode::list;
      code = listArchive(archive, {"*.*"});
      fuzz::check(code == exitOk || code == exitBadArchive, "viewing ends with 0 or 3");
      break;
    default: {
      options.mode = data[0] % 4 == 1 ? Mode::add : data[0] % 4 == 2 ? Mode::update : Mode::freshen;
      std::vector<Candidate> files = chooseFiles(options.files, archive);
      fuzz::check(files.size() == 1, "A.TXT is chosen");
      files[0].dosTime = dosTimeOf(4102444800);  // 2100: newer than any entry
      code = updateArchive(options, archive, files, DeflateShare{});
      fuzz::check(code == exitOk || code == exitBadArchive || code == exitWriteFailed,
                  "updating ends with 0, 3 or 14");
      break;
    }
  }
  flushReport();

  std::string after = readFile(archive.hostPath);
  if (code != exitOk || options.mode == Mode::list)
    fuzz::check(after == bytes, "an archive not written is left as it was");
  if (code == exitOk && after != bytes) {
    fuzz::check(opens(archive.hostPath, false), "a written archive opens again");
    ZipFile file = zipFileInMemory(after.data(), after.size());
    ZipDirectory directory;
    ZipDamage damage;
    fuzz::check(readZipDirectory(file, directory, damage) && checkLocalHeaders(file, directory, damage),
                "a written archive passes the consistency check");
    if (wasConsistent) fuzz::check(opens(archive.hostPath, true), "a consistent archive stays consistent");
  }
  fuzz::check(scratchNames().size() == 2, "no temporary file is left behind");
  return 0;
}
