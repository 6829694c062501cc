#include "runner.h"

void processDirFiles() {}
