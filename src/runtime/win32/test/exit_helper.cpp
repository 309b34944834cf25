// Test helper: writes its argument count and first argument to "args.txt" in the working folder and
// exits with the number that the first argument starts with.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (FILE* f = std::fopen("args.txt", "wb")) {
    std::fprintf(f, "%d|%s", argc - 1, argc > 1 ? argv[1] : "");
    std::fclose(f);
  }
  return argc > 1 ? static_cast<int>(std::strtoul(argv[1], nullptr, 10)) : 0;
}
