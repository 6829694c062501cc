// pkzip's reading of its options and operands, fed any argument vector:
// either the usage message is due, or there is an archive name with an
// ending and at least one file operand, all taken from the arguments.
//
// The input is the arguments after the program name, each ended by a NUL.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pkzip.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = fuzz::argumentsOf("pkzip", data, size, false);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  Options options;
  if (!parseOptions(int(arguments.size()), argv.data(), options)) {
    showUsage();
    return 0;
  }
  fuzz::check(!options.zipPath.empty(), "an archive is named");
  std::size_t nameStart = options.zipPath.find_last_of("\\/:");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  fuzz::check(options.zipPath.find('.', nameStart) != std::string::npos, "the archive name has an ending");
  fuzz::check(!options.files.empty(), "there is always a file operand");
  for (const std::string& file : options.files) fuzz::check(!file.empty(), "an operand is never empty");
  fuzz::check(options.files.size() < arguments.size(), "the operands come from the arguments");
  return 0;
}
