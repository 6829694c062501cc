// Kestrel.Cfg, which kestrel-config writes and kestrel reads: its name and
// the order of its lines, kept here so that the two programs cannot drift.
#pragma once

// Found by its bare name, in the directory each program is started in.
constexpr const char* configName = "Kestrel.Cfg";

// An area line (2 to 5) of an area that is not backed up.
constexpr const char* skippedAreaLine = "----";

// Lines 1 to 10 hold one value each. Line 11, the name of the user-defined
// archive, and the user-defined entries after it, one a line up to an empty
// one, are written only when line 10 is "Y".
constexpr int valueLineCount = 10;

// Gives `step` the fields of lines 1 to 10 of `values` (a BackupConfig or
// ConfigAnswers, which share the field names) in the order of their lines.
template <class Values, class Step>
void forEachValueLine(Values& values, Step step) {
  step(values.backupDir);
  step(values.bbsDir);
  step(values.gfilesDir);
  step(values.altTextDir);
  step(values.messagesDir);
  step(values.backupAmount);
  step(values.deleteBak);
  step(values.logName);
  step(values.dirFlag);
  step(values.userDirsFlag);
}
