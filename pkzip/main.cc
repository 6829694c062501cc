// pkzip: a small archiver in the manner of the DOS one, on zlib.
//
//   pkzip [options] ZIPFILE [FILE ...]
//
// Exit codes, in the style of the DOS archiver:
//    0  done (also: nothing to do, or a pattern that matched nothing in a
//       folder that is there: a warning)
//    3  the archive is not a ZIP file, is damaged or can't be read; left as it was
//   13  -v or -f on an archive that does not exist
//   14  the archive could not be written (disk full, its directory or drive
//       missing or not ready), another run held its lock past the wait
//       limit, or its name is a link that leads out of the drives or to
//       anything but a file (the link left as it is); left as it was
//   15  the archive is on a write-protected drive (",ro" in KESTREL_DRIVES) or
//       is read-only; nothing written
//   16  bad option or no ZIPFILE: the usage message
//   18  a file was left out: it could not be opened, it changed while it was
//       read (its old entry kept), no DOS name can hold its name, its DOS
//       path would pass 255 characters, or a FILE names a folder or a file
//       that is not there or a folder that cannot be read; each is named in
//       the report, and the other files still went in. When a read failed while writing, the
//       archive was left as it was
//  255  interrupted (Ctrl-C, SIGTERM, SIGHUP): the archive left as it was and
//       no temporary file behind
#include "deflate_chunks.h"
#include "dos_file.h"
#include "host.h"
#include "pkzip.h"
#include "program_info.h"

// What --help says after the usage.
static const char helpDetails[] =
    "Paths are DOS paths on the drives of KESTREL_DRIVES; kestrel runs pkzip\n"
    "through doscmd. One update of an archive at a time: a run waits for another\n"
    "one's lock.\n"
    "\n"
    "Environment:\n"
    "  KESTREL_DRIVES      the DOS drives, e.g. 'C=/srv/bbs;B=/var/backups/bbs'\n"
    "                      (unset: C: is /)\n"
    "  KESTREL_PKZIP_NOTES a file its caller made: each file left out noted there\n"
    "  KESTREL_PKZIP_WAIT  seconds to wait for another run's lock (600)\n"
    "  KESTREL_THREADS     threads to deflate with (unset: every core it may use)\n"
    "\n"
    "Exit codes: 0 done; 3 not a ZIP file or damaged; 13 no archive to view or\n"
    "freshen; 14 archive not written, another run held it too long, or its name\n"
    "is a link out of the drives or to no file; 15 write-protected; 16 usage;\n"
    "18 a file left out (could not be read, changed while read, a name DOS\n"
    "cannot hold, a DOS path past 255 characters, or a FILE naming a folder or\n"
    "file that is not there); 255 interrupted.\n";

static void showHeading(const Options& options, const ArchiveTarget& archive) {
  const char* verb = options.mode == Mode::freshen ? "Freshening ZIP: "
                     : archive.exists              ? "Updating ZIP: "
                                                   : "Creating ZIP: ";
  reportLine(verb + archive.shownPath);
}

static int run(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    showUsage();
    return exitUsage;
  }
  startFiles();
  settleTimeZone();
  hostCatchBreaks();
  // Before any thread starts: the deflate keeps a file open for each file it
  // reads ahead, as many as the limit on open files leaves it, more than the
  // table starts with when there are many cores.
  DeflateShare share;
  share.threads = deflateThreadCount();
  share.openFiles = deflateFilesFor(hostOpenFilesLimit());
  hostReserveHandles(int(deflateFilesAtMost(share.threads, share.openFiles) + deflateCallerHandles));
  ArchiveTarget archive;
  if (int code = findArchive(options, archive)) return code;
  if (options.mode == Mode::list) return listArchive(archive, options.files);
  showHeading(options, archive);
  std::vector<Candidate> files = chooseFiles(options.files, archive);
  return updateArchive(options, archive, std::move(files), share);
}

int pkzipMain(int argc, char** argv) {
  hostFillStandardHandles();
  std::string help = std::string(usageText) + helpDetails;
  if (int code = showProgramInfo(argc, argv, "pkzip", help.c_str()); code >= 0) return code;
  int code = run(argc, argv);
  flushReport();
  return code;
}
