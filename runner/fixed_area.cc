// The four fixed board areas: each is either skipped with its message, or
// made safe (trash scan, *.BAK clean-up), entered and handed to the archiver
// with its report appended to the log.
#include <string>

#include "console.h"
#include "host.h"
#include "runner.h"

// The pieces keep their inner and trailing spaces: they go into the command
// lines as they stand, and the operator's batch files may depend on them.
const FixedArea fixedAreas[4] = {
    {&BackupConfig::bbsDir, "You really should backup your BBS directory...",
     "\\BBSFILES.ZIP ORB.EXE ORB.OVL *.DAT *.BAT *.LST *.CFG  ", "\\BBSFILES.ZIP  ",
     " of your bbs directory into ", "\\BBSFILES.ZIP"},
    {&BackupConfig::gfilesDir, "Skipping your \\GFILES directory...",
     "\\GFILES.ZIP *.LOG *.BRD *.DAT *.LST *.TXT  ", "\\GFILES.ZIP  ",
     " of your Gfiles directory into ", "\\GFILES.ZIP"},
    {&BackupConfig::altTextDir, "Skipping your \\ALTERNATE TEXT directory...",
     "\\ALT-TEXT  *.CLR *.BRD *.MSG *.FON *.TXT *.DAT ", "\\ALT-TEXT  ",
     " of your Alternate Text file into ", "\\ALTEXT.ZIP"},
    {&BackupConfig::messagesDir, "Skipping your \\MESSAGES directory...", nullptr,
     "\\BBS-MSGS  ", " of your Message files into ", "\\BBS-MSGS.ZIP"},
};

namespace {

std::string reasonOf(int error) {
  switch (error) {
    case errorFileNotFound: return "not found";
    case errorAccessDenied: return "permission denied";
    case errorPathNotFound:
    case errorDriveNotReady: return std::string(dosErrorName(error));
    default: return "DOS error " + std::to_string(error);
  }
}

}  // namespace

std::string areaFolderFailure(const Str255& dir, std::string& hostPath) {
  // One the file layer cannot find or enter at all is left to its own strict
  // change of directory, which ends the run with its error as it always has.
  HostPath host;
  if (resolvePath(view(dir), host) != 0 || !host.exists || !hostLookUp(host.path).isDirectory)
    return "";
  hostPath = host.path;
  // The file layer's change of directory follows on the host as far as the
  // host lets it: a folder this user may not enter leaves the process where
  // it was, and the archiver would take the files of the folder before.
  if (int error = hostChangeDir(host.path); error != 0) return "cannot enter: " + reasonOf(error);
  if (int error = hostCanListDir(host.path); error != 0) return "cannot read: " + reasonOf(error);
  return "";
}

ShellCommand fixedAreaCommand(const FixedArea& area) {
  // The buffer is only stored into when backupAmount names a known amount;
  // otherwise the interpreter gets what it already holds (at first nothing,
  // so "/C " alone, which archives nothing). The messages area never follows
  // backupAmount.
  if (area.somePiece == nullptr) {
    commandBuffer = concat(updateCommand, config.backupDir, area.allPiece, logAppendSuffix());
  } else {
    if (equals(config.backupAmount, "SOME"))
      commandBuffer = concat(updateCommand, config.backupDir, area.somePiece, logAppendSuffix());
    if (equals(config.backupAmount, "ALL"))
      commandBuffer = concat(updateCommand, config.backupDir, area.allPiece, logAppendSuffix());
  }
  return {commandBuffer, "/C ", {backupDirValue()}};
}

void archiveFixedArea(const FixedArea& area) {
  const Str255& areaValue = config.*area.areaValue;
  if (equals(areaValue, skippedAreaLine)) {
    setForeground(15);
    writeText(area.skipMessage);
    writeLineEnd();
    pause(500);
    return;
  }

  sourceDir = areaValue;
  std::string hostPath;
  std::string folderFailure = areaFolderFailure(areaValue, hostPath);
  if (folderFailure.empty()) {
    scanTrashList();
    deleteBakFiles();
    changeDir(areaValue);
  }

  ShellCommand command = fixedAreaCommand(area);

  setForeground(14);
  writeText("Zipping up ");
  writeText(config.backupAmount);
  writeText(area.zippingPhrase);
  writeText(config.backupDir);
  writeText(area.displayName);
  writeLineEnd();

  if (folderFailure.empty()) {
    runThroughShell(command);
  } else {
    // Neither scanned, cleaned nor archived: its archive stays as it was.
    // The host follows the file layer's current directory again, which the
    // look at the folder may have left.
    changeDir(currentDir(), Check::quiet);
    fetchError();
    std::string folder(view(areaValue));
    noteReportLine(folder + " (" + hostPath + "): " + folderFailure);
    noteNotStarted(command.line, command.option, "its folder " + folder + ": " + folderFailure);
    noteCommandArchive(command.line, command.option);
  }

  showWritingLog();
}
