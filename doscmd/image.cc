// doscmd and pkzip are one program image, installed as one file under both
// names. The runner starts doscmd once per DIR file to run pkzip; doscmd then
// calls pkzip's main in its own process instead of loading the image a second
// time, whose start (the C library's, before main) is most of such a call.
// Which program runs goes by the name the image is called by, as for any
// program installed under several names.
#include "doscmd.h"
#include "pkzip.h"

bool isPkzipName(std::string_view name) {
  std::size_t last = name.find_last_of("/\\:");
  if (last != std::string_view::npos) name.remove_prefix(last + 1);
  name = name.substr(0, name.find('.'));
  return sameLetters(name, "pkzip");
}

int main(int argc, char** argv) {
  return argc > 0 && argv[0] != nullptr && isPkzipName(argv[0]) ? pkzipMain(argc, argv) : doscmdMain(argc, argv);
}
