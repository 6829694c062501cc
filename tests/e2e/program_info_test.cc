// "--help" and "--version": answered before any program starts its console,
// drives or files. doscmd and pkzip take them only as that exact first
// argument, and every other command line of theirs means what it always
// meant; kestrel and kestrel-config read options as Linux programs do, and
// refuse one they do not know. Also: what an installation puts where.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner_board.h"

namespace {

const char* const programs[] = {"kestrel", "kestrel-config", "doscmd", "pkzip"};

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A run in a folder whose drives do not exist: a program that started its
// file layer would end with exit code 3 (no drive holds the folder), one
// that read a configuration or asked a question would show a screen.
RunResult runBeforeAnythingStarts(const TempDir& tmp, const std::string& program,
                                  const std::vector<std::string>& args) {
  writeFile(tmp.path("Kestrel.Cfg"), "B:\r\nC:\\BBS\r\n");
  RunOptions o;
  o.program = program;
  o.args = args;
  o.workDir = tmp.path();
  o.drives = "C=" + tmp.path("nowhere") + ";B=" + tmp.path("nowhere");
  o.input = "\r\n\r\n";
  return runProgram(o);
}

// Every host path below `root`, relative to it, sorted ("bin/", "bin/kestrel").
void listTree(const std::string& root, const std::string& rel, std::vector<std::string>& into) {
  for (const std::string& name : dirNames(root + "/" + rel)) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (stat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      into.push_back(path + "/");
      listTree(root, path, into);
    } else {
      into.push_back(path);
    }
  }
}

// The cmake that configured this build, from the build's own cache.
std::string buildDir() { return std::string(KESTREL_BIN_DIR) + "/.."; }
std::string cmakeOfThisBuild() {
  std::string cache = readFile(buildDir() + "/CMakeCache.txt");
  const std::string key = "CMAKE_COMMAND:INTERNAL=";
  std::size_t at = cache.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return cache.substr(at, cache.find('\n', at) - at);
}

}  // namespace

TEST(ProgramInfo, VersionIsNameAndProductVersionAndNothingElseRuns) {
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    TempDir tmp;
    // Anything after the first argument changes nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "/C", "ECHO x"}}) {
      RunResult r = runBeforeAnythingStarts(tmp, program, args);
      EXPECT_EQ(0, r.exitCode);
      EXPECT_EQ(std::string(program) + " 5.43\n", r.output);
      EXPECT_EQ("", r.errors);
      EXPECT_EQ("", r.dump);
      EXPECT_EQ("", r.transcript);
    }
    EXPECT_EQ((std::vector<std::string>{"Kestrel.Cfg"}), dirNames(tmp.path()));
  }
}

TEST(ProgramInfo, HelpIsShortPlainUsageWithTheEnvironmentItReads) {
  struct HelpCase {
    const char* program;
    std::vector<std::string> mentions;
  };
  const HelpCase cases[] = {
      {"kestrel", {"KESTREL_DRIVES", "COMSPEC", "PATH", "KESTREL_FAST", "KESTREL_SCREEN_DUMP",
                   "KESTREL_TRANSCRIPT", "NO_COLOR", "Kestrel.Cfg", "Exit codes", "255"}},
      {"kestrel-config", {"KESTREL_DRIVES", "NO_COLOR", "Kestrel.Cfg"}},
      {"doscmd", {"KESTREL_DRIVES", "/C", "PATH"}},
      {"pkzip", {"KESTREL_DRIVES", "-u", "-v", "16"}},
  };
  for (const HelpCase& k : cases) {
    SCOPED_TRACE(k.program);
    TempDir tmp;
    RunResult r = runBeforeAnythingStarts(tmp, k.program, {"--help"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.errors);
    EXPECT_EQ("", r.dump);
    EXPECT_EQ((std::vector<std::string>{"Kestrel.Cfg"}), dirNames(tmp.path()));
    EXPECT_EQ(0u, r.output.rfind("Usage: " + std::string(k.program), 0)) << r.output;
    ASSERT_FALSE(r.output.empty());
    EXPECT_EQ('\n', r.output.back());
    std::vector<std::string> lines = textLines(r.output);
    EXPECT_LE(lines.size(), 25u);
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 80u) << line;
      EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) { return ch >= ' ' && ch <= '~'; }))
          << line;
    }
    for (const std::string& word : k.mentions)
      EXPECT_NE(std::string::npos, r.output.find(word)) << word;
  }
}

TEST(ProgramInfo, UnwritableOutputGivesExitCode1) {
  for (const char* program : programs) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      RunOptions o;
      o.program = "/bin/sh";
      o.args = {"-c", "\"$0\" \"$1\" >/dev/full", binPath(program), option};
      RunResult r = runProgram(o);
      EXPECT_EQ(1, r.exitCode);
      EXPECT_EQ(std::string(program) + ": cannot write to standard output\n", r.errors);
    }
  }
}

// An argument that begins with "-" is an option wherever it stands before a
// "--": a mistyped one, or one of another program, must not start a whole
// backup with the option taken for the board data directory. Nothing is
// started then: no screen, no drives, no lock, no log.
TEST(ProgramInfo, UnknownOptionsAreRefusedWithCode3AndNothingRuns) {
  struct OptionCase {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    const char* errors;  // standard error, exactly
    const char* output;  // standard output begins with it
  };
  const OptionCase cases[] = {
      {"kestrel", {"--verfy"}, 3, "kestrel: unknown option --verfy (see kestrel --help)\n", ""},
      {"kestrel", {"--HELP"}, 3, "kestrel: unknown option --HELP (see kestrel --help)\n", ""},
      {"kestrel", {"--help=x"}, 3, "kestrel: unknown option --help=x (see kestrel --help)\n", ""},
      {"kestrel", {"-version"}, 3, "kestrel: unknown option -version (see kestrel --help)\n", ""},
      {"kestrel", {"--chek", "C:\\BBS\\GFILES"}, 3, "kestrel: unknown option --chek (see kestrel --help)\n", ""},
      {"kestrel", {"--check", "-x"}, 3, "kestrel: unknown option -x (see kestrel --help)\n", ""},
      // After the data directory too: DOS ignored the rest of the line, and
      // the run it asked for was not the one meant.
      {"kestrel", {"C:\\BBS\\GFILES", "--verbose"}, 3, "kestrel: unknown option --verbose (see kestrel --help)\n", ""},
      {"kestrel", {"-x", "--help"}, 3, "kestrel: unknown option -x (see kestrel --help)\n", ""},
      // The option is the caller's bytes: shown, not sent to the terminal.
      {"kestrel", {"-\x1b[2J\n"}, 3, "kestrel: unknown option -^[[2J^J (see kestrel --help)\n", ""},
      {"kestrel", {"-h"}, 0, "", "Usage: kestrel "},
      {"kestrel", {"C:\\BBS\\GFILES", "-h"}, 0, "", "Usage: kestrel "},
      {"kestrel", {"--check", "--help"}, 0, "", "Usage: kestrel "},
      {"kestrel", {"--check", "--version"}, 0, "", "kestrel 5.43\n"},
      {"kestrel-config", {"--verfy"}, 3,
       "kestrel-config: unknown option --verfy (see kestrel-config --help)\n", ""},
      {"kestrel-config", {"--check"}, 3,
       "kestrel-config: unknown option --check (see kestrel-config --help)\n", ""},
      {"kestrel-config", {"WORD", "-x"}, 3, "kestrel-config: unknown option -x (see kestrel-config --help)\n", ""},
      {"kestrel-config", {"-h"}, 0, "", "Usage: kestrel-config"},
  };
  for (const OptionCase& k : cases) {
    std::string trace = k.program;
    for (const std::string& a : k.args)
      for (char ch : " " + a) trace += std::uint8_t(ch) < ' ' ? '?' : ch;
    SCOPED_TRACE(trace);
    Board board;
    board.addAreas();  // a run would go through, ending 0
    board.writeConfig();
    std::vector<std::string> startNames = dirNames(board.startDir);  // *.BAK files a run erases
    RunOptions o = board.options();
    o.program = k.program;
    o.args = k.args;
    o.input = "\r\n\r\n";
    RunResult r = runProgram(o);
    EXPECT_EQ(k.exitCode, r.exitCode) << r.output << r.errors;
    EXPECT_EQ(k.errors, r.errors);
    EXPECT_EQ(0u, r.output.rfind(k.output, 0)) << r.output;
    if (k.exitCode != 0) {
      EXPECT_EQ("", r.output);
    }
    EXPECT_EQ("", r.dump);
    EXPECT_EQ("", r.transcript);
    EXPECT_EQ(std::vector<std::string>{}, dirNames(board.b()));
    EXPECT_EQ(startNames, dirNames(board.startDir));
    EXPECT_EQ(board.configText(), readFile(board.startDir + "/Kestrel.Cfg"));
  }
}

// After "--" every argument is a word of the DOS command line: here the
// board data directory, where the DIR-file phase finds FBOARDS.DAT. An
// option after the data directory is still one.
TEST(ProgramInfo, RunnerTakesAnyWordAfterDoubleDashAsTheBoardDataDirectory) {
  for (const char* word : {"--HELP", "-h", "--help=x", "--Version", "-version", "--", "-"}) {
    SCOPED_TRACE(word);
    Board board;
    for (int i = 1; i <= 4; ++i) board.config[std::size_t(i)] = "----";
    writeFile(board.c("BBS/DIRS/GENERAL.DIR"), "GENERAL files\r\n");
    // A relative path: the phase runs with the backup drive current.
    writeFile(board.b(std::string(word) + "/FBOARDS.DAT"),
              fileBoardRecord("GENERAL", "C:\\BBS\\DIRS\\"));
    RunResult r = board.run({"--", word});
    ASSERT_EQ(0, r.exitCode) << r.output << r.errors;
    EXPECT_EQ("", r.errors);
    EXPECT_EQ(std::string::npos, r.output.find("Usage:"));
    EXPECT_EQ((std::vector<std::string>{"GENERAL.DIR"}), upperAll(zipMembers(board.b("orb-dirs.zip"))));

    // The same for the run "--check" looks at; it changes nothing.
    Board checked;
    writeFile(checked.b(std::string(word) + "/FBOARDS.DAT"), "");
    checked.writeConfig();
    RunOptions o = checked.options();
    o.args = {"--check", "--", word};
    RunResult check = runProgram(o);
    EXPECT_NE(std::string::npos, check.output.find("board data argument: " + std::string(word) + "\n"))
        << check.output;
    EXPECT_EQ((std::vector<std::string>{std::string(word)}), dirNames(checked.b()));
  }
  // Options come before or after the data directory: a "--check" after it
  // must not start the run it was to look at.
  Board board;
  board.addAreas();
  board.writeConfig();
  RunOptions o = board.options();
  o.args = {"--check", "C:\\BBS\\GFILES"};
  RunResult first = runProgram(o);
  o.args = {"C:\\BBS\\GFILES", "--check"};
  RunResult after = runProgram(o);
  EXPECT_EQ(0, after.exitCode) << after.output;
  EXPECT_EQ(first.output, after.output);
  EXPECT_NE(std::string::npos, after.output.find("board data argument: C:\\BBS\\GFILES\n")) << after.output;
  EXPECT_EQ(std::vector<std::string>{}, dirNames(board.b()));
}

TEST(ProgramInfo, OtherProgramsKeepTheirMeaningForAnyOtherArguments) {
  struct KeepCase {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    const char* output;  // standard output contains it
    const char* errors;  // standard error contains it
  };
  const KeepCase cases[] = {
      // Only the first argument counts: after /C, "--help" is a command.
      {"doscmd", {"/C", "--help"}, 1, "Bad command or file name\r\n", ""},
      {"doscmd", {"/C", "ECHO", "--version"}, 0, "--version\r\n", ""},
      {"doscmd", {"-h"}, 1, "", "Usage: doscmd /C command-line\r\n"},
      {"doscmd", {"--HELP"}, 1, "", "Usage: doscmd /C command-line\r\n"},
      {"doscmd", {}, 1, "", "Usage: doscmd /C command-line\r\n"},
      {"pkzip", {"-h"}, 16, "Usage: pkzip [options] zipfile [file ...]\r\n", ""},
      {"pkzip", {"--help=x"}, 16, "Usage: pkzip [options] zipfile [file ...]\r\n", ""},
      {"pkzip", {"-v", "NONE", "--help"}, 13, "", ""},
      {"pkzip", {}, 16, "Usage: pkzip [options] zipfile [file ...]\r\n", ""},
  };
  for (const KeepCase& k : cases) {
    std::string trace = k.program;
    for (const std::string& a : k.args) trace += " " + a;
    SCOPED_TRACE(trace);
    TempDir tmp;
    RunOptions o;
    o.program = k.program;
    o.args = k.args;
    o.workDir = tmp.path();
    o.drives = "C=" + tmp.path();
    RunResult r = runProgram(o);
    EXPECT_EQ(k.exitCode, r.exitCode) << r.output << r.errors;
    EXPECT_NE(std::string::npos, r.output.find(k.output)) << r.output;
    EXPECT_NE(std::string::npos, r.errors.find(k.errors)) << r.errors;
    EXPECT_EQ(std::string::npos, r.output.find("5.43"));
  }
}

TEST(ProgramInfo, CreatorIgnoresOtherArgumentsAndAsksItsQuestions) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "-h"}, std::vector<std::string>{"WORD"},
        std::vector<std::string>{"--", "--version=1"}, std::vector<std::string>{"-"}}) {
    SCOPED_TRACE(args.back());
    TempDir tmp;
    RunOptions o;
    o.program = "kestrel-config";
    o.args = args;
    o.workDir = tmp.path();
    o.drives = "C=" + tmp.path();
    RunResult r = runProgram(o);  // no input: the first question ends it as Ctrl-Break does
    EXPECT_EQ(255, r.exitCode);
    EXPECT_EQ(std::string::npos, r.output.find("Usage:"));
    EXPECT_NE("", r.transcript);
  }
}

// What `make install` runs: cmake --install with the prefix, DESTDIR from
// the environment. The four programs, and nothing else, land in
// DESTDIR/PREFIX/bin, and work from there.
TEST(Install, PutsTheFourProgramsInPrefixBinUnderDestdir) {
  std::string cmake = cmakeOfThisBuild();
  ASSERT_FALSE(cmake.empty()) << "no CMAKE_COMMAND in " << buildDir() << "/CMakeCache.txt";
  TempDir tmp;
  RunOptions o;
  o.program = cmake;
  o.args = {"--install", buildDir(), "--prefix", "/opt/kestrel"};
  o.env = {"DESTDIR=" + tmp.path("stage")};
  o.withComspec = false;
  RunResult r = runProgram(o);
  ASSERT_EQ(0, r.exitCode) << r.output << r.errors;

  std::vector<std::string> tree;
  listTree(tmp.path("stage"), "", tree);
  EXPECT_EQ((std::vector<std::string>{"opt/", "opt/kestrel/", "opt/kestrel/bin/", "opt/kestrel/bin/doscmd",
                                      "opt/kestrel/bin/kestrel", "opt/kestrel/bin/kestrel-config",
                                      "opt/kestrel/bin/pkzip", "opt/kestrel/share/", "opt/kestrel/share/man/",
                                      "opt/kestrel/share/man/man1/", "opt/kestrel/share/man/man1/doscmd.1",
                                      "opt/kestrel/share/man/man1/kestrel-config.1",
                                      "opt/kestrel/share/man/man1/kestrel.1", "opt/kestrel/share/man/man1/pkzip.1",
                                      "opt/kestrel/share/man/man5/", "opt/kestrel/share/man/man5/Kestrel.Cfg.5"}),
            tree);
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    RunOptions v;
    v.program = tmp.path("stage/opt/kestrel/bin/") + program;
    v.args = {"--version"};
    RunResult installed = runProgram(v);
    EXPECT_EQ(0, installed.exitCode);
    EXPECT_EQ(std::string(program) + " 5.43\n", installed.output);
  }
}
