#include "runner.h"

void processUserEntries() {}
