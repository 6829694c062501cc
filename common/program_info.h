// "--help" and "--version", the two words a Linux user tries first. They are
// answered before anything else starts (no console, no drives, no files) and
// only when they are the first argument exactly, so that every other command
// line keeps its DOS meaning.
#pragma once

// When argv[1] is exactly "--help" or "--version": writes the help text, or
// "<program> <version>", with a line end to standard output and gives the exit
// code (0, or 1 when standard output could not be written). Otherwise -1, and
// nothing is written.
int showProgramInfo(int argc, const char* const* argv, const char* program, const char* help);
