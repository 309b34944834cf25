// mkmedia: builds an installation source folder from a medium description (README.md).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "medium/medium.h"
#include "tools/args.h"
#include "tools/fsutil.h"
#include "tools/mkmedia.h"

namespace {

// Help goes to stderr and the function returns 2, so each caller can `return Usage();` and any
// argument error ends the process with status 2.
int Usage() {
  std::fputs(
      "usage: mkmedia DESCRIPTION (-o OUT | --list) [options]\n"
      "  DESCRIPTION              the medium description (medium.ini)\n"
      "  -o, --output OUT         installation source folder to build\n"
      "  --list                   show what would be built; write nothing\n"
      "  --replace                replace an existing OUT\n"
      "  --programs DIR           folder with install.exe, Uninstall.dat (or Uninstall.exe + Remover.exe),\n"
      "                           KONVIDO.EXE ... as listed in [Programs]\n"
      "  --previous DIR           the previous medium: its files missing here get \"zzz - deleted\" rows\n"
      "  --set Section/Key=Value  sets a key of the script on top of the template (repeatable)\n"
      "  --table-password-file F  table password (first line of F); default: QV_TABLE_PASSWORD or the\n"
      "                           suite's built-in password\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qv::tools::MediumOptions o;
  bool list = false;
  std::string password_file;
  qv::tools::ArgReader args(argc, argv);
  // Each pass takes one argument. Flags are tried first, then options that take a value, then a
  // single positional. An argument that none of them accept ends the process with the usage text.
  while (!args.Done()) {
    std::string v;
    // "-n" is an alias for --list that the help text does not show.
    if (args.Flag({"--list", "-n"})) {
      list = true;
    } else if (args.Flag({"--replace"})) {
      o.replace = true;
    } else if (args.Option({"-o", "--output"}, &o.output)) {
    } else if (args.Option({"--programs"}, &o.programs)) {
    } else if (args.Option({"--previous"}, &o.previous)) {
    } else if (args.Option({"--table-password-file"}, &password_file)) {
    } else if (args.Option({"--set"}, &v)) {
      // Only the first '=' splits, so the value may contain '=': "Program/Note=a=b" gives key
      // "Program/Note" and value "a=b". An argument without '=' is a usage error.
      std::size_t eq = v.find('=');
      if (eq == std::string::npos) return Usage();
      o.set.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (!args.Positional(&o.description)) {
      return Usage();
    }
  }
  // The description is always needed, but an output folder only when building, so --list works
  // without -o.
  if (o.description.empty() || (!list && o.output.empty())) return Usage();
  // A release tool may be told another password than the build's setting: the option, else the
  // environment, else the setting.
  auto password = qv::tools::ReleaseToolTablePassword(password_file);
  if (!password.ok()) {
    std::fprintf(stderr, "mkmedia: %s\n", password.status().message().c_str());
    return 1;
  }
  o.table_password = *password;
  // The listing path only plans and prints. No warning callback is set here.
  if (list) {
    auto plan = qv::tools::PlanMedium(o);
    if (!plan.ok()) {
      std::fprintf(stderr, "mkmedia: %s\n", plan.status().message().c_str());
      return 1;
    }
    std::fputs(qv::tools::FormatPlan(*plan).c_str(), stdout);
    return 0;
  }
  // The warning callback is installed only for a real build, so warnings are printed to stderr as
  // BuildMedium reports them.
  o.warn = [](const std::string& w) { std::fprintf(stderr, "mkmedia: warning: %s\n", w.c_str()); };
  auto plan = qv::tools::BuildMedium(o);
  if (!plan.ok()) {
    std::fprintf(stderr, "mkmedia: %s\n", plan.status().message().c_str());
    return 1;
  }
  // Row counts of all tables are summed for the one-line summary.
  std::size_t rows = 0;
  for (const auto& t : plan->tables) rows += t.rows.size();
  std::printf("mkmedia: %s built: %zu tables, %zu rows, %zu further files\n", o.output.c_str(), plan->tables.size(),
              rows, plan->copies.size());
  return 0;
}
