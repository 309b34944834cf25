// The wizard's state as the working steps see it: the script model, the form's control states, the
// component list, the folders and the decisions' cache, plus the two interfaces through which the steps
// reach the window (View) and the operating system (Env).
//
// Ownership: one Wizard object (wizard.h) owns one InstallState for the whole run. Working steps receive a
// WizardContext& and may read and change everything reachable from it; they never keep references past
// the call.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wizard/model/env.h"
#include "wizard/model/form.h"
#include "wizard/model/script_reader.h"

namespace qv::wizard {

// One component of the script (section named by a key of [Komponents]).
struct KompItem {
  std::string Section;      // script section of the component
  std::string KompName;     // trimmed "KompName"; key in System.dat [Komponents]
  std::string Name;         // "Name": text in the component list and in progress messages
  bool OnlyForNet = false;  // "OnlyForNet"
  bool Default = false;     // "Default": preselected when no earlier choice is recorded
  bool Minimal = false;     // "Minimal": part of the setup type Minimal
  bool Checked = false;     // the entry's check mark in KompCheckListBox (custom selection)
};

// Setup type radio buttons of page 13 (none selected is possible: a recorded value outside 0..2).
enum class SetupType { kNone = -1, kComplete = 0, kMinimal = 1, kCustom = 2 };

// [Program] keys, read in this order with these defaults by LoadInstallScript.
struct ProgramKeys {
  std::string AppName, AppNameQV, AppNameNet, ProductID, ProductIDQV, ProductIDNet, Company;
  std::string ProductIDDBServer, ProductIDDBService;
  int MajorProductVersion = 1, MinorProductVersion = 0, BuildProductVersion = 0;
  bool UpdatePack = false;
  int Enduser = 0, WithOutButtonPics = 0;
  std::string NxDataDB, NxLocaldb, NxFrmsdb, NxDataDBsrv, NxUpdateDBsrv, ProductVersionNet;
  std::string AppRegPathKey, AppRegPathEntry, AppRegPathKeyDBSrv, AppRegPathEntryDBSrv;
  std::string AppNormalPath, AppNormalPathDBSrv;  // resolved, with trailing backslash when not empty
  std::string AppMainExe, AppMainExeNet, AppMainExeDBSrv, AppMainWindowName, FileNotExist;
};

// Sizes of the nine fixed archives; a size above 0 means the archive is present and is processed.
struct ArchiveSizes {
  int64_t Main = 0, W98 = 0, Win = 0, Com = 0, Net = 0, Cli = 0, IO = 0, Srv = 0, Verein01 = 0;
};

// Command-line switches of install.exe ("/" or "-", any case).
struct Switches {
  bool Help = false, Silent = false, OnlyClient = false, OnlyServer = false, Repair = false;
  // Unattended runs: "/Name=file" switches (empty when not given) and "/SecretsEnv", "/Verify".
  std::string Log, Result, Answers, SaveAnswers, Secrets;
  bool SecretsEnv = false, Verify = false;
};

struct InstallState {
  // Start-up
  std::string SourceFolder;  // with trailing backslash; "Install\" appended when Install\Install.ins exists
  std::string SourceText;    // first command-line argument or the wizard's own path
  std::string ScriptFile;    // temporary file with the unscrambled script (Windows build)
  ScriptReader Script;       // the unscrambled script
  Switches Switch;
  std::vector<std::string> Args;  // command-line arguments (without the program name)

  // Script values
  ProgramKeys Program;
  ArchiveSizes Sizes;
  int VereinCount = 0;                         // [Verein] "Count"
  int FullVersion = 100000;                    // Major*100000 + Minor*10000 + Build
  std::string VersionText = "1.0";             // Major "." Minor
  std::vector<KompItem> Komps;                 // component list in [Komponents] order
  std::vector<std::string> ExtraCreatedFiles;  // [Uninstall] DeleteFile1..n

  // Decisions' cache and step state
  int CurrentStep = 0;
  bool StepWorkSuppressed = false;
  bool MovingBack = false;
  bool CanAutoUpdateOld = false;
  bool FirstInstallChecked = false, FirstInstall = false;
  int FirstInstallAnswer = 0;  // 0 not asked yet, 1 first installation, 2 not
  std::string OldVersionFolder;
  int VereinNr = 0;  // association number; 0 = none ("Verein=" parameter)
  bool AcceptDrops = false;
  // Databases converted for the new server (alias, folder), in the order of conversion; they follow
  // "QrvDB" and "UpdateDB" in the server's alias list.
  std::vector<std::pair<std::string, std::string>> ExtraAliases;

  // Control states (texts, checks, visibility) of the wizard form, by control name.
  Form form;

  // Folders of the four folder edits (read from / written to the form).
  std::string ClientFolder() const { return form.Text("DirectoryEditClient"); }
  std::string ServerFolder() const { return form.Text("DirectoryEditDBServer"); }
  std::string DBFolder() const { return form.Text("DirectoryEditDB"); }
  std::string UpdateDBFolder() const { return form.Text("DirectoryEditUpdateDB"); }

  SetupType Setup() const;                             // from RBVollstaendig/RBMinimal/RBAngepasst
  bool OhneSetuptyp() const { return Komps.empty(); }  // without trace line
  // Whether component i is installed under the chosen setup type.
  // REQUIRES: i < Komps.size()
  bool IsKompSelected(size_t i) const;
  // Value written to System.dat [Komponents] "SetupTyp": 0 without components, else 2/1/0.
  int SetupTypToRecord() const;
};

}  // namespace qv::wizard
