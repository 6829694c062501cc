// The interpreter's reading of a command line: option, redirections, ECHO and
// the names a program word is looked for under.
#include <gtest/gtest.h>

#include "doscmd.h"

namespace {

struct OptionCase {
  std::vector<const char*> args;
  bool isAccepted;
  // Compared only when the option is accepted. What stands before the first word is kept: "/C echo
  // hi" gives " echo hi" with its blank, "/Cecho" gives "echo" without one.
  const char* line;
};
const OptionCase optionCases[] = {
    {{"doscmd", "/C echo hi"}, true, " echo hi"},
    {{"doscmd", "/c", "echo", "hi"}, true, " echo hi"},
    {{"doscmd", "/Cecho", "hi"}, true, "echo hi"},
    {{"doscmd", "/C echo hi\r"}, true, " echo hi"},  // a tail's CR ends it
    {{"doscmd", "/C"}, true, ""},
    {{"doscmd"}, false, ""},
    {{"doscmd", "echo", "hi"}, false, ""},
    {{"doscmd", "/K echo"}, false, ""},
};

TEST(DoscmdLine, TakesEverythingAfterTheOption) {
  for (const OptionCase& c : optionCases) {
    std::string line;
    // The vector holds no null pointer after its last argument, as a real argv would, so the count
    // alone bounds what may be read.
    bool isAccepted = commandLineOf(int(c.args.size()), c.args.data(), line);
    EXPECT_EQ(c.isAccepted, isAccepted) << c.args.size();
    if (c.isAccepted) {
      EXPECT_EQ(c.line, line) << c.line;
    }
  }
}

struct RedirectCase {
  const char* line;
  const char* command;
  const char* redirects;  // each as kind letter (i r a) and name, blank-separated
  LineError error;
};
// Taking out a redirection removes its sign and name but leaves the blanks around it. "echo x >>A
// >B >>C" therefore keeps three blanks after the x: the one before each sign.
const RedirectCase redirectCases[] = {
    {"Echo Skipping DIR files... >>B:\\LOG", "Echo Skipping DIR files... ", "a:B:\\LOG", LineError::none},
    {"Echo Updating - C:\\UTILS\\*.*>>B:\\LOG", "Echo Updating - C:\\UTILS\\*.*", "a:B:\\LOG",
     LineError::none},
    {"PkZip -u -b B:\\X.ZIP D:\\DOORS>>NUL", "PkZip -u -b B:\\X.ZIP D:\\DOORS", "a:NUL", LineError::none},
    {"sort <IN >OUT", "sort  ", "i:IN r:OUT", LineError::none},
    {"echo a >  F b", "echo a  b", "r:F", LineError::none},  // blanks after > are skipped
    {"echo a>F<G", "echo a", "r:F i:G", LineError::none},  // a name ends at the next < or >
    {"echo hi >>", "", "", LineError::missingName},
    {"echo hi >   ", "", "", LineError::missingName},
    {"echo hi >>>F", "", "", LineError::missingName},
    {"echo hi | sort", "", "", LineError::pipe},
    {"echo no redirection", "echo no redirection", "", LineError::none},
    // Only the last of each direction is kept, in the order written.
    {"echo x >A >B", "echo x  ", "r:B", LineError::none},
    {"echo x >>A >B >>C", "echo x   ", "a:C", LineError::none},
    {"sort <A >B <C", "sort   ", "r:B i:C", LineError::none},
    {"sort <A >>NUL >B <C", "sort    ", "r:B i:C", LineError::none},
    // Inside double quotes, < > and | are text; a quote left open runs to
    // the end of the line.
    {"echo \"a>b\"", "echo \"a>b\"", "", LineError::none},
    {"echo \"<\" \"|\" \">>F\" >G", "echo \"<\" \"|\" \">>F\" ", "r:G", LineError::none},
    {"echo \"a\">F", "echo \"a\"", "r:F", LineError::none},
    {"echo \"open >F", "echo \"open >F", "", LineError::none},
    {"echo >F\"a>b\"", "echo \"a>b\"", "r:F", LineError::none},  // a quote ends a name
    {"echo \"x\" | sort", "", "", LineError::pipe},
    {"echo \">\" >", "", "", LineError::missingName},
};

TEST(DoscmdLine, TakesOutRedirectionsAnywhere) {
  for (const RedirectCase& c : redirectCases) {
    ParsedLine parsed = splitRedirections(c.line);
    EXPECT_EQ(c.error, parsed.error) << c.line;
    // A line with an error is judged by its error alone; the empty command and redirects in such
    // rows are not compared.
    if (c.error != LineError::none) continue;
    EXPECT_EQ(c.command, parsed.command) << c.line;
    std::string redirects;
    for (const Redirect& r : parsed.redirects) {
      if (!redirects.empty()) redirects += ' ';
      // Each redirection is written out in the order the parser returns it, so the comparison
      // covers order as well as kind and name: "echo a>F<G" must give "r:F i:G", not the reverse.
      redirects += r.kind == RedirectKind::input ? "i:" : r.kind == RedirectKind::replace ? "r:" : "a:";
      redirects += r.name;
    }
    EXPECT_EQ(c.redirects, redirects) << c.line;
  }
}

struct EchoCase {
  const char* command;
  EchoAction action;
  const char* text;
};
// The character right after the word decides the action. A blank before "off" makes it a switch,
// while "echo.off" writes the text "off". With nothing but blanks after it ECHO shows its state,
// yet "Echo. " writes an empty line. A letter after the word, as in ECHOX, makes it another
// command.
const EchoCase echoCases[] = {
    {"Echo Skipping DIR files... ", EchoAction::writeText, "Skipping DIR files... "},
    {"Echo          Thank you   ", EchoAction::writeText, "         Thank you   "},
    {"  ECHO hi", EchoAction::writeText, "hi"},
    {"Echo. ", EchoAction::writeText, ""},
    {"Echo.", EchoAction::writeText, ""},
    {"echo:", EchoAction::writeText, ""},
    {"ECHO.TXT", EchoAction::writeText, "TXT"},
    {"echo,a", EchoAction::writeText, "a"},
    {"echo\tx", EchoAction::writeText, "x"},
    {"ECHO", EchoAction::showState, ""},
    {"echo   ", EchoAction::showState, ""},
    {"echo off", EchoAction::setState, ""},
    {"echo.off", EchoAction::writeText, "off"},
    {"ECHOX hi", EchoAction::notEcho, ""},
    {"ech", EchoAction::notEcho, ""},
    {"PkZip -u", EchoAction::notEcho, ""},
};

TEST(DoscmdLine, EchoEatsOneSeparatorAndKeepsTheRest) {
  for (const EchoCase& c : echoCases) {
    std::string text;
    EXPECT_EQ(c.action, echoOf(c.command, text)) << c.command;
    // The text has a meaning only for writeText, so for the other actions whatever the call leaves
    // in it is not checked.
    if (c.action == EchoAction::writeText) {
      EXPECT_EQ(c.text, text) << c.command;
    }
  }
}

TEST(DoscmdLine, WordsSplitAtRunsOfBlanks) {
  // The extra parentheses keep the macro from taking the commas between the braces for its own
  // argument separators. Blanks at either end of the line must not give empty words.
  EXPECT_EQ((std::vector<std::string>{"PkZip", "-u", "-b", "B:\\X.ZIP"}),
            splitWords("  PkZip -u\t -b   B:\\X.ZIP  "));
  EXPECT_TRUE(splitWords(" \t ").empty());
}

TEST(DoscmdLine, ProgramNamesWithAndWithoutDosEndings) {
  // The order is the order of search. A bare name is tried as written and then with .COM, .EXE and
  // .BAT. A name that already has a DOS ending is tried whole and then without it, and another
  // ending such as .sh adds no further names.
  EXPECT_EQ((std::vector<std::string>{"PkZip", "PkZip.COM", "PkZip.EXE", "PkZip.BAT"}),
            programCandidates("PkZip"));
  EXPECT_EQ((std::vector<std::string>{"PKZIP.EXE", "PKZIP"}), programCandidates("PKZIP.EXE"));
  EXPECT_EQ((std::vector<std::string>{"C:\\BIN.X\\TOOL.bat", "C:\\BIN.X\\TOOL"}),
            programCandidates("C:\\BIN.X\\TOOL.bat"));
  EXPECT_EQ((std::vector<std::string>{"run.sh"}), programCandidates("run.sh"));
  EXPECT_TRUE(isPathWord("C:\\BIN\\TOOL"));
  // A drive letter with its colon is enough to make a path, even with no backslash.
  EXPECT_TRUE(isPathWord("B:TOOL"));
  EXPECT_FALSE(isPathWord("PkZip"));
}

TEST(DoscmdLine, NulIsTheNullDeviceInAnyFormAndFolder) {
  // The folder, a closing colon and an extension are set aside before the name is compared, so
  // "c:\x\Nul.Log" is the null device and not a file called Nul.Log.
  for (const char* name : {"NUL", "nul", "NUL:", "B:\\NUL", "c:\\x\\Nul.Log"})
    EXPECT_EQ(Device::nul, deviceOf(name)) << name;
  EXPECT_EQ(Device::con, deviceOf("con"));
  // What remains must match the whole device name: NUL2.TXT and ANUL contain NUL but are ordinary
  // names.
  for (const char* name : {"NULL", "B:\\LOG", "NUL2.TXT", "ANUL"})
    EXPECT_EQ(Device::none, deviceOf(name)) << name;
}

}  // namespace
