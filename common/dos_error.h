// DOS error numbers and the pending error: what every file operation settles
// into, apart from the file layer so that the host seam and the console can
// name them without the rest of it.
#pragma once

#include <string>
#include <string_view>

// DOS error numbers: every one the programs give or report.
enum DosError : int {
  errorNone = 0,
  errorFileNotFound = 2,
  errorPathNotFound = 3,
  errorTooManyOpenFiles = 4,
  errorAccessDenied = 5,
  errorNotEnoughMemory = 8,
  errorInvalidDrive = 15,
  errorNoMoreFiles = 18,
  errorReadFault = 30,
  errorReadPastEnd = 100,
  errorDiskFull = 101,
  errorFileNotOpen = 103,
  errorNotOpenForInput = 104,
  errorNotOpenForOutput = 105,
  errorWriteProtected = 150,
  errorDriveNotReady = 152,
};

// The name of a DOS error in the reports of the runner and the archiver
// ("file not found", "drive not ready"); "" for a number that is none of
// the above. The interpreter's messages are its own words (doscmd).
std::string_view dosErrorName(int error);
// The same, or "DOS error N" for a number without a name.
std::string dosErrorWords(int error);

// A strict operation that fails ends the program with the run-time error
// report; a quiet one leaves its error pending for the caller to fetch.
enum class Check { strict, quiet };

// Makes `error` the pending error (0 changes nothing); `where` names the
// operation and its file for the run-time error report, `inWords` the same
// for standard error, as the host knows the file ("B:\TEST.TXT
// (/srv/b/TEST.TXT): cannot erase: file not found").
void setPendingError(int error, std::string_view where, std::string_view inWords = {});
// The pending error number (0: none); fetching clears it.
int fetchError();
// True while an error is pending; text reads and writes are then skipped.
bool isErrorPending();
// Ends the program with the pending error, if there is one (a strict point).
void checkPendingError();
// The words of the error checkPendingError ends the program with, for the
// run-time error report's line on standard error; "" before, and for a
// report made without them.
std::string_view endingErrorInWords();

// Reports "Runtime error CODE at WHERE." and ends the program with CODE.
// Defined twice: on the screen by the console (kestrel, kestrel-config), as
// a plain line on standard output for the helper programs
// (runtime_error_plain.cc).
[[noreturn]] void runtimeError(int code, std::string_view where);
