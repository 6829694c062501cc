// The names of the DOS errors and the pending error of the file layer.
#include "dos_error.h"

#include <string>

// Turns DOS error numbers into words and holds the single pending error. A failure is recorded by
// setPendingError; fetchError hands its number over and clears it, while checkPendingError ends
// the program with it. A later failure overwrites one not yet fetched.
std::string_view dosErrorName(int error) {
  // No default: a number added to DosError without a name is a warning.
  switch (DosError(error)) {
    case errorNone: return "no error";
    case errorFileNotFound: return "file not found";
    case errorPathNotFound: return "path not found";
    case errorTooManyOpenFiles: return "too many open files";
    case errorAccessDenied: return "access denied";
    case errorNotEnoughMemory: return "not enough memory";
    case errorInvalidDrive: return "invalid drive";
    case errorNoMoreFiles: return "no more files";
    case errorReadFault: return "read fault";
    case errorReadPastEnd: return "read past the end";
    case errorDiskFull: return "disk full";
    case errorFileNotOpen: return "file not open";
    case errorNotOpenForInput: return "file not open for input";
    case errorNotOpenForOutput: return "file not open for output";
    case errorWriteProtected: return "write-protected";
    case errorDriveNotReady: return "drive not ready";
  }
  // Reached by a number outside the enum, such as 6, which dosErrorWords then turns into "DOS
  // error 6".
  return "";
}

static int pendingError = 0;
static std::string pendingWhere, pendingInWords, endingInWords;

void setPendingError(int error, std::string_view where, std::string_view inWords) {
  // Success does not clear an earlier failure: with 5 pending, a call with 0 leaves 5 pending.
  if (error == 0) return;
  pendingError = error;
  pendingWhere = where;
  pendingInWords = inWords;
}

std::string_view endingErrorInWords() { return endingInWords; }

int fetchError() {
  int error = pendingError;
  pendingError = 0;
  return error;
}

bool isErrorPending() { return pendingError != 0; }

void checkPendingError() {
  if (pendingError == 0) return;
  int error = pendingError;
  pendingError = 0;
  // Copied before runtimeError, which never returns; a failure recorded during the ending changes
  // pendingInWords but not this copy.
  endingInWords = pendingInWords;
  runtimeError(error, pendingWhere);
}

std::string dosErrorWords(int error) {
  std::string_view name = dosErrorName(error);
  return name.empty() ? "DOS error " + std::to_string(error) : std::string(name);
}
