// The command line: options before the archive name, then the files.
#include <string_view>

#include "pkzip.h"

// A name gets ".ZIP" when its last name has no dot, as the board's batch
// lines name "B:\ALT-TEXT" and mean ALT-TEXT.ZIP.
static std::string withZipExtension(const std::string& path) {
  std::size_t lastSeparator = path.find_last_of("\\/:");
  std::size_t nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  if (path.find('.', nameStart) != std::string::npos) return path;
  return path + ".ZIP";
}

// One option word such as "-u", "-U", "-ub" or "-bC:\TEMP": false when it
// holds a letter we do not know.
static bool takeOption(std::string_view word, Options& options) {
  if (word.size() < 2) return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    switch (word[i] | 0x20) {
      case 'a': options.mode = Mode::add; break;
      case 'u': options.mode = Mode::update; break;
      case 'f': options.mode = Mode::freshen; break;
      case 'v': options.mode = Mode::list; break;
      // The new archive is always built in a temporary file beside the old
      // one and renamed over it: only a rename on the same file system puts
      // it in place in one step, so a directory given here is accepted but
      // not used.
      case 'b': return true;
      default: return false;
    }
  }
  return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i)
    if (!takeOption(argv[i], options)) return false;
  if (i >= argc || argv[i][0] == '\0') return false;
  options.zipOperand = argv[i++];
  options.zipPath = withZipExtension(options.zipOperand);
  for (; i < argc; ++i)
    if (argv[i][0] != '\0') options.files.push_back(argv[i]);
  if (options.files.empty()) options.files.push_back("*.*");
  return true;
}

const char usageText[] =
    "Usage: pkzip [options] zipfile [file ...]\n"
    "  -a       add files, replacing entries of the same name (the default)\n"
    "  -u       update: add new files, replace entries whose file is newer\n"
    "  -f       freshen: replace entries whose file is newer, add nothing\n"
    "  -v       view the archive\n"
    "  -b[dir]  accepted; the new archive is always built beside the old one\n"
    "A file may be a path, a directory or a pattern with * and ?; none means *.*.\n"
    "The name zipfile gets .ZIP when it has no extension.\n";

// In the report's own lines, as everything else pkzip says on its output.
void showUsage() {
  std::string_view rest = usageText;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    reportLine(std::string(rest.substr(0, end)));
    rest.remove_prefix(end + 1);
  }
}
