// The one program image: doscmd and pkzip are one file, installed under both
// names (image/CMakeLists.txt makes the second). The runner starts doscmd
// once per DIR file to run pkzip; doscmd then calls pkzip's main in its own
// process instead of loading the image a second time, whose start (the C
// library's, before main) is most of such a call. Which program runs goes by
// the name the image is called by, as for any program installed under
// several names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One program the image holds.
struct ImageProgram {
  const char* name;  // the name it runs under, in any case
  int (*main)(int argc, char** argv);
  // doscmd calls it in its own process when the file it finds for the name
  // is this image; a program that is not (doscmd itself, found again) is
  // started anew, so a line that nests doscmd keeps one process's memory.
  bool isCalledInProcess;
};

// The program a name runs: a program file's name or a command word, by its
// last part (after a drive or a separator) up to its first dot. doscmd for
// any name that is not another program's, as COMSPEC may name it anything.
const ImageProgram& imageProgramOf(std::string_view name);

// Calls `program` (isCalledInProcess) as exec of `hostPath`, this very
// image, with `words` as its arguments would start it, and gives its exit
// code. Only for doscmd, with nothing of its own left open or changed.
int callInProcess(const ImageProgram& program, const std::string& hostPath, const std::vector<std::string>& words);
