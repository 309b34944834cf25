// Command-line arguments as UTF-8 (on Windows taken from the wide command line).
#pragma once

#include <string>
#include <vector>

std::vector<std::string> Utf8Args(int argc, char** argv);
