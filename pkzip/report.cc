// The report on standard output. Its lines end in CR LF because the board's
// batch lines append it to a DOS log file.
#include <cstdio>

#include "pkzip.h"

void reportLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fwrite("\r\n", 1, 2, stdout);
}

void flushReport() { std::fflush(stdout); }

int savedPercent(unsigned long long size, unsigned long long compressed) {
  return size == 0 || compressed >= size ? 0 : int((size - compressed) * 100 / size);
}
