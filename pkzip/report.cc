// The report on standard output. Its lines end in CR LF because the board's
// batch lines append it to a DOS log file.
#include <cstdio>

#include "pkzip.h"

static std::vector<std::string>* collected = nullptr;

void reportInto(std::vector<std::string>* lines) { collected = lines; }

void reportLine(const std::string& text) {
  if (collected != nullptr) {
    collected->push_back(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fwrite("\r\n", 1, 2, stdout);
}

void flushReport() { std::fflush(stdout); }

int savedPercent(unsigned long long size, unsigned long long compressed) {
  return size == 0 || compressed >= size ? 0 : int((size - compressed) * 100 / size);
}
