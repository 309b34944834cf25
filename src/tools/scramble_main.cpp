// scramble: scrambles or unscrambles a line-wise scrambled script file such as Install.ins. The
// scrambler is its own inverse, so the same command does both.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/encoding.h"
#include "base/scramble.h"
#include "tools/fsutil.h"

namespace {

// Prints the help to stderr and returns 2; "-h" and "--help" end here too.
int Usage() {
  std::fputs(
      "usage: scramble [--from-utf8 | --to-utf8] IN OUT\n"
      "  Scrambles IN line by line with the key rule of the installation script (line i uses key\n"
      "  (7*i + 31) mod 1000); applied to a scrambled file it gives the plain text back.\n"
      "  OUT \"-\" writes to standard output (listing mode). OUT may equal IN.\n"
      "  --from-utf8  IN is plain UTF-8 text: converted to Windows-1252 before scrambling\n"
      "  --to-utf8    IN is scrambled: the plain result is converted from Windows-1252 to UTF-8\n",
      stderr);
  return 2;
}

// Reports an error with the tool's prefix and gives exit status 1.
int Fail(const std::string& text) {
  std::fprintf(stderr, "scramble: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool from_utf8 = false, to_utf8 = false;
  std::string in, out;
  // Flags may appear anywhere. The first other argument becomes IN and the second OUT; a third is
  // a usage error. An unknown "--x" is taken as a file name.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--from-utf8")
      from_utf8 = true;
    else if (a == "--to-utf8")
      to_utf8 = true;
    else if (a == "-h" || a == "--help")
      return Usage();
    else if (in.empty())
      in = a;
    else if (out.empty())
      out = a;
    else
      return Usage();
  }
  // The two conversions run on opposite sides of the scrambler, one before and one after, so they
  // cannot be combined.
  if (in.empty() || out.empty() || (from_utf8 && to_utf8)) return Usage();
  auto text = qv::tools::ReadWholeFile(in);
  if (!text.ok()) return Fail(text.status().message());
  std::string data = *text;
  if (from_utf8) {
    // A leading UTF-8 byte order mark is dropped before the Windows-1252 check, so it is neither
    // rejected nor scrambled.
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
    if (!qv::base::FitsCp1252(data)) return Fail(in + ": characters outside Windows-1252");
    data = qv::base::Utf8ToCp1252(data);
  }
  // The same call scrambles plain text and unscrambles scrambled text.
  std::string result = qv::base::ScrambleLines(data);
  if (to_utf8) result = qv::base::Cp1252ToUtf8(result);
  // "-" skips the temporary file and writes the result straight to stdout.
  if (out == "-") {
    std::fwrite(result.data(), 1, result.size(), stdout);
    return 0;
  }
  // The result goes to OUT.~scramble and is then renamed over OUT. Since IN was read completely
  // first, OUT may equal IN, and a failed write leaves OUT untouched.
  qv::Status st = qv::tools::WriteWholeFile(out + ".~scramble", result);
  if (!st.ok()) return Fail(st.message());
  std::error_code ec;
  std::filesystem::rename(qv::tools::U8(out + ".~scramble"), qv::tools::U8(out), ec);
  if (ec) return Fail("cannot write " + out + ": " + ec.message());
  return 0;
}
