// Files of fixed-size records, opened for reading and writing.
#include "dos_file.h"
#include "dos_file_inside.h"
#include "host.h"

using namespace dos_files;

// Reads fixed-size records in sequence through one host handle. Opening resolves the DOS path and
// takes the file's size once; reads advance the position, and the end test compares the two
// without asking the host again. Each operation hands its outcome to settle under the caller's
// strict or quiet mode.
void openRecordFile(RecordFile& file, const Str255& path, int recordSize, Check check) {
  if (file.isOpen) hostClose(file.handle);
  file.isOpen = false;
  file.recordSize = recordSize;
  file.position = 0;
  file.size = 0;
  file.path = path;
  Resolved r;
  int error = resolveDosPath(sv(path), r);
  if (error == 0 && !r.exists) error = errorFileNotFound;
  if (error == 0) {
    HostEntry e = entryOf(r);
    if (e.isDirectory) error = errorAccessDenied;
    else if (e.isReadOnly) error = errorAccessDenied;  // opened for reading and writing
  }
  // A write-protected medium still opens; only writing to it would fail.
  if (error == 0)
    error = r.isReadOnlyDrive ? hostOpenRead(r.host, file.handle)
                              : hostOpenReadWrite(r.host, file.handle);
  if (error == 0) error = hostFileSize(file.handle, file.size);
  if (error == 0) file.isOpen = true;
  settle(error, check, "Reset", sv(path));
}

bool atEndOfRecords(RecordFile& file, Check check) {
  int error = 0;
  if (!file.isOpen) error = errorFileNotOpen;
  settle(error, check, "Eof", sv(file.path));
  // A file that is not open counts as at its end, so a quiet read loop stops.
  return !file.isOpen || file.position >= file.size;
}

void readRecord(RecordFile& file, std::uint8_t* record, Check check) {
  int error = 0;
  // While an earlier error is pending, record and position stay untouched.
  if (!isErrorPending()) {
    if (!file.isOpen) error = errorFileNotOpen;
    long got = 0;
    while (error == 0 && got < file.recordSize) {
      long n = hostRead(file.handle, record + got, file.recordSize - got);
      if (n < 0) error = int(-n);
      else if (n == 0) error = errorReadPastEnd;
      else got += n;
    }
    // A partial record counts too: with 128-byte records in a 300-byte file, the third read gets
    // 44 bytes, fails, and leaves the position at 300.
    file.position += got;
  }
  settle(error, check, "Read", sv(file.path));
}

void closeRecordFile(RecordFile& file, Check check) {
  int error = file.isOpen ? hostClose(file.handle) : errorFileNotOpen;
  file.isOpen = false;
  file.handle = -1;
  settle(error, check, "Close", sv(file.path));
}

