#include "runner.h"

const FixedArea fixedAreas[4] = {};

void archiveFixedArea(const FixedArea&) {}
