// mkkvp: builds a service pack from the released and the new medium description (README.md).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "medium/medium.h"
#include "tools/args.h"
#include "tools/fsutil.h"
#include "tools/mkkvp.h"

namespace {

// Prints the usage text to stderr and returns 2, the exit code that main hands back unchanged for
// every argument error.
int Usage() {
  std::fputs(
      "usage: mkkvp RELEASED NEW (-o PACK.KVP | --list) [options]\n"
      "  RELEASED                 description (medium.ini) of the released medium\n"
      "  NEW                      description of the new medium\n"
      "  -o, --output PACK.KVP    the service pack to write\n"
      "  --list                   show what the pack would hold; write nothing\n"
      "  --replace                replace an existing PACK.KVP\n"
      "  --programs DIR           program folder of the new build ([Built], [Programs])\n"
      "  --released-programs DIR  program folder of the released build (default: --programs)\n"
      "  --set Section/Key=Value  sets a key of the new script (repeatable)\n"
      "  --table-password-file F  table password (first line of F); default: QV_TABLE_PASSWORD or the\n"
      "                           suite's built-in password\n",
      stderr);
  return 2;
}

}  // namespace

// Exit codes: 2 for usage errors, 1 when the password or the pack fails, 0 on success. With --list
// only PlanPack runs, which writes nothing but temporary files.
int main(int argc, char** argv) {
  qv::tools::PackOptions o;
  bool list = false;
  std::string password_file, released_programs;
  qv::tools::ArgReader args(argc, argv);
  while (!args.Done()) {
    std::string v;
    if (args.Flag({"--list", "-n"})) {
      list = true;
    } else if (args.Flag({"--replace"})) {
      o.replace = true;
    } else if (args.Option({"-o", "--output"}, &o.output)) {
    } else if (args.Option({"--programs"}, &o.current.programs)) {
    } else if (args.Option({"--released-programs"}, &released_programs)) {
    } else if (args.Option({"--table-password-file"}, &password_file)) {
    } else if (args.Option({"--set"}, &v)) {
      // The value is split at the first '=' only, so the value itself may contain '='. For
      // example, "Program/AppName=A=B" gives the key "Program/AppName" and the value "A=B". The
      // Section/Key part is checked later, when the script is read.
      std::size_t eq = v.find('=');
      if (eq == std::string::npos) return Usage();
      o.current.set.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (!args.Positional(&o.released.description) && !args.Positional(&o.current.description)) {
      // Reached when an argument matches no option and neither positional target takes it.
      return Usage();
    }
  }
  // The new description is always required. The output file is required only when the pack is to
  // be written.
  if (o.current.description.empty() || (!list && o.output.empty())) return Usage();
  // Without --released-programs, the released build's program folder is the same as the new one.
  o.released.programs = released_programs.empty() ? o.current.programs : released_programs;
  // A release tool may be told another password than the build's setting: the option, else the
  // environment, else the setting.
  auto password = qv::tools::ReleaseToolTablePassword(password_file);
  // A password that cannot be read, such as an unreadable or empty first line in the file, stops
  // the tool before any planning.
  if (!password.ok()) {
    std::fprintf(stderr, "mkkvp: %s\n", password.status().message().c_str());
    return 1;
  }
  o.table_password = *password;
  // Warnings are printed to stderr as the planner reports them, before the final result is known.
  o.warn = [](const std::string& w) { std::fprintf(stderr, "mkkvp: warning: %s\n", w.c_str()); };
  auto plan = list ? qv::tools::PlanPack(o) : qv::tools::BuildPack(o);
  if (!plan.ok()) {
    std::fprintf(stderr, "mkkvp: %s\n", plan.status().message().c_str());
    return 1;
  }
  if (list) {
    std::fputs(qv::tools::FormatPackPlan(*plan).c_str(), stdout);
    return 0;
  }
  // The count covers the planned entries only; the installation script travels in the pack besides
  // them.
  std::printf("mkkvp: %s built: build %lld -> %lld, %zu rows besides the script\n", o.output.c_str(),
              static_cast<long long>(plan->released_build), static_cast<long long>(plan->build), plan->entries.size());
  return 0;
}
