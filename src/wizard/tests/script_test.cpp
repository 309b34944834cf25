// Start-up: the script model, placeholders, switches and the start-up failures.
#include <gtest/gtest.h>

#include "wizard/model/script_reader.h"
#include "wizard/model/startup.h"
#include "wizard/tests/wizard_fixture.h"

namespace qv::wizard::testing {
namespace {

// Replaces only the first occurrence of from. When from is absent, s is returned unchanged.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Section and key names match regardless of case, and the first of duplicate keys wins. Quotes and
// surrounding blanks are stripped from values. "0x1F" reads as hex 31, while "12a" is not a number
// and yields the default. The second half uses bare LF line endings.
TEST(ScriptReader, ProfileApiSemantics) {
  ScriptReader r;
  r.Parse(
      "; comment\r\n[Program]\r\n AppName = \"Mein Produkt\" \r\nappname=zweiter\r\nN=0x1F\r\nBad=12a\r\n"
      "[komponents]\nB=1\nA=2\nb=3\n[Empty]\n");
  EXPECT_EQ(r.ReadString("PROGRAM", "appname", "-"), "Mein Produkt");  // first wins, quotes and blanks go
  EXPECT_EQ(r.ReadInteger("Program", "N", 0), 31);
  EXPECT_EQ(r.ReadInteger("Program", "Bad", 5), 5);
  EXPECT_EQ(r.ReadInteger("Program", "Missing", -2), -2);
  EXPECT_TRUE(r.ReadBool("Program", "N", false));
  // "b=3" repeats key B in another case, so only B and A are listed, in file order.
  EXPECT_EQ(r.SectionKeys("Komponents"), (std::vector<std::string>{"B", "A"}));
  // A section header with no keys still counts as existing.
  EXPECT_TRUE(r.SectionExists("empty"));
  EXPECT_FALSE(r.SectionExists("None"));
}

TEST(Placeholders, ResolveFolderAndFile) {
  auto special = [](int kind) { return "<" + std::to_string(kind) + ">\\"; };
  // The folder result always ends in a backslash, and the file result gets none added. An unknown
  // placeholder stays literal under the base, and empty text yields the base itself.
  struct Case {
    const char* text;
    const char* base;
    const char* folder;
    const char* file;
  } cases[] = {
      {"{ProgramFiles}\\Produkt", "", "<2>\\Produkt\\", "<2>\\Produkt"},
      {"{programfiles}Produkt\\", "B\\", "<2>\\Produkt\\", "<2>\\Produkt\\"},
      {"\\\\Server\\Freigabe", "", "\\\\Server\\Freigabe\\", "\\Server\\Freigabe"},
      {"Produkt", "", "Produkt\\", "Produkt"},
      {"\\a.dll", "C:\\B\\", "C:\\B\\a.dll\\", "C:\\B\\a.dll"},
      {"{WinSys}\\a.dll", "C:\\B\\", "<0>\\a.dll\\", "<0>\\a.dll"},
      {"{QuickLaunch}", "C:\\B\\", "<10>\\", "<10>\\"},
      {"{Unbekannt}\\x", "C:\\B\\", "C:\\B\\{Unbekannt}\\x\\", "C:\\B\\{Unbekannt}\\x"},
      {"", "C:\\B\\", "C:\\B\\", "C:\\B\\"},
  };
  for (const Case& c : cases) {
    // The two functions take text and base in opposite argument order.
    EXPECT_EQ(ResolveFolder(c.text, c.base, special), c.folder) << c.text;
    EXPECT_EQ(ResolveFile(c.base, c.text, special), c.file) << c.text;
  }
}

// A switch counts with either '-' or '/' and in any case. "/?x" does not set Help, while "-?"
// does, so the whole name must match.
TEST(Switches, PrefixAndCase) {
  Switches s = ParseSwitches({"-silent", "/ONLYCLIENT", "/Repair", "Silent", "/?x"});
  EXPECT_TRUE(s.Silent);
  EXPECT_TRUE(s.OnlyClient);
  EXPECT_TRUE(s.Repair);
  EXPECT_FALSE(s.OnlyServer);
  EXPECT_FALSE(s.Help);
  EXPECT_TRUE(ParseSwitches({"-?"}).Help);
  std::string v;
  // FindParam matches the name before '=' regardless of case and returns the text after it. An
  // entry without '=' is not found, even when its text equals the name.
  EXPECT_TRUE(FindParam({"company", "SERVERNAME=db@pc"}, "ServerName", &v));
  EXPECT_EQ(v, "db@pc");
  EXPECT_FALSE(FindParam({"company"}, "company", &v));
}

TEST(Startup, SourceArgumentSplitLikeTheParameterReading) {
  // A quoted folder ending in a backslash keeps the backslash and loses both quotes.
  const std::string line = "\"D:\\Medium\\install.exe\" \"C:\\Quelle\\\" /Silent  \"\" Verein=7";
  // The program path and the empty quoted argument are dropped, and the double blank does not
  // create an empty argument.
  std::vector<std::string> args = CommandLineArguments(line);
  EXPECT_EQ(args, (std::vector<std::string>{"C:\\Quelle\\", "/Silent", "Verein=7"}));
  EXPECT_EQ(CommandLineArguments("install.exe \"C:\\Eigene Dateien\\Medium\\\""),
            std::vector<std::string>{"C:\\Eigene Dateien\\Medium\\"});
  Harness h;
  // The first argument that is not a switch becomes SourceText, and "Verein=7" sets VereinNr.
  ASSERT_TRUE(h.Start(args));
  EXPECT_EQ(h.s().SourceText, "C:\\Quelle\\");
  EXPECT_EQ(h.s().VereinNr, 7);
}

TEST(Startup, LoadsScriptIntoState) {
  Harness h;
  // An empty DBPath in the registry does not change the database folder, which still comes out as
  // the server folder plus NxDataDB.
  h.env.SetReg("\\Software\\Morvane\\DemoDB", "DBPath", "");
  // The recorded "1" for the Extras component checks the second listed component.
  h.env.system_dat["Komponents|Extras"] = "1";
  ASSERT_TRUE(h.Start());
  InstallState& s = h.s();
  EXPECT_EQ(s.SourceFolder, kMedium);
  EXPECT_EQ(s.SourceText, std::string(kMedium) + "install.exe");
  EXPECT_EQ(s.Program.AppNameQV, "Demo Steuer QV");
  EXPECT_EQ(s.Program.ProductIDNet, "DemoNx Net");
  EXPECT_EQ(s.Program.Company, "Morvane");
  EXPECT_EQ(s.Program.AppRegPathKey, "\\Software\\Morvane\\Demo");
  EXPECT_EQ(s.Program.AppRegPathEntry, "InstallPath");
  EXPECT_EQ(s.FullVersion, 1210007);
  EXPECT_EQ(s.VersionText, "12.1");
  EXPECT_EQ(s.ClientFolder(), "C:\\Programme\\Demo\\");
  EXPECT_EQ(s.ServerFolder(), "C:\\DemoServer\\");
  EXPECT_EQ(s.DBFolder(), "C:\\DemoServer\\NxDataDB\\");
  EXPECT_EQ(s.UpdateDBFolder(), "C:\\DemoServer\\NxUpdateDB\\");
  ASSERT_EQ(s.Komps.size(), 2u);  // the component with a blank KompName is not listed
  EXPECT_EQ(s.Komps[0].Name, "Basisdateien");
  EXPECT_TRUE(s.Komps[0].Checked);  // Default, nothing recorded
  EXPECT_TRUE(s.Komps[1].Checked);  // recorded "1"
  // The extra created files keep their leading '@'.
  EXPECT_EQ(s.ExtraCreatedFiles, (std::vector<std::string>{"@Demo.ini", "@Daten\\x.tmp"}));
  EXPECT_TRUE(h.f().Checked("RBVollstaendig"));
  EXPECT_TRUE(h.f().Checked("RBOnlyNet"));
  EXPECT_EQ(h.f().Text("Caption"), "Demo Steuer - Installationsassistent");
  EXPECT_EQ(h.f().Text("Label1"), "Willkommen beim Installationsassistent für Demo Steuer");
  // The harness user name, anna, is filled into the text.
  EXPECT_EQ(h.f().Text("RBOnlyI"), "nur für mich (anna)");
  EXPECT_EQ(h.f().Text("CBStartAppMainExe"), "Demo Steuer nach der Installation &starten.");
  EXPECT_EQ(h.f().Text("Label15"), "Hallo");
  EXPECT_EQ(h.f().Get("Label1").hint, "Version 12.1 (Build 7)");
  for (const char* rb : {"RBVollstaendig", "RBMinimal", "RBAngepasst"})
    EXPECT_EQ(h.f().Get(rb).hint, "Bitte einen Setuptyp auswählen.") << rb;
  EXPECT_NE(h.f().Text("Label91").find("bevor Sie Morvane kontaktieren"), std::string::npos);
  // No '%' is left, so every placeholder in Label91 was replaced.
  EXPECT_EQ(h.f().Text("Label91").find("%"), std::string::npos);
  EXPECT_EQ(h.f().Text("RichEditLizenz"), "*** Die Datei Lizenz.rtf wurde nicht gefunden! ***");
  // The unscrambled script went to the temporary file, which FormDestroy deletes.
  ASSERT_TRUE(h.env.files.count("C:\\Temp\\INI1.tmp"));
  EXPECT_NE(h.env.files["C:\\Temp\\INI1.tmp"].find("AppName=Demo Steuer\r\n"), std::string::npos);
  // A successful start leaves the wizard on step 1.
  EXPECT_EQ(h.step(), 1);
  h.wizard->FormDestroy();
  EXPECT_FALSE(h.env.files.count("C:\\Temp\\INI1.tmp"));
  // FormDestroy ends the trace with a separator line.
  EXPECT_EQ(h.env.trace.back(), "######################################################");
}

// The registry InstallPath replaces the client folder. The recorded SetupTyp 3 leaves all three
// setup-type buttons unchecked, EinAuslagern "Ja" checks its button, and /Repair checks the repair
// button.
TEST(Startup, RecordedChoicesAndRegistryWin) {
  Harness h;
  h.env.SetReg("\\Software\\Morvane\\Demo", "InstallPath", "E:\\Eigen");
  h.env.system_dat["Komponents|Basis"] = "0";
  h.env.system_dat["Komponents|SetupTyp"] = "3";
  h.env.system_dat["Database|EinAuslagern"] = "Ja";
  ASSERT_TRUE(h.Start({"/Repair"}));
  EXPECT_EQ(h.s().ClientFolder(), "E:\\Eigen\\");
  EXPECT_FALSE(h.s().Komps[0].Checked);  // recorded "0" beats Default
  EXPECT_FALSE(h.f().Checked("RBVollstaendig"));
  EXPECT_FALSE(h.f().Checked("RBMinimal"));
  EXPECT_FALSE(h.f().Checked("RBAngepasst"));
  EXPECT_TRUE(h.f().Checked("RBEinAuslagern"));
  EXPECT_TRUE(h.f().Checked("RBReparieren"));
}

TEST(Startup, EnduserEditionTexts) {
  // Enduser=1 is inserted just before [Info], so it belongs to whatever section precedes [Info] in
  // the base script.
  Harness h(Replace(BaseScript(), "[Info]", "Enduser=1\n[Info]"));
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(h.f().Text("Label14"), "");
  EXPECT_EQ(h.f().Text("Label2").find("vorhandene Version"), std::string::npos);
  EXPECT_NE(h.f().Text("Label91").find("bevor Sie den Support kontaktieren"), std::string::npos);
  EXPECT_EQ(h.f().Get("Label1").hint, "");
}

// The help switch shows one message and ends the start with a false result but the OK exit code.
TEST(Startup, HelpListsParametersAndEnds) {
  Harness h;
  EXPECT_FALSE(h.Start({"/?"}));
  ASSERT_EQ(h.view.messages.size(), 1u);
  EXPECT_EQ(h.view.messages[0].rfind("Parameter:\n\n/OnlyClient ", 0), 0u);
  EXPECT_NE(h.view.messages[0].find("\n/Silent                                            - Installation ohne "
                                    "Benutzereingabe"),
            std::string::npos);
  EXPECT_EQ(h.view.messages[0].back(), 'e');  // the last line has no line break
  EXPECT_EQ(h.wizard->exit_code(), kExitOk);

  // The end-user edition lists only /Repair and /Silent.
  Harness e(Replace(BaseScript(), "[Info]", "Enduser=1\n[Info]"));
  EXPECT_FALSE(e.Start({"-?"}));
  EXPECT_EQ(e.view.messages[0],
            "Parameter:\n\n/Repair                                          - Programm "
            "\"reparieren\" auswählen\n/Silent                                            - "
            "Installation ohne Benutzereingabe");
}

// Each case either starts or fails with the single message "Installationsdateien nicht gefunden!"
// and kExitStartFailed. A W98 size of 0 needs no archive file, but a size of 1 does; likewise a
// Verein count of 0 needs no file, but a count of 1 does.
TEST(Startup, MissingFilesEndTheStart) {
  struct Case {
    const char* name;
    std::string script;
    bool archive;
    bool ok;
  } cases[] = {
      {"complete", BaseScript(), true, true},
      {"archive size 0, file absent", Replace(BaseScript(), "FilesSizeMain=100", "FilesSizeW98=0"), false, true},
      {"archive missing", BaseScript(), false, false},
      {"w98 missing", Replace(BaseScript(), "FilesSizeMain=100", "FilesSizeW98=1"), false, false},
      {"verein count 0", Replace(BaseScript(), "[Info]", "[Verein]\nCount=0\nFilesSize01=5\n[Info]"), true, true},
      {"verein count 1", Replace(BaseScript(), "[Info]", "[Verein]\nCount=1\nFilesSize01=5\n[Info]"), true, false},
      {"empty AppName", Replace(BaseScript(), "AppName=Demo Steuer", "AppName="), true, false},
      {"empty server key", Replace(BaseScript(), "AppRegPathEntryDBSrv=ServerPath", ""), true, false},
  };
  for (const Case& c : cases) {
    // The second argument decides whether the archive file exists on the fake medium.
    Harness h(c.script, c.archive);
    EXPECT_EQ(h.Start(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(h.view.errors, std::vector<std::string>{"Installationsdateien nicht gefunden!"}) << c.name;
      EXPECT_EQ(h.wizard->exit_code(), kExitStartFailed);
    }
  }
  // With the medium's files removed, the start fails with the same message.
  Harness none;
  none.env.files.clear();
  EXPECT_FALSE(none.Start());
  EXPECT_EQ(none.view.errors.front(), "Installationsdateien nicht gefunden!");
  // With a trace file the start goes on after the message.
  Harness traced(BaseScript(), false);
  traced.env.trace_on = true;
  EXPECT_TRUE(traced.Start());
  EXPECT_TRUE(traced.f().Visible("LabelStepp"));
}

// A failing special-folder lookup is shown as an error, traced with the "Fehler: " prefix, and
// ends the start with kExitStartFailed.
TEST(Startup, UnexpectedErrorEndsWithExitCode3) {
  Harness h;
  h.env.special_folder_error = "Sonderordner nicht ermittelbar";  // AppNormalPath names {ProgramFiles}
  EXPECT_FALSE(h.Start());
  EXPECT_EQ(h.view.errors, std::vector<std::string>{"Sonderordner nicht ermittelbar"});
  EXPECT_EQ(h.wizard->exit_code(), kExitStartFailed);
  EXPECT_TRUE(h.env.Traced("Fehler: Sonderordner nicht ermittelbar"));
}

// The script is found only in the medium's Install subfolder, so SourceFolder and the license file
// come from there. SourceText stays the folder given on the command line.
TEST(Startup, InstallSubfolderAndInstallClientChoice) {
  Harness h;
  h.env.files.clear();
  h.env.files[std::string(kMedium) + "Install\\Install.ins"] = ScrambleScript(BaseScript());
  h.env.files[std::string(kMedium) + "Install\\Install.dat"] = "x";
  h.env.files[std::string(kMedium) + "Install\\Lizenz.rtf"] = "{\\rtf1}";
  // The recorded lower-case "nein" still checks RBClientNein.
  h.env.system_dat["Database|InstallClient"] = "nein";
  ASSERT_TRUE(h.Start({"C:\\quelle"}));
  EXPECT_EQ(h.s().SourceFolder, std::string(kMedium) + "Install\\");
  EXPECT_EQ(h.s().SourceText, "C:\\quelle");
  EXPECT_EQ(h.wizard->license_file(), std::string(kMedium) + "Install\\Lizenz.rtf");
  EXPECT_TRUE(h.f().Checked("RBClientNein"));
  Harness c;
  c.env.system_dat["Database|InstallClient"] = "Nein";
  // /OnlyClient overrides the recorded "Nein" and checks RBClientJa.
  ASSERT_TRUE(c.Start({"/OnlyClient"}));
  EXPECT_EQ(c.s().SourceText, std::string(kMedium) + "install.exe");  // a switch is not the source
  EXPECT_TRUE(c.f().Checked("RBClientJa"));
}

}  // namespace
}  // namespace qv::wizard::testing
