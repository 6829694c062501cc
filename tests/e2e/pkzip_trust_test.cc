// What a sysop restores from: the archiver's archives read back by
// independent readers (Info-ZIP unzip and zipinfo, Python's zipfile, 7-Zip,
// libzip), the modes, attributes, times and owners they restore, and
// archives that stay whole when runs overlap, are killed, or meet files that
// change while they are read.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Board = ArchiveBoard;

// Binds the helper of the same name to a board's drives. The leading :: is needed: unqualified,
// the lookup would stop at this overload, which takes a Board and not the string of drives, and
// never reach the global one.
RunOptions pkzipOptions(const Board& board, std::vector<std::string> args, const std::string& workDir) {
  return ::pkzipOptions(board.drives, std::move(args), workDir);
}

// Runs pkzip to its end before returning, so two calls in a row never overlap. Tests that need
// runs side by side use startPkzip, and those that act during a run pass whileRunning through
// pkzipOptions.
RunResult pkzip(const Board& board, std::vector<std::string> args, const std::string& workDir) {
  return runProgram(pkzipOptions(board, std::move(args), workDir));
}


// One entry as Python's zipfile reads the central directory.
struct PyEntry {
  // The numbers start at -1 so that an entry missing from the archive cannot pass. Tests look
  // names up with operator[], which makes a default PyEntry for an unknown name, and its -1
  // matches neither method 0 nor method 8.
  int method = -1;
  long long size = -1, compressedSize = -1;
  // Two values in one: the Unix mode in the upper 16 bits and the DOS attributes in the low byte.
  // A regular file of mode 0755 with the archive bit is 0x81ED0020.
  unsigned long externalAttributes = 0;
  int createSystem = -1;
  std::string extra;  // the local header's extra fields, hex
  std::string bytes;  // the content, hex ("-" from a megabyte on)
};

// Every entry by name, or an empty map when zipfile refuses the archive or
// finds a bad CRC in it.
std::map<std::string, PyEntry> pythonEntries(const std::string& zipPath) {
  // Prints one line per entry, with fields parted by spaces. The name goes out as hex, so a space
  // or newline in it cannot break the line apart. testzip runs before the first print: a bad CRC
  // ends the script with nothing written, and the caller gets an empty map and not a partial one.
  std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if z.testzip() is not None: sys.exit(1)\n"
      "for i in z.infolist():\n"
      "  print(i.filename.encode('utf-8','surrogateescape').hex(), i.compress_type, i.file_size,"
      " i.compress_size, i.external_attr, i.create_system, 'x' + i.extra.hex(),"
      " z.read(i).hex() if i.file_size < 1000000 else '-')\n";
  // Python's own error text is dropped and its exit status is not looked at. A refused archive
  // shows as empty output, which the loop below turns into an empty map.
  std::string out = shellOutput("python3 -c " + shellQuote(script) + " " + shellQuote(zipPath) + " 2>/dev/null");
  std::map<std::string, PyEntry> entries;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    // The widths in the sscanf format are one less than these arrays, which leaves room for the
    // closing zero. 511 hex digits hold a name of up to 255 bytes.
    char nameHex[512] = {}, extraHex[1024] = {};
    PyEntry e;
    int consumed = 0;
    // %n stores how far the scan got and is not counted in the result. The space before it skips
    // the blank after the extra fields, so the rest of the line is the content alone, and an empty
    // file gives an empty string.
    if (std::sscanf(line.c_str(), "%511s %d %lld %lld %lu %d x%1023s %n", nameHex, &e.method, &e.size,
                    &e.compressedSize, &e.externalAttributes, &e.createSystem, extraHex, &consumed) < 6)
      continue;
    e.extra = extraHex;
    e.bytes = line.substr(std::size_t(consumed));
    std::string name;
    // Two hex digits make one byte, so "542e" becomes "T.". Testing nameHex[i + 1] as well stops
    // the loop before a pair that is not whole.
    for (std::size_t i = 0; nameHex[i] && nameHex[i + 1]; i += 2)
      name += char(std::stoi(std::string(nameHex + i, 2), nullptr, 16));
    // Entries that share a name leave one element here, the later one. The size of the map
    // therefore counts distinct names, not records in the central directory.
    entries[name] = e;
  }
  return entries;
}

// Lower-case digits, to compare equal to what Python's hex() prints. The loop takes unsigned char
// because a byte such as 0xFF held in a signed char would shift to a negative index into digits.
std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// Judges by the exit status alone. A machine without 7z also gives a nonzero status, so the check
// fails there and does not pass unnoticed.
bool passes7zTest(const std::string& zipPath) {
  return std::system(("7z t " + shellQuote(zipPath) + " >/dev/null 2>&1").c_str()) == 0;
}

// All four readers take the archive, and zipfile found `count` entries.
void expectReadersAgree(const std::string& zipPath, std::size_t count) {
  // These are EXPECTs, so one reader's refusal does not hide what the others say. When zipfile
  // refuses the archive its map is empty, and the last line then reports 0 against the expected
  // count.
  EXPECT_TRUE(zipTestsClean(zipPath)) << zipPath;
  EXPECT_TRUE(passes7zTest(zipPath)) << zipPath;
  EXPECT_EQ(0, std::system(("zipinfo " + shellQuote(zipPath) + " >/dev/null 2>&1").c_str())) << zipPath;
  EXPECT_EQ(count, pythonEntries(zipPath).size()) << zipPath;
}

// The names come out in the map's byte order, not in the order of the archive. Lists compared with
// the result must be sorted the same way, as "DASH-OK_1.TXT" before "GOOD.TXT".
std::vector<std::string> zipNames(const std::string& zipPath) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : pythonEntries(zipPath)) names.push_back(name);
  return names;
}

using Names = std::vector<std::string>;

// Starts pkzip without waiting for it; its report goes to `outputPath`.
pid_t startPkzip(const Board& board, const std::string& workDir, std::vector<std::string> args,
                 const std::string& outputPath) {
  // The child leaves through _exit or execv and never returns into the test. A plain exit would
  // run the handlers and flush the buffers it inherited from the test process, and print their
  // contents a second time.
  pid_t pid = fork();
  if (pid == 0) {
    // A signal that is ignored stays ignored across execv. Setting the defaults here means pkzip
    // starts with the same dispositions whatever the test runner was started under.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    // 121 stands for a failed chdir and 127 for a failed execv. Neither is among pkzip's own exit
    // codes, so waitExitCode shows which step went wrong.
    if (chdir(workDir.c_str()) != 0) _exit(121);
    setenv("KESTREL_DRIVES", board.drives.c_str(), 1);
    // Long enough for runs that were started together to queue behind one another. With a short
    // wait, the last in the queue could give up with 14 though nothing was wrong.
    setenv("KESTREL_PKZIP_WAIT", "60", 1);
    std::string program = binPath("pkzip");
    // The pointers lead into program and into args, which was taken by value and so can be changed
    // and outlives the call. execv needs the null pointer at the end to know where the arguments
    // stop.
    std::vector<char*> argv = {program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Polls 6000 times at 10 ms, so it waits about a minute before it kills the child and returns -1.
// A child ended by a signal gives 128 plus the signal's number, 137 for SIGKILL, which keeps it
// apart from pkzip's own codes. Either way the child is reaped.
int waitExitCode(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

TEST(PkzipTrust, EntriesKeepModeAndDosAttributesMadeByUnixAndRestoreThem) {
  Board board;
  std::string bbs = board.c + "/BBS";
  // The attribute byte follows from the mode: 0x20 is the archive bit, and 0x01, read-only, joins
  // it when the owner may not write. So 0755 and 0640 give 0x20, while 0444 and 0500 give 0x21.
  struct Case { const char* name; mode_t mode; unsigned dosAttributes; const char* zipinfoMode; };
  const Case cases[] = {
      {"DOOR.EXE", 0755, 0x20, "-rwxr-xr-x"},
      {"READ.ME", 0444, 0x21, "-r--r--r--"},
      {"USERS.DAT", 0640, 0x20, "-rw-r-----"},
      {"LOCKED.CFG", 0500, 0x21, "-r-x------"},
  };
  for (const Case& c : cases) {
    writeFile(bbs + "/" + c.name, std::string("contents of ") + c.name);
    // The mode is set after the writing. Given at creation it would be trimmed by the umask, and a
    // file already at 0444 could not be opened for writing by an ordinary user.
    chmod((bbs + "/" + c.name).c_str(), c.mode);
  }
  std::string zip = board.b + "/T.ZIP";
  RunResult r = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  ASSERT_EQ(0, r.exitCode) << r.output;
  expectReadersAgree(zip, std::size(cases));

  std::map<std::string, PyEntry> entries = pythonEntries(zip);
  std::string zipinfo = shellOutput("zipinfo " + shellQuote(zip));
  TempDir restored;
  // unzip works in a directory of its own, so the modes checked below are those it restored and
  // not those of the source files.
  ASSERT_EQ(0, std::system(("cd " + shellQuote(restored.root) + " && unzip -q " + shellQuote(zip)).c_str()));
  for (const Case& c : cases) {
    const PyEntry& e = entries[c.name];
    // 3 is the ZIP format's number for Unix as the maker. Readers go by it when they decide
    // whether the upper half of the external attributes holds a Unix mode.
    EXPECT_EQ(3, e.createSystem) << c.name;
    EXPECT_EQ(unsigned(S_IFREG | c.mode), e.externalAttributes >> 16) << c.name;
    EXPECT_EQ(c.dosAttributes, e.externalAttributes & 0xFF) << c.name;
    // The listing is searched as a whole, not by the entry's line. That is enough because the four
    // modes in the table differ from one another.
    EXPECT_TRUE(contains(zipinfo, std::string(c.zipinfoMode) + "  ")) << c.name << "\n" << zipinfo;
    struct stat st;
    ASSERT_EQ(0, stat((restored.root + "/" + c.name).c_str(), &st)) << c.name;
    EXPECT_EQ(c.mode, st.st_mode & 07777) << c.name;
  }
  EXPECT_TRUE(contains(zipinfo, " unx ")) << zipinfo;
}

TEST(PkzipTrust, WhatDeflateCannotShrinkIsStoredAndTheRestDeflated) {
  Board board;
  std::string bbs = board.c + "/BBS";
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "GENERAL.DIR  file " + std::to_string(i) + " uploaded by the sysop\r\n";
  struct Case { const char* name; std::string bytes; bool isStored; };
  // Stored is right wherever deflate would not make the data smaller. "hi" as a fixed Huffman
  // block takes 3 + 8 + 8 + 7 = 26 bits, which is 4 bytes against 2. The random data has nothing
  // to compress, and the run of one letter shrinks despite its small size.
  const Case cases[] = {
      {"EMPTY.DAT", "", true},
      {"TINY.TXT", "hi", true},
      {"NOISE.BIN", boardBytes(3000, 1, 1), true},
      {"PACKED.ZIP", boardBytes(300000, 1, 2), true},
      {"SHORT.TXT", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
      {"FILES.BBS", text, false},
  };
  for (const Case& c : cases) writeFile(bbs + "/" + c.name, c.bytes);
  std::string zip = board.b + "/T.ZIP";
  RunResult r = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  ASSERT_EQ(0, r.exitCode) << r.output;
  expectReadersAgree(zip, std::size(cases));
  std::map<std::string, PyEntry> entries = pythonEntries(zip);
  for (const Case& c : cases) {
    const PyEntry& e = entries[c.name];
    EXPECT_EQ(hexOf(c.bytes), e.bytes) << c.name;
    if (c.isStored) {
      EXPECT_EQ(0, e.method) << c.name;
      EXPECT_EQ(e.size, e.compressedSize) << c.name;
    } else {
      // Method 8 is deflate, 0 is stored. The strict comparison matters: deflated data of the same
      // size as the file would be a wrong choice here, since storing it costs no more.
      EXPECT_EQ(8, e.method) << c.name;
      EXPECT_LT(e.compressedSize, e.size) << c.name;
    }
  }
  // The report says what was done.
  EXPECT_TRUE(contains(r.output, "Adding: PACKED.ZIP    Storing (0%), done.")) << r.output;
  // The text stops at the bracket because the percentage that follows depends on how well the data
  // was deflated, which is not what is tested here.
  EXPECT_TRUE(contains(r.output, "Adding: FILES.BBS     Deflating (")) << r.output;

  // A replaced entry is judged anew.
  writeFile(bbs + "/FILES.BBS", boardBytes(50000, 1, 3));
  // A time in 2033, later than the entry's whatever the clock says. Without it the rewritten file
  // could carry the same time as the entry made moments ago, and -u would have no newer file to
  // take.
  setMtime(bbs + "/FILES.BBS", 2000000000);
  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs).exitCode);
  entries = pythonEntries(zip);
  EXPECT_EQ(0, entries["FILES.BBS"].method);
  EXPECT_EQ(hexOf(boardBytes(50000, 1, 3)), entries["FILES.BBS"].bytes);
  expectReadersAgree(zip, std::size(cases));
}

TEST(PkzipTrust, ANameNoDosNameCanHoldIsLeftOutWith18) {
  Board board;
  std::string bbs = board.c + "/BBS";
  // Names that Unix allows in a single file name. "BACK\\SL.TXT" is one file with a backslash in
  // its name, not a file in a folder, and the last two hold a tab and a bell.
  const char* bad[] = {"A:B.TXT", "STAR*.TXT", "WHAT?.TXT", "QUOTE\".TXT", "LESS<.TXT", "MORE>.TXT",
                       "PIPE|.TXT", "BACK\\SL.TXT", "TAB\tX.TXT", "BELL\a.TXT"};
  for (const char* name : bad) writeFile(bbs + "/" + name, "bad");
  writeFile(bbs + "/GOOD.TXT", "good");
  writeFile(bbs + "/DASH-OK_1.TXT", "good too");
  RunResult r = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  // 18 does not mean that the run failed: the archive is made, with the two good files in it, and
  // the code tells that something was left out.
  EXPECT_EQ(18, r.exitCode) << r.output;
  EXPECT_EQ((Names{"DASH-OK_1.TXT", "GOOD.TXT"}), zipNames(board.b + "/T.ZIP")) << r.output;
  for (const char* name : {"A:B.TXT", "STAR*.TXT", "WHAT?.TXT", "PIPE|.TXT", "BACK\\SL.TXT"})
    EXPECT_TRUE(contains(r.output, std::string(name) + " left out")) << name << "\n" << r.output;
  // A control character is shown, never written raw into the log.
  EXPECT_FALSE(contains(r.output, "\t")) << r.output;
  EXPECT_FALSE(contains(r.output, "\a")) << r.output;
  expectReadersAgree(board.b + "/T.ZIP", 2);
}

// Names come from whoever made the archive: one of an upload set the window
// title, cleared the screen or hid the rest of its line behind a NUL when
// the listing or a damage report wrote it as it was. Control bytes are
// shown as ^ and a letter, as the runner's closing report shows them.
TEST(PkzipTrust, StoredNamesReachTheReportWithControlBytesShown) {
  Board board;
  std::string bbs = board.c + "/BBS";
  struct Name {
    std::string host, stored, shown;
  };
  // Host names as long as the stored ones, which are put in their place.
  const Name names[] = {
      {"TITLE_XXXX.TXT", "\x1b]0;OWNED\a.TXT", "^[]0;OWNED^G.TXT"},
      {"CLEAR_S.TXT", "\x1b[2J\x1b[H.TXT", "^[[2J^[[H.TXT"},
      {"SHOWN_HIDDEN.TXT", std::string("SHOWN\0HIDDEN.TXT", 16), "SHOWN^@HIDDEN.TXT"},
      {"RUB_.TXT", "RUB\x7f.TXT", "RUB^?.TXT"},
  };
  for (const Name& n : names) writeFile(bbs + "/" + n.host, "text");
  ASSERT_EQ(0, pkzip(board, {"-a", "B:\\T.ZIP"}, bbs).exitCode);
  std::string bytes = readFile(board.b + "/T.ZIP");
  for (const Name& n : names) {
    ASSERT_EQ(n.host.size(), n.stored.size());
    int count = 0;
    for (std::size_t at = bytes.find(n.host); at != std::string::npos; at = bytes.find(n.host, at), ++count)
      bytes.replace(at, n.host.size(), n.stored);
    ASSERT_EQ(2, count) << n.host;  // the local header and the central directory
  }
  writeFile(board.b + "/T.ZIP", bytes);
  auto isRaw = [](const std::string& output) {
    return std::any_of(output.begin(), output.end(), [](char c) {
      return (std::uint8_t(c) < 0x20 && c != '\r' && c != '\n') || c == 0x7F;
    });
  };

  RunResult view = pkzip(board, {"-v", "B:\\T.ZIP"}, bbs);
  EXPECT_EQ(0, view.exitCode) << view.output;
  for (const Name& n : names) EXPECT_TRUE(contains(view.output, "  " + n.shown + "\r\n")) << n.shown << "\n" << view.output;
  EXPECT_FALSE(isRaw(view.output)) << view.output;

  // The local header of one names another: the damage report shows both.
  bytes.replace(bytes.find(names[1].stored), names[1].stored.size(), "\x1b[2J\x1b[H.TX\x1b");
  writeFile(board.b + "/T.ZIP", bytes);
  writeFile(bbs + "/NEW.TXT", "new");
  RunResult update = pkzip(board, {"-u", "B:\\T.ZIP"}, bbs);
  EXPECT_EQ(3, update.exitCode) << update.output;
  EXPECT_TRUE(contains(update.output, "local header names ^[[2J^[[H.TX^[, central directory ^[[2J^[[H.TXT"))
      << update.output;
  EXPECT_FALSE(isRaw(update.output)) << update.output;
  RunResult damagedView = pkzip(board, {"-v", "B:\\T.ZIP"}, bbs);
  EXPECT_EQ(3, damagedView.exitCode) << damagedView.output;
  EXPECT_TRUE(contains(damagedView.output, "  SHOWN^@HIDDEN.TXT\r\n")) << damagedView.output;
  EXPECT_FALSE(isRaw(damagedView.output)) << damagedView.output;
  EXPECT_EQ(bytes, readFile(board.b + "/T.ZIP"));

  // A file of a name already taken goes in under its path, which may hold a
  // folder's control byte: the line reporting the entry shows it.
  makeDirs(bbs + "/D\x1bX");
  writeFile(bbs + "/D\x1bX/TITLE_XXXX.TXT", "other folder");
  RunResult add = pkzip(board, {"-a", "B:\\P.ZIP", "TITLE_XXXX.TXT", "D\x1bX\\TITLE_XXXX.TXT"}, bbs);
  EXPECT_EQ(0, add.exitCode) << add.output;
  int pathEntries = 0;
  for (const std::string& line : crlfLines(add.output)) {
    if (line.rfind("  Adding: ", 0) != 0) continue;
    EXPECT_FALSE(isRaw(line)) << line;
    if (contains(line, "D^[X/TITLE_XXXX.TXT")) ++pathEntries;
  }
  EXPECT_EQ(1, pathEntries) << add.output;
}

TEST(PkzipTrust, ARunWaitsForTheLockAndGivesUpWith14) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/OLD.TXT", "old");
  std::string zip = board.b + "/T.ZIP";
  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs).exitCode);
  std::string before = readFile(zip);
  writeFile(bbs + "/NEW.TXT", "new");

  // flock asks for no write access, so a read-only descriptor can hold the exclusive lock. The
  // lock lies on the archive file itself, the same file that pkzip is about to update.
  int held = open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  RunOptions o = pkzipOptions(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  // The short wait makes pkzip give up by itself well inside the 20 seconds the harness allows.
  // The exit code is then pkzip's own answer and not the result of a timeout.
  o.env = {"KESTREL_PKZIP_WAIT=1"};
  o.timeoutSeconds = 20;
  RunResult r = runProgram(o);
  EXPECT_EQ(14, r.exitCode) << r.output;
  EXPECT_TRUE(contains(r.output, "being updated by another run")) << r.output;
  EXPECT_EQ(before, readFile(zip));
  EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b));

  // A run that waits can still be stopped.
  o.env = {"KESTREL_PKZIP_WAIT=60"};
  int calls = 0;
  o.whileRunning = [&](const RunningProgram& p) {
    // The signal goes out at the 20th call, which gives pkzip time to start and reach the wait.
    // Testing for equality sends it once, not again at each later call.
    if (++calls == 20) kill(p.pid, SIGTERM);
  };
  RunResult stopped = runProgram(o);
  // SIGTERM is met with an exit code from pkzip's own list, and the folder shows that nothing was
  // left behind. The lock is still held at this point, so the run did not end because the archive
  // came free.
  EXPECT_EQ(255, stopped.exitCode) << stopped.output;
  EXPECT_EQ(before, readFile(zip));
  EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b));
  close(held);
}

TEST(PkzipTrust, ARunThatWaitedBuildsOnTheArchiveThatReplacedTheOneItWaitedFor) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/OLD.TXT", "old");
  std::string zip = board.b + "/T.ZIP";
  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP", "OLD.TXT"}, bbs).exitCode);
  // What another run puts in place while this one waits: the old archive
  // and one more entry.
  std::string other = board.dir.path("other");
  makeDirs(other);
  writeFile(other + "/OTHER.TXT", "from the other run");
  std::string replacement = board.dir.path("replacement.zip");
  // The other run's result is prepared on a copy, since adding OTHER.TXT to the archive itself
  // would change it before pkzip has begun to wait.
  std::filesystem::copy_file(zip, replacement);
  ASSERT_EQ(0, std::system(("cd " + shellQuote(other) + " && zip -q " + shellQuote(replacement) + " OTHER.TXT").c_str()));
  writeFile(bbs + "/NEW.TXT", "new");

  // Close on exec: a lock the test holds must not go into pkzip with it.
  int held = open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  int calls = 0;
  bool replaced = false;
  RunOptions o = pkzipOptions(board, {"-u", "-b", "B:\\T.ZIP", "NEW.TXT"}, bbs);
  o.env = {"KESTREL_PKZIP_WAIT=60"};
  o.timeoutSeconds = 30;
  o.whileRunning = [&](const RunningProgram&) {
    // The first 29 calls pass by so that pkzip is waiting on the old file's lock when the change
    // comes. Once replaced is set, further calls must do nothing: the replacement has been moved
    // away and the descriptor is closed.
    if (replaced || ++calls < 30) return;
    // The rename must come before the close that frees the lock. The waiting run then gets the
    // lock of a file that no longer bears the archive's name, and building on that one would lose
    // OTHER.TXT.
    std::filesystem::rename(replacement, zip);
    close(held);
    replaced = true;
  };
  RunResult r = runProgram(o);
  // When pkzip ended before the 30th call, the swap is made here all the same. The descriptor is
  // then closed on both paths, and the checks below show the early end as a missing entry.
  if (!replaced) {
    std::filesystem::rename(replacement, zip);
    close(held);
  }
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ((Names{"NEW.TXT", "OLD.TXT", "OTHER.TXT"}), zipNames(zip)) << r.output;
  EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b));
}

TEST(PkzipTrust, RunsAtOnceOnOneArchiveLoseNothing) {
  // Each run adds a file of its own; started together, with and without an
  // archive there at first, every file must end up in it.
  constexpr int runs = 6;
  for (bool archiveExists : {true, false}) {
    Board board;
    std::string bbs = board.c + "/BBS";
    // Written in both rounds, but expected in the archive only when it was there at first. The six
    // runs name their own file as operand, so none of them picks up FIRST.TXT.
    writeFile(bbs + "/FIRST.TXT", "first");
    if (archiveExists) {
      ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP", "FIRST.TXT"}, bbs).exitCode);
    }
    Names expected;
    if (archiveExists) expected.push_back("FIRST.TXT");
    std::vector<pid_t> pids;
    for (int i = 0; i < runs; ++i) {
      std::string dir = board.c + "/D" + std::to_string(i);
      std::string name = "FILE" + std::to_string(i) + ".TXT";
      // Random data, a folder for each run and a seed of its own. At 200000 bytes that do not
      // compress, a run lasts long enough for the others to meet it at work.
      writeFile(dir + "/" + name, boardBytes(200000, 1, unsigned(i)));
      expected.push_back(name);
      pids.push_back(startPkzip(board, dir, {"-u", "-b", "B:\\T.ZIP", name}, board.dir.path("out" + std::to_string(i))));
    }
    for (int i = 0; i < runs; ++i)
      EXPECT_EQ(0, waitExitCode(pids[std::size_t(i)])) << readFile(board.dir.path("out" + std::to_string(i)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, zipNames(board.b + "/T.ZIP")) << "archive there at first: " << archiveExists;
    EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b));
    expectReadersAgree(board.b + "/T.ZIP", expected.size());
  }
}

TEST(PkzipTrust, TheNextRunRemovesWhatKilledRunsLeftAndNothingElse) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/SMALL.DAT", "small");
  writeFile(bbs + "/BIG.DAT", boardBytes(64 << 20, 1, 5));
  std::string zip = board.b + "/T.ZIP";
  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP", "SMALL.DAT"}, bbs).exitCode);
  std::string before = readFile(zip);

  // A run killed outright while it writes leaves its temporary file.
  pid_t pid = startPkzip(board, bbs, {"-u", "-b", "B:\\T.ZIP", "BIG.DAT"}, "/dev/null");
  bool started = false;
  for (int i = 0; i < 1000 && !started; ++i) {
    started = folderNames(board.b).size() > 1;
    if (!started) usleep(10000);
  }
  ASSERT_TRUE(started);
  kill(pid, SIGKILL);
  waitExitCode(pid);
  ASSERT_EQ(before, readFile(zip));
  ASSERT_EQ(2u, folderNames(board.b).size());
  Names killed = folderNames(board.b);
  std::string killedName = killed[0] == "T.ZIP" ? killed[1] : killed[0];
  ASSERT_EQ(0u, killedName.rfind(".T.ZIP.kestrel-", 0)) << killedName;
  // Another killed earlier, one a live run still writes (it holds its
  // lock), and files that only look alike: the operator's own, and those
  // of the pattern of earlier versions, which an operator's file can fit
  // too (".T.ZIP.backup", a copy of the archive, looks like a killed run's).
  writeFile(board.b + "/.T.ZIP.kestrel-k1ll3d", std::string("PK\x03\x04left by a killed run", 25));
  writeFile(board.b + "/.T.ZIP.kestrel-l1v3ab", "being written");
  int live = open((board.b + "/.T.ZIP.kestrel-l1v3ab").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, flock(live, LOCK_EX));
  writeFile(board.b + "/.T.ZIP.backup", before);
  writeFile(board.b + "/.T.ZIP.z3r0s0", std::string(4096, '\0'));
  for (const char* name : {".T.ZIP.kestrel-toolong1", ".T.ZIP.kestrel-ABCDEF", ".U.ZIP.kestrel-abcdef",
                           "T.ZIP.kestrel-abcdef", ".T.ZIP.toolong1"})
    writeFile(board.b + "/" + name, "not ours");
  std::filesystem::create_symlink("T.ZIP", board.b + "/.T.ZIP.kestrel-l1nk3d");

  // Even a run that changes nothing clears them, and says so.
  RunResult r = pkzip(board, {"-u", "-b", "B:\\T.ZIP", "SMALL.DAT"}, bbs);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ(before, readFile(zip));
  EXPECT_EQ((Names{".T.ZIP.backup", ".T.ZIP.kestrel-ABCDEF", ".T.ZIP.kestrel-l1nk3d", ".T.ZIP.kestrel-l1v3ab",
                   ".T.ZIP.kestrel-toolong1", ".T.ZIP.toolong1", ".T.ZIP.z3r0s0", ".U.ZIP.kestrel-abcdef", "T.ZIP",
                   "T.ZIP.kestrel-abcdef"}),
            folderNames(board.b));
  EXPECT_EQ(before, readFile(board.b + "/.T.ZIP.backup"));
  for (const std::string& name : {killedName, std::string(".T.ZIP.kestrel-k1ll3d")})
    EXPECT_TRUE(contains(r.output, "Removed B:\\" + name + ", left by a run that was ended before it was done"))
        << r.output;
  // The look-alikes of the older pattern are named, each once.
  for (std::string name : {".T.ZIP.backup", ".T.ZIP.z3r0s0"}) {
    std::string note = "Note: B:\\" + name + " is left as it is";
    std::size_t at = r.output.find(note);
    EXPECT_NE(std::string::npos, at) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find(note, at + 1)) << r.output;
  }
  close(live);

  // Before there is an archive, the run that makes it clears them.
  std::filesystem::remove(zip);
  writeFile(board.b + "/.T.ZIP.kestrel-b3f0r3", "");
  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP", "SMALL.DAT"}, bbs).exitCode);
  EXPECT_FALSE(fileExists(board.b + "/.T.ZIP.kestrel-b3f0r3"));
  EXPECT_TRUE(fileExists(board.b + "/.T.ZIP.kestrel-ABCDEF"));
  EXPECT_TRUE(fileExists(board.b + "/.T.ZIP.backup"));
}

TEST(PkzipTrust, AnArchiveNameThatIsALinkUpdatesTheArchiveItLeadsTo) {
  // Replacing the link with the new archive would leave the real one (on
  // the medium the link leads to) stale, and the backup somewhere else.
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/OLD.TXT", "old");
  makeDirs(board.b + "/REAL");
  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\REAL\\T.ZIP", "OLD.TXT"}, bbs).exitCode);
  // The target is relative, so it has to be resolved from the folder the link is in. Taken from
  // pkzip's working directory it would lead nowhere.
  std::filesystem::create_symlink("REAL/T.ZIP", board.b + "/LINK.ZIP");
  writeFile(bbs + "/NEW.TXT", "new");
  RunResult r = pkzip(board, {"-u", "-b", "B:\\LINK.ZIP", "NEW.TXT"}, bbs);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(std::filesystem::is_symlink(board.b + "/LINK.ZIP"));
  EXPECT_EQ((Names{"NEW.TXT", "OLD.TXT"}), zipNames(board.b + "/REAL/T.ZIP")) << r.output;
  EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b + "/REAL"));
}

TEST(PkzipTrust, AFileSizeLimitEndsTheRunAsAFullDiskDoes) {
  // Past `ulimit -f` the kernel sends SIGXFSZ, which by default kills: the
  // run must end with its own code, its temporary file gone, the archive
  // as it was. The limit is met by the new file's deflating, or by the
  // copy of the kept entries that goes on alongside it on a thread.
  struct Case {
    const char* what;
    std::size_t keptSize, newSize;
  };
  // The limit counts blocks of 512 or 1024 bytes depending on the shell, so 4096 of them are 2 or
  // 4 MiB. The sizes pass it either way: 4 << 20 random bytes plus the headers exceed 4 MiB, and
  // so do the 6 MiB of kept data.
  const Case cases[] = {
      {"while a new file is deflated", 5, 4 << 20},
      {"while kept entries are copied alongside", 6 << 20, 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    std::string bbs = board.c + "/BBS";
    writeFile(bbs + "/KEPT.DAT", boardBytes(c.keptSize, 1, 8));
    std::string zip = board.b + "/T.ZIP";
    // The first archive is made without the limit, since its 6 MiB in the second case would not
    // fit under it.
    ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP", "KEPT.DAT"}, bbs).exitCode);
    std::string before = readFile(zip);
    writeFile(bbs + "/BIG.DAT", boardBytes(c.newSize, 1, 9));
    int status = 0;
    // ulimit is set in the shell that starts pkzip, so it ends with that shell and the test
    // process can still write its own large files.
    std::string out = shellOutput("cd " + shellQuote(bbs) + " && ulimit -f 4096 && KESTREL_THREADS=4 KESTREL_DRIVES=" +
                                      shellQuote(board.drives) + " " + shellQuote(binPath("pkzip")) +
                                      " -u -b 'B:\\T.ZIP' BIG.DAT",
                                  &status);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << out;
    EXPECT_EQ(14, WEXITSTATUS(status)) << out;
    EXPECT_TRUE(readFile(zip) == before);
    EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b));
  }
}

TEST(PkzipTrust, AFileThatChangesWhileItIsReadKeepsItsOldEntryAndTheRestGoesIn) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/CALLERS.LOG", "yesterday's callers\r\n");
  // An old time for the first version, so that the log written below counts as newer and the run
  // does try to replace its entry.
  setMtime(bbs + "/CALLERS.LOG", 1700000000);
  writeFile(bbs + "/USERS.DAT", "users");
  std::string zip = board.b + "/T.ZIP";
  ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs).exitCode);

  // The log is large and still being written when the archiver reads it;
  // a second log, new, grows the same way.
  std::string big = boardBytes(48 << 20, 1, 9);
  writeFile(bbs + "/CALLERS.LOG", big);
  writeFile(bbs + "/UPLOAD.TMP", big);
  writeFile(bbs + "/NEWS.TXT", "news");
  bool grown = false;
  RunOptions o = pkzipOptions(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  o.whileRunning = [&](const RunningProgram&) {
    // The second name in the folder is the temporary archive, the sign that the run is past its
    // start. The flag keeps the append to one time, as the callback is called again and again
    // while pkzip runs.
    if (grown || folderNames(board.b).size() < 2) return;
    for (const char* name : {"/CALLERS.LOG", "/UPLOAD.TMP"}) {
      FILE* f = std::fopen((bbs + name).c_str(), "ab");
      std::fputs("a caller more\r\n", f);
      std::fclose(f);
    }
    grown = true;
  };
  RunResult r = runProgram(o);
  ASSERT_TRUE(grown);
  EXPECT_EQ(18, r.exitCode) << r.output;
  EXPECT_TRUE(contains(r.output, "CALLERS.LOG changed while it was read")) << r.output;
  EXPECT_TRUE(contains(r.output, "UPLOAD.TMP changed while it was read")) << r.output;
  // A file that changed underfoot is the source's affair. The report must not make the operator
  // believe that the archive is broken.
  EXPECT_FALSE(contains(r.output, "damaged")) << r.output;
  // CALLERS.LOG stays because it had an entry to fall back on. UPLOAD.TMP was new and has none, so
  // it is missing until the next run.
  EXPECT_EQ((Names{"CALLERS.LOG", "NEWS.TXT", "USERS.DAT"}), zipNames(zip)) << r.output;
  EXPECT_EQ(hexOf("yesterday's callers\r\n"), pythonEntries(zip)["CALLERS.LOG"].bytes);
  EXPECT_TRUE(contains(r.output, "Adding: NEWS.TXT")) << r.output;
  EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b));
  expectReadersAgree(zip, 3);

  // Once it stands still it goes in.
  RunResult next = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  EXPECT_EQ(0, next.exitCode) << next.output;
  EXPECT_EQ((Names{"CALLERS.LOG", "NEWS.TXT", "UPLOAD.TMP", "USERS.DAT"}), zipNames(zip));
}

TEST(PkzipTrust, TheNewArchiveIsOnTheDiskBeforeItsRenameAndTheDirectoryAfter) {
  std::string strace = shellOutput("command -v strace");
  if (!strace.empty() && strace.back() == '\n') strace.pop_back();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  for (bool archiveExists : {false, true}) {
    Board board;
    std::string bbs = board.c + "/BBS";
    writeFile(bbs + "/FIRST.TXT", "first");
    if (archiveExists) {
      ASSERT_EQ(0, pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs).exitCode);
    }
    writeFile(bbs + "/SECOND.TXT", std::string(10000, 's'));
    std::string trace = board.dir.path("trace");
    RunOptions o = pkzipOptions(board, {"-f", "-y", "-o", trace, "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
                                        binPath("pkzip"), "-u", "-b", "B:\\T.ZIP"}, bbs);
    o.program = strace;
    // The leak checker of a sanitized build cannot run under a tracer.
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    RunResult r = runProgram(o);
    ASSERT_EQ(0, r.exitCode) << r.output << r.errors;
    std::vector<std::string> lines;
    std::string text = readFile(trace);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    std::string zip = board.b + "/T.ZIP";
    std::size_t renameLine = lines.size();
    std::string temp;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // By whole paths, or by names in the directory's handle (renameat).
      const std::string& l = lines[i];
      bool isByHandle = contains(l, "<" + board.b + ">, \"T.ZIP\"");
      if ((contains(l, "rename(") || contains(l, "renameat")) && (contains(l, "\"" + zip + "\"") || isByHandle) &&
          contains(l, "= 0")) {
        std::size_t q = l.find('"');
        temp = (isByHandle ? board.b + "/" : "") + l.substr(q + 1, l.find('"', q + 1) - q - 1);
        renameLine = i;
        break;
      }
    }
    ASSERT_LT(renameLine, lines.size()) << text;
    EXPECT_TRUE(contains(lines[renameLine], archiveExists ? "rename" : "RENAME_NOREPLACE")) << lines[renameLine];
    bool syncedBefore = false, syncedDirectoryAfter = false;
    for (std::size_t i = 0; i < renameLine; ++i)
      if ((contains(lines[i], "fsync(") || contains(lines[i], "fdatasync(")) && contains(lines[i], "<" + temp + ">") &&
          contains(lines[i], "= 0"))
        syncedBefore = true;
    for (std::size_t i = renameLine + 1; i < lines.size(); ++i)
      if (contains(lines[i], "fsync(") && contains(lines[i], "<" + board.b + ">") && contains(lines[i], "= 0"))
        syncedDirectoryAfter = true;
    EXPECT_TRUE(syncedBefore) << text;
    EXPECT_TRUE(syncedDirectoryAfter) << text;
    expectReadersAgree(zip, 2);
  }
}

TEST(PkzipTrust, AReplacedArchiveKeepsItsOwnerGroupAndModeAndANewOneFollowsTheUmask) {
  Board board;
  std::string bbs = board.c + "/BBS";
  writeFile(bbs + "/FIRST.TXT", "first");
  std::string zip = board.b + "/T.ZIP";
  RunResult first = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  ASSERT_EQ(0, first.exitCode) << first.output;
  // umask has no way to read the mask without setting it, so it is set to 0 and put back at once.
  // With a mask of 022 the new archive must have 0666 & ~022 = 0644.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(0, stat(zip.c_str(), &st));
  EXPECT_EQ(0666 & ~mask, st.st_mode & 07777);

  chmod(zip.c_str(), 0640);
  // Giving a file to another owner takes root. As an ordinary user the test still checks the mode,
  // and for owner and group that they are the same as before.
  bool isRoot = geteuid() == 0;
  uid_t owner = isRoot ? 65534 : st.st_uid;
  gid_t group = isRoot ? 65534 : st.st_gid;
  if (isRoot) {
    ASSERT_EQ(0, chown(zip.c_str(), owner, group));
  }
  writeFile(bbs + "/SECOND.TXT", "second");
  RunResult second = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  ASSERT_EQ(0, second.exitCode) << second.output;
  ASSERT_EQ(0, stat(zip.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(owner, st.st_uid);
  EXPECT_EQ(group, st.st_gid);
  EXPECT_EQ((Names{"FIRST.TXT", "SECOND.TXT"}), zipNames(zip));
}

namespace {

// The folder field as it should stand among an entry's extra fields: ID
// 0x444B, its length, the folder's DOS path.
std::string folderField(const std::string& folder) {
  // Both numbers stand low byte first, so the ID 0x444B is written 4B 44. For "C:\\UTILS", 8
  // characters long, the field is 4b44, 0800 and then the path in hex.
  std::string field = "\x4B\x44";
  field += char(folder.size() & 0xFF);
  field += char(folder.size() >> 8);
  return hexOf(field + folder);
}

// The files unzip restores from the archive, by path, with their bytes.
std::map<std::string, std::string> restoredFiles(const std::string& zipPath) {
  // A failing unzip gives an empty map, which no expected map here equals. unzip also ends nonzero
  // on a mere warning, so an archive it complains about does not pass either.
  TempDir out;
  std::map<std::string, std::string> files;
  if (std::system(("cd " + shellQuote(out.root) + " && unzip -q " + shellQuote(zipPath)).c_str()) != 0) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out.root))
    if (e.is_regular_file())
      files[std::filesystem::relative(e.path(), out.root).string()] = readFile(e.path().string());
  return files;
}

}  // namespace

namespace {

std::string le16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// The extended timestamp as Info-ZIP writes and reads it, the same in both
// headers: flags saying only the modification time is there, then that
// time in UTC seconds.
std::string timeField(std::uint32_t mtime) { return le16(0x5455) + le16(5) + "\x01" + le32(mtime); }
// The Unix owner and group, version 1, each number in four bytes.
std::string ownerField(std::uint32_t uid, std::uint32_t gid) {
  return le16(0x7875) + le16(11) + "\x01\x04" + le32(uid) + "\x04" + le32(gid);
}

// One extra field of the entry at `index` as libzip reads it from the local
// (`where` "l") or the central ("c") header: its bytes, hex; "" when it is
// not there or libzip refuses the archive.
std::string libzipExtra(const std::string& zipPath, std::size_t index, unsigned id, const char* where) {
  std::string out = shellOutput("ziptool -c -r " + shellQuote(zipPath) + " get_extra_by_id " + std::to_string(index) +
                                " " + std::to_string(id) + " 0 " + where + " 2>/dev/null");
  std::size_t data = out.find("data 0x");
  if (data == std::string::npos) return "";
  std::size_t end = out.find_first_not_of("0123456789abcdef", data + 7);
  return out.substr(data + 7, end == std::string::npos ? std::string::npos : end - data - 7);
}

// The modification time 7-Zip lists for each entry, by name, in UTC.
std::map<std::string, std::string> sevenZipTimes(const std::string& zipPath) {
  std::map<std::string, std::string> times;
  std::string out = shellOutput("TZ=UTC 7z l -slt " + shellQuote(zipPath));
  std::string path;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
    if (line.rfind("Modified = ", 0) == 0) times[path] = line.substr(11);
  }
  return times;
}

// A time in UTC in the form `format` gives it (strftime's).
std::string utcText(long long seconds, const char* format = "%Y-%m-%d %H:%M:%S") {
  time_t t = time_t(seconds);
  struct tm tm;
  char text[40];
  gmtime_r(&t, &tm);
  strftime(text, sizeof text, format, &tm);
  return text;
}

}  // namespace

// The DOS time field holds local time in two-second steps from 1980 on: a
// file restored from it alone comes back a second early, or in 1980. Entries
// also carry the time in UTC seconds and the file's owner and group, which
// unzip, zipinfo, libzip and 7-Zip read.
TEST(PkzipTrust, NewEntriesCarryTheExactTimeAndOwnerThatReadersRestore) {
  Board board;
  std::string bbs = board.c + "/BBS";
  // Not UTC, and not a whole hour off it: the field is UTC, the DOS time local.
  const char* zone = "TZ=IST-5:30";
  const long long istOffset = 5 * 3600 + 30 * 60;
  struct Case {
    const char* name;
    long long mtime;
    bool hasTimeField;
    long long restored;  // what unzip gives the file back
  };
  const Case cases[] = {
      {"ODD.TXT", 1700000001, true, 1700000001},  // odd seconds
      {"OLD.TXT", 170812801, true, 170812801},    // 1975, before DOS time starts
      // Where readers part on the four bytes (signed or not) only the DOS
      // time stands: 2040 to the even second, before 1970 as 1980-01-01
      // 00:00 local.
      {"LATE.TXT", 2208988801, false, 2208988800},
      {"ANCIENT.TXT", -31536000, false, 315532800 - istOffset},
  };
  for (const Case& c : cases) {
    writeFile(bbs + "/" + c.name, std::string("dated ") + c.name);
    setMtime(bbs + "/" + c.name, c.mtime);
  }
  std::string zip = board.b + "/T.ZIP";
  RunOptions o = pkzipOptions(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  o.env = {zone};
  RunResult r = runProgram(o);
  ASSERT_EQ(0, r.exitCode) << r.output;
  expectReadersAgree(zip, std::size(cases));

  TempDir restored;
  ASSERT_EQ(0, std::system(("cd " + shellQuote(restored.root) + " && " + zone + " unzip -q " + shellQuote(zip)).c_str()));
  std::map<std::string, PyEntry> entries = pythonEntries(zip);
  std::string zipinfo = shellOutput("TZ=UTC zipinfo -v " + shellQuote(zip));
  std::map<std::string, std::string> sevenZip = sevenZipTimes(zip);
  std::vector<std::string> order = zipEntryOrder(zip);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat original, back;
    ASSERT_EQ(0, stat((bbs + "/" + c.name).c_str(), &original));
    ASSERT_EQ(0, stat((restored.root + "/" + c.name).c_str(), &back));
    EXPECT_EQ(c.restored, (long long)back.st_mtime);
    // After the folder field, in its place and as it was.
    std::string fields = (c.hasTimeField ? timeField(std::uint32_t(c.mtime)) : "") +
                         ownerField(original.st_uid, original.st_gid);
    EXPECT_EQ(folderField("C:\\BBS") + hexOf(fields), entries[c.name].extra);
    std::size_t index = std::size_t(std::find(order.begin(), order.end(), c.name) - order.begin());
    for (const char* where : {"l", "c"}) {
      EXPECT_EQ(c.hasTimeField ? hexOf(timeField(std::uint32_t(c.mtime)).substr(4)) : "",
                libzipExtra(zip, index, 0x5455, where)) << where;
      EXPECT_EQ(hexOf(ownerField(original.st_uid, original.st_gid).substr(4)), libzipExtra(zip, index, 0x7875, where))
          << where;
    }
    if (c.hasTimeField) {
      EXPECT_EQ(utcText(c.mtime), sevenZip[c.name]);
      EXPECT_TRUE(contains(zipinfo, "file last modified on (UT extra field modtime): " +
                                        utcText(c.mtime, "%Y %b %-d %H:%M:%S UTC")))
          << zipinfo;
    }
  }
  EXPECT_TRUE(contains(zipinfo, "Unix UID/GID")) << zipinfo;
}

// Restoring as root gives each file the owner and group it had, whatever
// their numbers: the board's users and groups are often its own.
TEST(PkzipTrust, UnzipAsRootGivesFilesTheirOwnerAndGroupBack) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a restored file another user's owner";
  Board board;
  std::string bbs = board.c + "/BBS";
  struct Case {
    const char* name;
    std::uint32_t uid, gid;
  };
  const Case cases[] = {
      {"SYSOP.DAT", 4321, 8765},
      {"ROOT.DAT", 0, 0},
      {"HIGH.DAT", 4000000000u, 3000000000u},  // past a signed 32-bit number
  };
  for (const Case& c : cases) {
    writeFile(bbs + "/" + c.name, c.name);
    ASSERT_EQ(0, chown((bbs + "/" + c.name).c_str(), c.uid, c.gid)) << c.name;
  }
  std::string zip = board.b + "/T.ZIP";
  RunResult r = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, bbs);
  ASSERT_EQ(0, r.exitCode) << r.output;
  TempDir restored;
  ASSERT_EQ(0, std::system(("cd " + shellQuote(restored.root) + " && unzip -X -q " + shellQuote(zip)).c_str()));
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(0, stat((restored.root + "/" + c.name).c_str(), &st)) << c.name;
    EXPECT_EQ(c.uid, st.st_uid) << c.name;
    EXPECT_EQ(c.gid, st.st_gid) << c.name;
  }
}

TEST(PkzipTrust, FilesOfOneNameFromTwoFoldersBothStayAndBothStayCurrent) {
  Board board;
  std::string utils = board.c + "/UTILS", doors = board.c + "/BBS/DOORS";
  // The two names differ in case alone. DOS knows no such difference, so they count as one name
  // and the second file cannot go in under its plain name.
  writeFile(utils + "/readme.txt", "about the utilities");
  writeFile(doors + "/README.TXT", "about the doors");
  std::string zip = board.b + "/U.ZIP";
  // As the runner's user entries do: one run per entry, the same archive.
  RunResult first = pkzip(board, {"-u", "-b", "B:\\U.ZIP", "C:\\UTILS\\*.*"}, board.c);
  ASSERT_EQ(0, first.exitCode) << first.output;
  RunResult second = pkzip(board, {"-u", "-b", "B:\\U.ZIP", "C:\\BBS\\DOORS"}, board.c);
  ASSERT_EQ(0, second.exitCode) << second.output;
  EXPECT_TRUE(contains(second.output, "README.TXT from C:\\BBS\\DOORS goes in as BBS/DOORS/README.TXT"))
      << second.output;
  std::map<std::string, std::string> expected = {{"readme.txt", "about the utilities"},
                                                 {"BBS/DOORS/README.TXT", "about the doors"}};
  EXPECT_EQ(expected, restoredFiles(zip));
  std::map<std::string, PyEntry> entries = pythonEntries(zip);
  // The folder is kept in the entry that has the plain name too. That record is what later runs
  // match a file against, since the name readme.txt does not say where the file came from.
  EXPECT_TRUE(contains(entries["readme.txt"].extra, folderField("C:\\UTILS"))) << entries["readme.txt"].extra;
  EXPECT_TRUE(contains(entries["BBS/DOORS/README.TXT"].extra, folderField("C:\\BBS\\DOORS")));
  expectReadersAgree(zip, 2);

  // Each later run finds its own file's entry: nothing is added again, and
  // a newer file replaces only its own entry.
  std::string bytes = readFile(zip);
  for (const char* entry : {"C:\\UTILS\\*.*", "C:\\BBS\\DOORS"}) {
    RunResult again = pkzip(board, {"-u", "-b", "B:\\U.ZIP", entry}, board.c);
    EXPECT_EQ(0, again.exitCode) << again.output;
    EXPECT_TRUE(contains(again.output, "Nothing to do")) << again.output;
  }
  EXPECT_EQ(bytes, readFile(zip));
  writeFile(doors + "/README.TXT", "the doors, revised");
  // The doors' file is revised first and the utilities' after it. If a run matched by name alone,
  // one of the two texts would end up in the other's entry, and the final comparison would show
  // it.
  setMtime(doors + "/README.TXT", 2000000000);
  RunResult revised = pkzip(board, {"-u", "-b", "B:\\U.ZIP", "C:\\BBS\\DOORS"}, board.c);
  EXPECT_EQ(0, revised.exitCode) << revised.output;
  writeFile(utils + "/readme.txt", "the utilities, revised");
  setMtime(utils + "/readme.txt", 2000000000);
  RunResult revisedToo = pkzip(board, {"-u", "-b", "B:\\U.ZIP", "C:\\UTILS\\*.*"}, board.c);
  EXPECT_EQ(0, revisedToo.exitCode) << revisedToo.output;
  expected = {{"readme.txt", "the utilities, revised"}, {"BBS/DOORS/README.TXT", "the doors, revised"}};
  EXPECT_EQ(expected, restoredFiles(zip));
}

TEST(PkzipTrust, InOneRunTheFirstOperandGetsThePlainName) {
  Board board;
  writeFile(board.c + "/B/ORB.CFG", "from B");
  writeFile(board.c + "/A/ORB.CFG", "from A");
  writeFile(board.c + "/A/orb.cfg", "from A, in lower case");
  RunResult r = pkzip(board, {"-u", "-b", "B:\\T.ZIP", "C:\\B\\*.CFG", "C:\\A"}, board.c);
  // The other is a board file the archive does not hold: never a quiet 0.
  EXPECT_EQ(18, r.exitCode) << r.output;
  std::map<std::string, std::string> files = restoredFiles(board.b + "/T.ZIP");
  EXPECT_EQ(2u, files.size()) << r.output;
  EXPECT_EQ("from B", files["ORB.CFG"]);
  // One folder cannot hold two files of one DOS name: the second is left out.
  EXPECT_TRUE(files["A/ORB.CFG"] == "from A" || files["A/orb.cfg"] == "from A, in lower case") << r.output;
  EXPECT_TRUE(contains(r.output, "left out: an entry of that name is already chosen")) << r.output;
}

TEST(PkzipTrust, AnEntryWrittenWithoutAFolderBelongsToTheFirstFolderThatMeetsIt) {
  Board board;
  writeFile(board.c + "/OLD/FILE_ID.DIZ", "old");
  setMtime(board.c + "/OLD/FILE_ID.DIZ", 1700000000);
  std::string zip = board.b + "/T.ZIP";
  // -X keeps zip from writing extra fields, and zip knows nothing of the folder field in any case.
  // The entry thus gives no hint of where its file came from.
  ASSERT_EQ(0, std::system(("cd " + shellQuote(board.c + "/OLD") + " && zip -qX " + shellQuote(zip) + " FILE_ID.DIZ").c_str()));
  writeFile(board.c + "/NEW/FILE_ID.DIZ", "new");
  setMtime(board.c + "/NEW/FILE_ID.DIZ", 1800000000);
  writeFile(board.c + "/OTHER/FILE_ID.DIZ", "other");
  RunResult first = pkzip(board, {"-u", "-b", "B:\\T.ZIP", "C:\\NEW\\FILE_ID.DIZ"}, board.c);
  EXPECT_EQ(0, first.exitCode) << first.output;
  // By now the entry belongs to C:\\NEW, which took it over and replaced "old" with "new". The
  // file from C:\\OTHER therefore goes in under a name with its folder.
  RunResult second = pkzip(board, {"-u", "-b", "B:\\T.ZIP", "C:\\OTHER\\FILE_ID.DIZ"}, board.c);
  EXPECT_EQ(0, second.exitCode) << second.output;
  std::map<std::string, std::string> expected = {{"FILE_ID.DIZ", "new"}, {"OTHER/FILE_ID.DIZ", "other"}};
  EXPECT_EQ(expected, restoredFiles(zip));
  expectReadersAgree(zip, 2);
}

TEST(PkzipTrust, TheRunnersUserEntriesOfOneFileNameRestoreBoth) {
  Board board;
  writeFile(board.c + "/UTILS/README.TXT", "utilities");
  std::string d = board.dir.path("d");
  writeFile(d + "/DOORS/README.TXT", "doors");
  std::string config;
  for (const char* line : {"B:", "----", "----", "----", "----", "ALL", "Y", "KESTR541.LOG", "Y", "Y", "BBSUTILS.ZIP",
                           "C:\\UTILS\\*.*", "D:\\DOORS", ""})
    config += std::string(line) + "\r\n";
  writeFile(board.c + "/BBS/Kestrel.Cfg", config);
  RunOptions o;
  o.program = "kestrel";
  o.workDir = board.c + "/BBS";
  // A second drive, so that the two entries differ in drive as well as folder. The name in the
  // archive leaves the drive out: D:\\DOORS gives DOORS/README.TXT.
  o.drives = board.drives + ";D=" + d;
  o.timeoutSeconds = 120;
  RunResult r = runProgram(o);
  ASSERT_EQ(0, r.exitCode) << r.output;
  std::map<std::string, std::string> expected = {{"README.TXT", "utilities"}, {"DOORS/README.TXT", "doors"}};
  EXPECT_EQ(expected, restoredFiles(board.b + "/BBSUTILS.ZIP"));
  expectReadersAgree(board.b + "/BBSUTILS.ZIP", 2);
}

TEST(PkzipTrust, TheReadmeAndTheHelpNameTheSameExitCodes) {
  std::vector<int> inReadme, inHelp;
  std::string readme = readFile(sourcePath("README.md"));
  std::size_t table = readme.find("| pkzip exit code |");
  ASSERT_NE(std::string::npos, table);
  // Starts at the newline that ends the heading and goes from row to row while the next line
  // begins with a bar. The row of dashes is passed over because no digit follows its bar.
  for (std::size_t at = readme.find('\n', table); at != std::string::npos && readme.compare(at, 2, "\n|") == 0;
       at = readme.find('\n', at + 1))
    if (readme.compare(at, 3, "\n| ") == 0 && std::isdigit((unsigned char)readme[at + 3]))
      inReadme.push_back(std::atoi(readme.c_str() + at + 3));
  RunOptions o;
  o.program = "pkzip";
  o.args = {"--help"};
  o.withComspec = false;
  std::string help = runProgram(o).output;
  std::size_t codes = help.find("Exit codes:");
  ASSERT_NE(std::string::npos, codes);
  std::string text = help.substr(codes);
  // A code that the help text wraps onto a new line then follows "; " like the rest, and the
  // search below needs to know just one form.
  for (char& c : text)
    if (c == '\n') c = ' ';
  // A number counts as an exit code when ": " or "; " stands right before its first digit. The
  // later digits of 255 follow a digit, so they are not taken again, and numbers within a
  // description are passed over.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (std::isdigit((unsigned char)text[i]) && i >= 2 && (text.compare(i - 2, 2, ": ") == 0 || text.compare(i - 2, 2, "; ") == 0))
      inHelp.push_back(std::atoi(text.c_str() + i));
  EXPECT_EQ((std::vector<int>{0, 3, 13, 14, 15, 16, 18, 255}), inReadme);
  EXPECT_EQ(inReadme, inHelp) << help;
}

TEST(PkzipTrust, AnArchiveWhoseDirectoryAndHeadersDisagreeIsLeftAsItIsWith3) {
  // One small archive per kind of damage; each run has a new file to add, so
  // that an archive carried forward would be rewritten.
  const char* damaged[] = {"bad-count-overstated", "bad-count-understated", "bad-descriptor",
                           "bad-directory-offset-past-end", "bad-directory-size", "bad-garbage",
                           "bad-local-name", "bad-local-offset-past-end", "bad-local-size",
                           "bad-overlapping-entries", "bad-truncated", "bad-zip64-count",
                           "bad-empty-name", "bad-central-extra-past-field", "bad-local-extra-short",
                           "bad-stored-sizes"};
  for (const char* kind : damaged) {
    SCOPED_TRACE(kind);
    Board board;
    std::string bytes = readFile(sourcePath(std::string("tests/fixtures/zip/") + kind + ".zip"));
    ASSERT_FALSE(bytes.empty());
    std::string zip = board.b + "/T.ZIP";
    writeFile(zip, bytes);
    writeFile(board.c + "/BBS/NEW.TXT", "new");
    RunResult update = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, board.c + "/BBS");
    EXPECT_EQ(3, update.exitCode) << update.output;
    EXPECT_TRUE(contains(update.output, "B:\\T.ZIP is damaged: ")) << update.output;
    EXPECT_FALSE(contains(update.output, "complete")) << update.output;
    RunResult view = pkzip(board, {"-v", "B:\\T.ZIP"}, board.c + "/BBS");
    EXPECT_EQ(3, view.exitCode) << view.output;
    EXPECT_TRUE(contains(view.output, "is damaged: ")) << view.output;
    EXPECT_EQ(bytes, readFile(zip));
    EXPECT_EQ((Names{"T.ZIP"}), folderNames(board.b));
  }
}

TEST(PkzipTrust, ArchivesOfOtherWritersAreCarriedForwardWhole) {
  // Data descriptors, ZIP64 fields, comments, streamed and 7-Zip archives.
  const char* good[] = {"good-7z", "good-comment-signature", "good-empty", "good-infozip-stdin",
                        "good-infozip-streamed", "good-infozip", "good-python-streamed", "good-python-zip64",
                        "good-python", "good-zip64-end", "good-zip64-disks"};
  auto unzipNames = [](const std::string& zipPath) {
    Names names = zipMembers(zipPath);
    // What zipinfo says of an archive without entries.
    names.erase(std::remove(names.begin(), names.end(), "Empty zipfile."), names.end());
    return names;
  };
  for (const char* kind : good) {
    SCOPED_TRACE(kind);
    Board board;
    std::string zip = board.b + "/T.ZIP";
    writeFile(zip, readFile(sourcePath(std::string("tests/fixtures/zip/") + kind + ".zip")));
    // Python's zipfile takes "PK\5\6" in an archive comment for the end
    // record: it reads that fixture neither before nor after.
    bool isReadByPython = std::system(("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1])' " +
                                       shellQuote(zip) + " 2>/dev/null").c_str()) == 0;
    Names before = unzipNames(zip);
    std::map<std::string, std::string> bytesBefore;
    for (const std::string& name : before)
      bytesBefore[name] = zipEntryBytes(zip, name);
    writeFile(board.c + "/BBS/NEW.TXT", "new");
    RunResult view = pkzip(board, {"-v", "B:\\T.ZIP"}, board.c + "/BBS");
    EXPECT_EQ(0, view.exitCode) << view.output;
    RunResult update = pkzip(board, {"-u", "-b", "B:\\T.ZIP"}, board.c + "/BBS");
    EXPECT_EQ(0, update.exitCode) << update.output;
    Names after = before;
    after.push_back("NEW.TXT");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, unzipNames(zip));
    for (const auto& [name, bytes] : bytesBefore)
      EXPECT_EQ(bytes, zipEntryBytes(zip, name)) << name;
    EXPECT_EQ("new", zipEntryBytes(zip, "NEW.TXT"));
    EXPECT_TRUE(zipTestsClean(zip));
    EXPECT_TRUE(passes7zTest(zip));
    if (isReadByPython) {
      EXPECT_EQ(after.size(), pythonEntries(zip).size());
    }
  }
}
