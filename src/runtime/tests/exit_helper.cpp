// Test helper: writes its argument count and first argument to "args.txt" in the working folder and
// exits with the number that the first argument starts with. With "wait" in the argument it first
// sleeps 1.5 s, so that a test can look at the wait dialog.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (FILE* f = std::fopen("args.txt", "wb")) {
    std::fprintf(f, "%d|%s", argc - 1, argc > 1 ? argv[1] : "");
    std::fclose(f);
  }
  if (argc > 1 && std::strstr(argv[1], "wait")) Sleep(1500);
  return argc > 1 ? static_cast<int>(std::strtoul(argv[1], nullptr, 10)) : 0;
}
