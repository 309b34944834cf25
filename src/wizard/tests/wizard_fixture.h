// A small medium in a FakeEnv and a Wizard started on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wizard/model/wizard.h"
#include "wizard/tests/fake_env.h"

namespace qv::wizard::testing {

// The medium folder ends in a backslash, so file paths are built by plain concatenation, e.g.
// kMedium + "Install.ins" gives "D:\Medium\Install.ins".
inline const char kMedium[] = "D:\\Medium\\";

// Three components are listed under [Komponents]. Only KompA sets Minimal and Default, and KompC's
// KompName is nothing but spaces, so tests can cover blank component names.
inline std::string BaseScript() {
  return "[Program]\n"
         "AppName=Demo Steuer\n"
         "ProductID=DemoNx\n"
         "MajorProductVersion=12\n"
         "MinorProductVersion=1\n"
         "BuildProductVersion=7\n"
         "FilesSizeMain=100\n"
         "AppRegPathKey=\\Software\\Morvane\\Demo\\\n"
         "AppRegPathKeyDBSrv=\\Software\\Morvane\\DemoDB\n"
         "AppRegPathEntryDBSrv=ServerPath\n"
         "AppNormalPath={ProgramFiles}\\Demo\n"
         "AppNormalPathDBSrv=C:\\DemoServer\n"
         "AppMainExe=Demo.exe\n"
         "AppMainExeNet=Netlauf.exe\n"
         "AppMainExeDBSrv=nxServer.exe\n"
         "AppMainWindowName=Demo Steuer\n"
         "[Info]\n"
         "Text=Hallo\n"
         "[Komponents]\n"
         "KompA=x\n"
         "KompB=x\n"
         "KompC=x\n"
         "[KompA]\n"
         "KompName=Basis\n"
         "Name=Basisdateien\n"
         "Description=Die Grundausstattung\n"
         "Minimal=1\n"
         "Default=1\n"
         "[KompB]\n"
         "KompName=Extras\n"
         "Name=Zusätze\n"
         "[KompC]\n"
         "KompName=   \n"
         "Name=ohne Namen\n"
         "[Uninstall]\n"
         "DeleteFiles=2\n"
         "DeleteFile1=@Demo.ini\n"
         "DeleteFile2=@Daten\\x.tmp\n";
}

// The wizard keeps references to env, view and work. It is declared last so that it is destroyed
// before them.
struct Harness {
  FakeEnv env;
  FakeView view;
  FakeWork work;
  std::unique_ptr<Wizard> wizard;

  // Only seeds the medium's files. No wizard exists until Start is called. Passing with_archive =
  // false leaves Install.dat missing from the medium.
  explicit Harness(const std::string& script = BaseScript(), bool with_archive = true) {
    env.files[std::string(kMedium) + "Install.ins"] = ScrambleScript(script);
    if (with_archive) env.files[std::string(kMedium) + "Install.dat"] = "x";
  }
  // Each call builds a fresh Wizard, replacing any earlier one, and returns what FormCreate
  // reports.
  bool Start(std::vector<std::string> args = {}) {
    wizard = std::make_unique<Wizard>(env, view, work);
    StartupInfo info;
    info.ExePath = std::string(kMedium) + "install.exe";
    info.ExeFolder = kMedium;
    info.Args = std::move(args);
    info.UserName = "anna";
    info.ScriptFile = "C:\\Temp\\INI1.tmp";
    return wizard->FormCreate(info);
  }
  // These accessors dereference wizard, so they are valid only after Start.
  InstallState& s() { return wizard->state(); }
  Form& f() { return wizard->state().form; }
  int step() { return wizard->state().CurrentStep; }
  // Steps entered in order, from the trace.
  std::vector<int> Steps() const {
    std::vector<int> out;
    // Step lines look like "[12]  Programmschritt = ...". std::stoi on the text after '[' reads
    // the digits up to ']', giving 12.
    for (const std::string& t : env.trace)
      if (t.size() > 2 && t[0] == '[' && t.find("]  Programmschritt = ") != std::string::npos)
        out.push_back(std::stoi(t.substr(1)));
    return out;
  }
  // Fakes an earlier single-user installation: the registry install path, three files in that
  // folder, and the System.dat entry Database|NetAP set to "Nein".
  void MarkInstalledSingleUser() {
    env.SetReg("\\Software\\Morvane\\Demo", "InstallPath", "C:\\Programme\\Demo");
    env.files["C:\\Programme\\Demo\\Demo.exe"] = "x";
    env.files["C:\\Programme\\Demo\\Hostiface10.bpl"] = "x";
    env.files["C:\\Programme\\Demo\\install.log"] = "x";
    env.system_dat["Database|NetAP"] = "Nein";
  }
};

}  // namespace qv::wizard::testing
