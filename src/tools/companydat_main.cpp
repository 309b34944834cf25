// companydat: enciphers and deciphers the company data file "COMPANY.DAT" in the byte form that the
// programs' loader reads (codec: base/company_codec.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/company_codec.h"
#include "base/encoding.h"
#include "tools/fsutil.h"

namespace {

// Exit code 2 for usage errors, kept apart from 1 for failures (Fail).
int Usage() {
  std::fputs(
      "usage:\n"
      "  companydat encipher [--utf8] [--key-file F] PLAIN OUT   plain text file -> enciphered COMPANY.DAT\n"
      "  companydat decipher [--utf8] [--key-file F] STORED OUT  enciphered COMPANY.DAT -> plain text\n"
      "  companydat list [--key-file F] FILE                     shows the lines of a plain or enciphered file\n"
      "The plain text is Windows-1252 with CR LF line ends (--utf8: UTF-8 on this side instead). It must\n"
      "have at least 33 lines, the first being CompanyDatVer2.3. The key is the setting given by --key-file\n"
      "or the environment variable QV_COMPANY_KEY, else the programs' built-in default.\n",
      stderr);
  return 2;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "companydat: %s\n", text.c_str());
  return 1;
}

// Lines joined with CR LF, as the loader's plain form has them.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const std::string& line : qv::base::SplitLines(text)) out += line + "\r\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1], key_file, in, out;
  bool utf8 = false;
  // After the command, the first plain word becomes the input and the second the output; a third
  // is a usage error. A trailing --key-file with no word after it is taken as a plain word.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--utf8")
      utf8 = true;
    else if (a == "--key-file" && i + 1 < argc)
      key_file = argv[++i];
    else if (in.empty())
      in = a;
    else if (out.empty())
      out = a;
    else
      return Usage();
  }
  // list takes exactly one file; encipher and decipher take an input and an output.
  if (in.empty() || (cmd != "list" && out.empty()) || (cmd == "list" && !out.empty())) return Usage();

  // Key precedence: --key-file over QV_COMPANY_KEY over the built-in default. An empty variable
  // counts as unset.
  std::string key = qv::base::DefaultCompanyKey();
  if (const char* env = std::getenv("QV_COMPANY_KEY"); env && *env) key = env;
  if (!key_file.empty()) {
    auto k = qv::tools::ReadWholeFile(key_file);
    if (!k.ok()) return Fail(k.status().message());
    auto lines = qv::base::SplitLines(*k);
    if (lines.empty() || lines[0].empty()) return Fail(key_file + ": empty key");
    // Only the first line of the key file is used; later lines are ignored.
    key = lines[0];
  }
  auto data = qv::tools::ReadWholeFile(in);
  if (!data.ok()) return Fail(data.status().message());

  if (cmd == "encipher") {
    std::string plain = *data;
    if (utf8) {
      // A leading UTF-8 byte order mark is dropped before the range check.
      if (plain.compare(0, 3, "\xEF\xBB\xBF") == 0) plain.erase(0, 3);
      // Checked before conversion, so a character outside Windows-1252 is reported instead of
      // being converted.
      if (!qv::base::FitsCp1252(plain)) return Fail(in + ": characters outside Windows-1252");
      // WithCrLf rewrites every line end as CR LF, including the one after the last line, and only
      // then converts to Windows-1252.
      plain = qv::base::Utf8ToCp1252(WithCrLf(plain));
    }
    // Checked after any UTF-8 conversion, so both input forms must meet the same rule.
    if (!qv::base::IsPlainCompanyText(plain))
      return Fail(in + ": not a plain company file (needs more than 32 lines, the first " +
                  std::string(qv::base::kCompanyMarker) + ")");
    auto stored = qv::base::EncipherCompanyData(plain, key);
    if (!stored.ok()) return Fail(stored.status().message());
    qv::Status st = qv::tools::WriteWholeFile(out, *stored);
    return st.ok() ? 0 : Fail(st.message());
  }
  if (cmd == "decipher" || cmd == "list") {
    std::string plain;
    // Plain input is recognised by content. list shows it as it is; decipher refuses it.
    if (qv::base::IsPlainCompanyText(*data)) {
      if (cmd == "decipher") return Fail(in + " is already plain text");
      plain = *data;
    } else {
      auto p = qv::base::DecipherCompanyData(*data, key);
      if (!p.ok()) return Fail(in + ": cannot be deciphered with this key (" + p.status().message() + ")");
      plain = *p;
      // A decipher call that succeeds is not enough, because a wrong key can still yield bytes.
      // The marker check catches that case.
      if (!qv::base::IsPlainCompanyText(plain))
        return Fail(in + ": deciphered text lacks the marker line; wrong key or not a company file");
    }
    if (cmd == "list") {
      auto lines = qv::base::SplitLines(plain);
      for (std::size_t i = 0; i < lines.size(); ++i)
        std::printf("%2zu  %s\n", i, qv::base::Cp1252ToUtf8(lines[i]).c_str());
      return 0;
    }
    // Without --utf8 the output stays Windows-1252 with the line ends the file had.
    if (utf8) plain = qv::base::Cp1252ToUtf8(plain);
    qv::Status st = qv::tools::WriteWholeFile(out, plain);
    return st.ok() ? 0 : Fail(st.message());
  }
  return Usage();
}
