// The files going into the archive, read where deflate asks. Each keeps the
// DOS error of a failed open or read, so that a file that cannot be read is
// told apart from a damaged archive, and notices a file written to while it
// is read (a log, an upload), which would go in as neither its old nor its
// new content: its size or time moves between the look when it was chosen,
// the open and the end of the read.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "deflate_chunks.h"
#include "dos_error.h"
#include "host.h"
#include "pkzip_zip.h"

static_assert(deflateNoHandle == errorTooManyOpenFiles, "deflate waits for a handle on the host's own error");

namespace {

bool differs(const SourceFile& s, const OpenFileFacts& now) {
  return now.size != s.file->size || now.mtime != s.file->mtime || now.size != s.atOpen.size ||
         now.mtime != s.atOpen.mtime || now.mtimeNanoseconds != s.atOpen.mtimeNanoseconds;
}

int openSource(SourceFile& s) {
  HostOpenFacts facts;
  int error = hostOpenReadIn(s.folderHandle, s.file->hostPath, s.handle, facts);
  if (error != 0) {
    s.handle = -1;
    s.dosError = error;
    return error;
  }
  // An open that found no handle free is tried again once deflate has
  // closed one of its own: its error is not the file's.
  s.dosError = 0;
  s.atOpen = {facts.size, facts.mtime, facts.mtimeNanoseconds};
  // A file that changed or shrank under the read gives deflate a read
  // fault: it ends the file, and the change is told by `hasChanged`.
  if (differs(s, s.atOpen)) {
    s.hasChanged = true;
    return errorReadFault;
  }
  return 0;
}

// The folder of a file: the host path up to its last name.
std::string_view folderPathOf(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(hostPath).substr(0, slash);
}

}  // namespace

// A few folders cover a board: its files come folder by folder.
std::size_t sourceFoldersFor(std::size_t openFiles) { return std::min<std::size_t>(16, openFiles / 4); }

void openSourceFolders(std::vector<Change>& changes, std::size_t atMost, SourceFolders& folders) {
  std::vector<std::string_view> paths;  // of each handle
  for (Change& c : changes) {
    std::string_view path = folderPathOf(c.file->hostPath);
    std::size_t i = paths.size();
    while (i > 0 && paths[i - 1] != path) --i;
    if (i == 0 && paths.size() < atMost) {
      paths.push_back(path);
      folders.handles.push_back(hostOpenFolderOf(c.file->hostPath));
      i = paths.size();
    }
    c.folderHandle = i == 0 ? -1 : folders.handles[i - 1];
  }
}

SourceFolders::~SourceFolders() {
  for (int handle : handles)
    if (handle >= 0) hostClose(handle);
}

int readSourceFile(void* context, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  SourceFile& s = *static_cast<SourceFile*>(context);
  if (s.handle < 0)
    if (int error = openSource(s)) return error;
  while (size > 0) {
    ssize_t n = pread(s.handle, buffer, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s.dosError = hostErrorOf(errno);
      return s.dosError;
    }
    if (n == 0) {
      s.hasChanged = true;
      return errorReadFault;
    }
    buffer += n;
    size -= std::size_t(n);
    offset += std::uint64_t(n);
  }
  return 0;
}

bool closeSourceFile(SourceFile& s) {
  // An empty file is never read: it is opened here, as a file that cannot
  // be opened must not go in as empty.
  if (s.handle < 0 && s.dosError == 0 && !s.hasChanged) openSource(s);
  if (s.handle >= 0) {
    OpenFileFacts now;
    if (!s.hasChanged && lookUpOpenFile(s.handle, now) && differs(s, now)) s.hasChanged = true;
    hostClose(s.handle);
    s.handle = -1;
  }
  return !s.hasChanged && s.dosError == 0;
}
