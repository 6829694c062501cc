// The four fixed board areas: each is either skipped with its message, or
// made safe (trash scan, *.BAK clean-up), entered and handed to the archiver
// with its report appended to the log.
#include "console.h"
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
  scanTrashList();
  deleteBakFiles();
  changeDir(areaValue);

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

  setForeground(14);
  writeText("Zipping up ");
  writeText(config.backupAmount);
  writeText(area.zippingPhrase);
  writeText(config.backupDir);
  writeText(area.displayName);
  writeLineEnd();

  runThroughShell(commandBuffer, "/C ");

  showWritingLog();
}
