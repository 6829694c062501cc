// Replacing a text file so that it is never lost or cut short: the new
// content goes into a hidden temporary file beside it and takes the file's
// place in one rename at the very end, flushed to the disk before and after.
// While its program runs the temporary file is locked; one that a killed
// program left behind is not, and the next replacement of that file removes
// it. Files of other names beside it are never touched.
#pragma once

#include <string>

#include "dos_file.h"

struct Replacement {
  TextFile file;          // the new content, written with writeTextLine
  std::string target;     // host path of the file being replaced
  std::string temporary;  // host path of the temporary file
};

// Checks that `path` can be replaced (150 on a write-protected drive, 5 when
// a read-only file or a directory bears its name), removes the temporary
// files of killed programs beside it, and creates its own, which hostExit
// removes on every way out: 0 or an error number.
int startReplacement(Replacement& replacement, const Str255& path);
// Puts the temporary file in place of the file: the permission bits (and,
// as root, the owner and group) of the file it replaces, the content flushed,
// the rename, the directory flushed, the file closed. 0, or an error number
// with `operation` set to the step that failed ("Rename" or "Close").
int finishReplacement(Replacement& replacement, const char*& operation);
