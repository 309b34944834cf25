/*
 * Copies argv unchanged, taking its bytes to be UTF-8 already.
 */
#include "tablestore/tabledump/args.h"

std::vector<std::string> Utf8Args(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
