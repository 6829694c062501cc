// The runner's fixture and transcript readers live in runner_board.h; this
// name stays for the tests that include it.
#pragma once

#include "runner_board.h"
