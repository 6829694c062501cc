// doscmd as the runner uses it: one "/C " tail, ECHO into the log, programs
// found on PATH, and the redirection errors that must write nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

namespace {

// C: is the working folder, B: the backup folder, A: a write-protected one.
struct Board {
  TempDir dir;
  std::string c = dir.path("c"), b = dir.path("b"), a = dir.path("a"), tools = dir.path("tools");
  Board() {
    for (const std::string& d : {c, b, a, tools}) makeDirs(d);
  }
  std::string drives() const { return "C=" + c + ";B=" + b + ";A=" + a + ",ro"; }
  RunResult run(std::vector<std::string> args) const {
    RunOptions options;
    options.program = "doscmd";
    options.args = std::move(args);
    options.workDir = c;
    options.drives = drives();
    options.env = {"PATH=" + tools + ":/usr/bin:/bin"};
    return runProgram(options);
  }
};

struct LogCase {
  const char* before;   // B:\LOG beforehand (nullptr: none)
  const char* tail;     // the one argument the runner passes
  const char* after;    // B:\LOG afterwards
};
const LogCase logCases[] = {
    {nullptr, "/c Echo Skipping DIR files... >>B:\\LOG", "Skipping DIR files... \r\n"},
    {nullptr, "/C Echo          Thank you   >>B:\\LOG", "         Thank you   \r\n"},
    {nullptr, "/c Echo Updating - C:\\UTILS\\*.*>>B:\\LOG", "Updating - C:\\UTILS\\*.*\r\n"},
    {nullptr, "/c Echo. >>B:\\LOG", "\r\n"},
    {"x\r\n", "/c Echo.>>b:\\log", "x\r\n\r\n"},  // names match without regard to case
    {"head\r\n", "/c Echo Updating - X.DIR >>B:\\LOG", "head\r\nUpdating - X.DIR \r\n"},
    {"old text\r\n", "/C echo new >B:\\LOG", "new \r\n"},
    {"kept\r\n", "/C echo gone >>NUL", "kept\r\n"},
    {"kept\r\n", "/C echo gone >>nul", "kept\r\n"},
};

TEST(Doscmd, EchoWritesItsTextAsOneCrLfLineIntoTheRedirection) {
  for (const LogCase& c : logCases) {
    Board board;
    if (c.before != nullptr) writeFile(board.b + "/LOG", c.before);
    RunResult r = board.run({c.tail});
    EXPECT_EQ(0, r.exitCode) << c.tail << "\n" << r.errors;
    EXPECT_EQ(c.after, readFile(board.b + "/LOG")) << c.tail;
    EXPECT_EQ("", r.output) << c.tail;
  }
}

TEST(Doscmd, AppendingTwiceKeepsBothLinesAndNulMakesNoFile) {
  Board board;
  EXPECT_EQ(0, board.run({"/c", "Echo", "first", ">>B:\\LOG"}).exitCode);
  EXPECT_EQ(0, board.run({"/c Echo second>>B:\\LOG"}).exitCode);
  EXPECT_EQ("first \r\nsecond\r\n", readFile(board.b + "/LOG"));  // args joined by one blank
  RunResult r = board.run({"/C echo nothing >>NUL"});
  EXPECT_EQ("", r.output);
  EXPECT_FALSE(fileExists(board.c + "/NUL"));
}

TEST(Doscmd, EchoWithoutRedirectionWritesToStandardOutput) {
  Board board;
  EXPECT_EQ("hi there \r\n", board.run({"/C echo hi there "}).output);
  EXPECT_EQ("ECHO is on.\r\n", board.run({"/C echo"}).output);
}

TEST(Doscmd, RunsAProgramFoundWithoutRegardToCaseAndPassesItsExitCode) {
  Board board;
  writeScript(board.tools + "/mytool",
              "echo \"args:$*\"\necho \"cwd:$(pwd)\"\necho \"drives:$KESTREL_DRIVES\"\nexit 7\n");
  writeScript(board.c + "/Bin/tool", "echo \"tool:$*\"\n");
  writeFile(board.c + "/readme", "#!/bin/sh\necho not runnable\n");  // not executable

  struct ProgramCase {
    const char* tail;
    int exitCode;
    const char* out;  // B:\OUT afterwards
  };
  const std::string expected = "args:-u -b X.ZIP\ncwd:" + board.c + "\ndrives:" + board.drives() + "\n";
  const ProgramCase cases[] = {
      {"/C MyTool -u  -b\tX.ZIP >>B:\\OUT", 7, expected.c_str()},
      {"/C MYTOOL.EXE -u -b X.ZIP>B:\\OUT", 7, expected.c_str()},
      {"/c C:\\BIN\\TOOL a b >B:\\OUT", 0, "tool:a b\n"},
      {"/c readme >B:\\OUT", 1, "Bad command or file name\r\n"},  // not executable
      {"/c NoSuchTool x >B:\\OUT", 1, "Bad command or file name\r\n"},
  };
  for (const ProgramCase& c : cases) {
    RunResult r = board.run({c.tail});
    EXPECT_EQ(c.exitCode, r.exitCode) << c.tail << "\n" << r.errors;
    EXPECT_EQ(c.out, readFile(board.b + "/OUT")) << c.tail;
    EXPECT_EQ("", r.output) << c.tail;
  }
  RunResult r = board.run({"/c", "NoSuchTool"});
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ("Bad command or file name\r\n", r.output);
}

// pkzip is the doscmd image under its own name; doscmd runs it without
// starting the image again when the program it finds is that image. Found
// through a link, under a DOS name, or as a copy (started as any program),
// it must do what pkzip run by itself does; the image under any other name
// is doscmd.
TEST(Doscmd, RunsPkzipAsPkzipItselfRunsWhetherFoundAsItsOwnImageOrACopy) {
  struct Placing {
    const char* name;  // in the tools folder
    bool isCopy;       // a copy is another file: started, not called
  };
  const Placing placings[] = {{"PKZIP.EXE", false}, {"pkzip", true}};
  struct PkzipCase {
    const char* tail;   // after "/C ", with the output into B:\OUT
    const char* args;   // the same for pkzip run by itself
  };
  const PkzipCase cases[] = {
      {"PkZip -a B:\\T.ZIP C:\\F.TXT", "-a B:\\T.ZIP C:\\F.TXT"},
      {"pkzip.exe -u B:\\T C:\\F.TXT", "-u B:\\T C:\\F.TXT"},
      {"PKZIP -q B:\\T.ZIP", "-q B:\\T.ZIP"},            // usage: 16
      {"pkzip -v B:\\NONE.ZIP", "-v B:\\NONE.ZIP"},      // no archive: 13
  };
  for (const Placing& placing : placings) {
    Board board, alone;
    for (const Board* each : {&board, &alone}) writeFile(each->c + "/F.TXT", "some text\r\n");
    std::string placed = board.tools + "/" + placing.name;
    std::error_code error;
    if (placing.isCopy)
      std::filesystem::copy_file(binPath("pkzip"), placed, error);
    else
      std::filesystem::create_symlink(binPath("pkzip"), placed, error);
    ASSERT_FALSE(error) << placed;
    for (const PkzipCase& c : cases) {
      std::string tail = std::string("/C ") + c.tail + " >B:\\OUT";
      RunResult viaDoscmd = board.run({tail});
      std::vector<std::string> args;
      for (std::string_view rest = c.args; !rest.empty();) {
        std::size_t blank = rest.find(' ');
        args.emplace_back(rest.substr(0, blank));
        rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
      }
      RunResult byItself = runProgram(pkzipOptions(alone.drives(), args, alone.c));
      std::string what = std::string(placing.name) + ": " + c.tail;
      EXPECT_EQ(byItself.exitCode, viaDoscmd.exitCode) << what << "\n" << viaDoscmd.errors;
      EXPECT_EQ(byItself.output, readFile(board.b + "/OUT")) << what;
      EXPECT_EQ(byItself.errors, viaDoscmd.errors) << what;
      EXPECT_EQ(fileExists(alone.b + "/T.ZIP"), fileExists(board.b + "/T.ZIP")) << what;
    }
    EXPECT_EQ(std::vector<std::string>{"F.TXT"}, zipMembers(board.b + "/T.ZIP")) << placing.name;
    EXPECT_TRUE(zipTestsClean(board.b + "/T.ZIP")) << placing.name;
  }

  // Under any other name the image is doscmd, as COMSPEC may name it.
  Board board;
  std::string comspec = board.tools + "/COMMAND.COM";
  std::error_code error;
  std::filesystem::create_symlink(binPath("pkzip"), comspec, error);
  ASSERT_FALSE(error);
  RunOptions options;
  options.program = comspec;
  options.args = {"/C echo hi"};
  options.workDir = board.c;
  options.drives = board.drives();
  RunResult r = runProgram(options);
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_EQ("hi\r\n", r.output);
}

// Which of the image's two programs runs goes by the name it is found by,
// as after an exec: under a name other than pkzip it is doscmd (and nothing
// of pkzip's runs), and a DOS path ("C:\\TOOLS\\PKZIP.EXE") names pkzip by
// its last part.
TEST(Doscmd, ItsOwnImageFoundOnPathRunsAsTheProgramItsNameSays) {
  Board board;
  std::error_code error;
  // doscmd under the names COMMAND and DOSCMD, found on PATH: doscmd again.
  std::filesystem::create_symlink(binPath("doscmd"), board.tools + "/COMMAND.COM", error);
  ASSERT_FALSE(error);
  RunResult r = board.run({"/C command /C echo hi"});
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_EQ("hi\r\n", r.output);
  EXPECT_FALSE(fileExists(board.c + "/C.ZIP"));

  // A copy of the image in the board, run as doscmd, with a hard link to it
  // named PKZIP.EXE beside it: the DOS path to that link is its own image.
  makeDirs(board.c + "/TOOLS");
  std::string image = board.c + "/TOOLS/DOSCMD";
  std::filesystem::copy_file(binPath("doscmd"), image, error);
  ASSERT_FALSE(error);
  std::filesystem::create_hard_link(image, board.c + "/TOOLS/PKZIP.EXE", error);
  ASSERT_FALSE(error);
  writeFile(board.c + "/F.TXT", "some text\r\n");
  RunOptions options;
  options.program = image;
  options.args = {"/C C:\\TOOLS\\PKZIP.EXE -a B:\\T.ZIP C:\\F.TXT >B:\\OUT"};
  options.workDir = board.c;
  options.drives = board.drives();
  options.env = {"PATH=" + board.tools + ":/usr/bin:/bin"};
  r = runProgram(options);
  EXPECT_EQ(0, r.exitCode) << r.errors;
  EXPECT_EQ(std::vector<std::string>{"F.TXT"}, zipMembers(board.b + "/T.ZIP"));
}

TEST(Doscmd, ABadRedirectionOrUsageEndsWithOneAndWritesNothing) {
  Board board;
  struct ErrorCase {
    std::vector<std::string> args;
    const char* message;  // a piece of standard error
  };
  const ErrorCase cases[] = {
      {{"/C echo hi >>"}, "syntax"},
      {{"/C echo hi > "}, "syntax"},
      {{"/C echo hi >>A:\\LOG"}, "Write protect"},
      {{"/C echo hi >Q:\\LOG"}, "Invalid drive"},
      {{"/C echo hi >>B:\\NODIR\\LOG"}, "not found"},
      {{"/C sort <B:\\NOFILE"}, "not found"},
      {{"/C echo a | sort"}, "Pipe"},
      {{"echo", "hi"}, "Usage"},
      {{}, "Usage"},
  };
  for (const ErrorCase& c : cases) {
    RunResult r = board.run(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(1, r.exitCode) << name;
    EXPECT_NE(std::string::npos, r.errors.find(c.message)) << name << "\n" << r.errors;
    EXPECT_TRUE(r.errors.size() >= 2 && r.errors.compare(r.errors.size() - 2, 2, "\r\n") == 0) << name;
    EXPECT_EQ("", r.output) << name;
  }
  EXPECT_FALSE(fileExists(board.a + "/LOG"));
  EXPECT_FALSE(fileExists(board.b + "/NODIR"));
}

TEST(Doscmd, ReplacingNeverWritesThroughALinkOrIntoAReadOnlyFile) {
  Board board;
  writeFile(board.c + "/target", "precious\r\n");
  std::filesystem::create_symlink(board.c + "/target", board.b + "/LINK");
  writeFile(board.b + "/LOCKED", "locked\r\n");
  makeReadOnly(board.b + "/LOCKED");
  for (const char* tail : {"/C echo x >B:\\LINK", "/C echo x >>B:\\LINK", "/C echo x >B:\\LOCKED"}) {
    RunResult r = board.run({tail});
    EXPECT_EQ(1, r.exitCode) << tail;
    EXPECT_NE(std::string::npos, r.errors.find("Access denied")) << tail << "\n" << r.errors;
  }
  EXPECT_EQ("precious\r\n", readFile(board.c + "/target"));
  EXPECT_EQ("locked\r\n", readFile(board.b + "/LOCKED"));
}

}  // namespace
