// What the fuzz targets share: a scratch folder mapped as drive C: and made
// the working directory, files written into it, and a way to stop on a
// broken promise that libFuzzer reports as a crash with the input saved.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A broken promise: a message for the person reading the crash report, then
// abort, which libFuzzer catches and keeps the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz: promise broken: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// An input as the bytes of a file, for a reader that is handed them
// through a read-at procedure: readChecked breaks the promise when a read
// would leave the file.
struct Bytes {
  const std::uint8_t* data;
  std::uint64_t size;
};

inline int readChecked(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const Bytes& bytes = *static_cast<const Bytes*>(context);
  check(offset <= bytes.size && size <= bytes.size - offset, "reads stay inside the file");
  std::copy(bytes.data + offset, bytes.data + offset + size, buffer);
  return 0;
}

inline std::string& scratchFolder() {
  static std::string path;
  return path;
}

inline void removeScratchFolder() {
  auto removeOne = [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); };
  if (!scratchFolder().empty()) nftw(scratchFolder().c_str(), removeOne, 8, FTW_DEPTH | FTW_PHYS);
}

// Creates a scratch folder (removed when the fuzzer ends normally), maps it
// as C: and makes it the working directory; its host path. Call
// startFiles() after it.
inline std::string makeScratchDrive() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/kestrel-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("no scratch folder");
  scratchFolder() = pattern;
  std::atexit(removeScratchFolder);
  if (chdir(pattern.c_str()) != 0) fail("cannot enter the scratch folder");
  setenv("KESTREL_DRIVES", ("C=" + pattern).c_str(), 1);
  return pattern;
}

// Replaces the file at `hostPath` with `bytes`.
inline void writeFile(const std::string& hostPath, std::string_view bytes) {
  int fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot write a scratch file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot write a scratch file");
    done += std::size_t(n);
  }
  close(fd);
}

// A command line from fuzz bytes: `program`, then the bytes split at NULs.
// The text after the last NUL is an argument too, when it is not empty or
// `keepsEmptyLast`.
inline std::vector<std::string> argumentsOf(const char* program, const std::uint8_t* data,
                                            std::size_t size, bool keepsEmptyLast) {
  std::vector<std::string> arguments = {program};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += char(data[i]);
    }
  }
  if (keepsEmptyLast || !current.empty()) arguments.push_back(current);
  return arguments;
}

// Standard output to /dev/null: the report lines of the code under test are
// noise next to libFuzzer's own (which go to standard error).
inline void silenceStandardOutput() {
  int fd = open("/dev/null", O_WRONLY);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) fail("cannot silence standard output");
  close(fd);
}

}  // namespace fuzz
