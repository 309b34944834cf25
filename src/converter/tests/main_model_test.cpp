// What the main window and its views show and keep, without a window: range texts and key fields of a
// range, the locale code of the parameter view, the user settings in the registry, the error that ends an
// interactive import, and when the program stays silent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "converter/data_mover.h"
#include "converter/importer_settings.h"
#include "converter/locale_list.h"
#include "converter/program_messages.h"
#include "converter/range_values.h"
#include "converter/tests/memory_engine_test_util.h"
#include "platform/fake/fake_platform.h"

namespace qv::converter {
namespace {

using platform::RegRoot;

TEST(RangeView, TextsAndKeyFieldsOfATwoFieldIndex) {
  struct Case {
    bool secondStartNull, secondEndNull;
    std::string secondEnd;
    std::string startText, endText;
    int keyFields;
  } cases[] = {
      {true, true, "", "[1000]", "[1999]", 1},             // second field null at both ends: left out
      {true, false, "5", "[1000, NULL]", "[1999, 5]", 2},  // null start, end 5: both fields used
      {false, false, "", "[1000, '']", "[1999, '']", 2},   // empty values are shown as ''
  };
  for (const auto& c : cases) {
    TNxiRangeValues v;
    v.IndexName = "KDNR_IDX";
    v.FieldCount = 2;
    // Fields are name, type, start-is-null, start, end-is-null and end; only the second field
    // varies between the cases.
    v.EnsureField(1) = {"KDNR", TFieldType::ftInteger, false, "1000", false, "1999"};
    v.EnsureField(2) = {"ART", TFieldType::ftInteger, c.secondStartNull, "", c.secondEndNull, c.secondEnd};
    v.UpdateTexts();
    EXPECT_EQ(v.StartText, c.startText);
    EXPECT_EQ(v.EndText, c.endText);
    EXPECT_EQ(v.UsedKeyFields(), c.keyFields) << c.startText;
  }
  // A single field that is null at both ends uses no key field, and the exclusive start is
  // appended to the start text.
  TNxiRangeValues v;
  v.FieldCount = 1;
  v.EnsureField(1) = {"KDNR", TFieldType::ftInteger, true, "", true, ""};
  v.StartKeyExclusive = true;
  v.UpdateTexts();
  EXPECT_EQ(v.StartText, "[NULL] - [KeyExclusive]");
  EXPECT_EQ(v.EndText, "[NULL]");
  EXPECT_EQ(v.UsedKeyFields(), 0);
}

TEST(ParameterView, LanguagesSortingsAndLocaleCode) {
  const auto& languages = LanguageItems();
  // The list must hold 137 languages with no name given twice, since a locale code is looked up by
  // name.
  ASSERT_EQ(languages.size(), 137u);
  std::set<std::string> names;
  for (const auto& l : languages) names.insert(l.Name);
  EXPECT_EQ(names.size(), 137u) << "language names must be unique";
  EXPECT_EQ(SortingItems().size(), 10u);

  struct Case {
    const char* language;
    const char* sorting;
    const char* code;
  } cases[] = {
      {"German Germany", "German Phone Book order", "00010407"},
      {"German Germany", "Sorting Default", "00000407"},
      {"Process Default Language", "Sorting Default", "00000400"},
      {"Language-Neutral", "Sorting Default", "00000000"},
      {"Chinese PRC", "PRC Chinese Stroke Count order", "00020804"},
      {"Norwegian Norway (Bokmål)", "Sorting Default", "00000414"},
      {"", "Sorting Default", "ffffffff"},  // no language: -1
      {"German Germany", "", "ffff0407"},   // no sorting: 65535
      {"Klingonisch", "gibt es nicht", "fffeffff"},
  };
  // The code text is eight hex digits, sorting in the upper four and language in the lower four:
  // German Germany (0407) with phone book order (0001) gives 00010407. An unknown language and
  // sorting together give fffeffff rather than ffffffff.
  for (const auto& c : cases)
    EXPECT_EQ(LocaleCodeText(LocaleCode(c.language, c.sorting)), c.code) << c.language << " / " << c.sorting;
}

// FakePlatform stands in for the registry; options_ and servers_ are the two subkeys below the
// importer settings key that the tests inspect.
class Settings : public ::testing::Test {
 protected:
  platform::FakePlatform reg_;
  const std::string options_ = std::string(kImporterSettingsKey) + "\\Options";
  const std::string servers_ = std::string(kImporterSettingsKey) + "\\Registered Servers";
};

TEST_F(Settings, DefaultsWhenNothingIsStored) {
  TnxIConfig c;
  c.LoadSettings(reg_);
  EXPECT_EQ(c.WindowBottom, 0);
  EXPECT_FALSE(c.HasStoredPosition());
  EXPECT_EQ(c.WindowState, wsNormal);
  EXPECT_EQ(c.Splitter, -1);
  EXPECT_TRUE(c.ShowBrowser);
  EXPECT_FALSE(c.LiveDatasets);
  EXPECT_TRUE(c.AvailableIndexFieldsSorted);
  EXPECT_EQ(c.DefaultTimeout, 10000);
  EXPECT_TRUE(c.RegisteredServers.empty());
}

TEST_F(Settings, RoundTripRewritesTheKeys) {
  // A stale value and a stale server subkey are planted first so the test can see that saving
  // replaces the stored keys.
  ASSERT_TRUE(reg_.RegWriteString(RegRoot::kCurrentUser, options_, "Veraltet", "x").ok());
  ASSERT_TRUE(reg_.RegEnsureKey(RegRoot::kCurrentUser, servers_ + "\\Alt").ok());
  TnxIConfig c;
  c.StoreWindow(10, 20, 810, 620, wsMaximized);
  c.Splitter = 123;
  c.AvailableIndexFieldsSorted = false;
  c.LastServer = "Server 1";
  c.DefaultTimeout = 2500;
  c.ShowBrowser = c.LiveDatasets = true;
  c.RegisteredServers = {"Server 1", "Server 2"};
  ASSERT_TRUE(c.SaveSettings(reg_).ok());

  EXPECT_EQ(reg_.RegReadString(RegRoot::kCurrentUser, options_, "Window").value(), "10 20 810 620");
  EXPECT_FALSE(reg_.RegReadString(RegRoot::kCurrentUser, options_, "Veraltet").ok()) << "Options written anew";
  TnxIConfig r;
  r.LoadSettings(reg_);
  EXPECT_EQ((std::vector<int>{r.WindowLeft, r.WindowTop, r.WindowRight, r.WindowBottom}),
            (std::vector<int>{10, 20, 810, 620}));
  EXPECT_EQ(r.WindowState, wsMaximized);
  EXPECT_FALSE(r.HasStoredPosition()) << "a maximized window is restored maximized";
  EXPECT_EQ(r.Splitter, 123);
  EXPECT_FALSE(r.AvailableIndexFieldsSorted);
  EXPECT_EQ(r.LastServer, "Server 1");
  EXPECT_EQ(r.DefaultTimeout, 2500);
  EXPECT_FALSE(r.ShowBrowser);
  EXPECT_FALSE(r.LiveDatasets);
  EXPECT_EQ(r.RegisteredServers, (std::vector<std::string>{"Server 1", "Server 2"}));

  // A minimized window is stored with state 0, the normal state, so after loading it has a stored
  // position to restore.
  r.StoreWindow(1, 2, 3, 4, wsMinimized);
  ASSERT_TRUE(r.SaveSettings(reg_).ok());
  EXPECT_EQ(reg_.RegReadDword(RegRoot::kCurrentUser, options_, "WindowState").value(), 0u) << "minimized as normal";
  TnxIConfig n;
  n.LoadSettings(reg_);
  EXPECT_TRUE(n.HasStoredPosition());
}

TEST_F(Settings, WindowTextIsReadUpToTheFirstWordThatIsNoNumber) {
  struct Case {
    const char* text;
    std::vector<int> window;
  } cases[] = {
      {"1 2 3 4", {1, 2, 3, 4}},
      {"  -5   6 7 8 ", {-5, 6, 7, 8}},
      {"1 2 3 4 5 6", {1, 2, 3, 6}},  // later numbers replace the fourth
      {"1 2 x 4", {1, 2, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"1 2 3 99999999999999999999", {1, 2, 3, 0}},
      {"1 2 3 4294967296", {1, 2, 3, 0}},  // beyond a 32-bit integer: no integer
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reg_.RegWriteString(RegRoot::kCurrentUser, options_, "Window", c.text).ok());
    TnxIConfig r;
    r.LoadSettings(reg_);
    EXPECT_EQ((std::vector<int>{r.WindowLeft, r.WindowTop, r.WindowRight, r.WindowBottom}), c.window) << c.text;
  }
}

TEST_F(Settings, AFailedWriteIsReported) {
  // Every RegWriteString of the fake registry now fails with access denied.
  reg_.FailOperation("RegWriteString", platform::kErrAccessDenied);
  TnxIConfig c;
  c.RegisteredServers = {"S"};
  EXPECT_FALSE(c.SaveSettings(reg_).ok());
  // SaveSettings returns the failure yet still creates the server subkey, so one failed write does
  // not stop the rest.
  EXPECT_TRUE(reg_.RegKeyExists(RegRoot::kCurrentUser, servers_ + "\\S")) << "the other values are still written";
}

TEST(ProgramMessages, NoWaitInEveryFormTheOptionsAccept) {
  const auto dir = std::filesystem::temp_directory_path() / "konvido-nowait-test";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "param.txt").string();
  // The parameter file mixes a comment line, an option with a blank in its path, and -nowait,
  // which the @ form must find.
  std::ofstream(file) << "# Parameter\r\n-fd=C:\\Alt Daten\r\n-nowait\r\n";
  struct Case {
    std::vector<std::string> args;
    bool quiet;
  } cases[] = {
      {{"-auto", "-nowait", "-noabort"}, true},
      {{"/nowait"}, true},
      {{"-nowait+"}, true},
      {{"-nowaitJ"}, true},
      {{"nowait=+"}, true},
      {{" -NOWAIT "}, true},
      {{"@" + file}, true},
      {{"-nowait", "-nowait-"}, false},  // the last value given counts
      {{"-nowaitN"}, false},
      {{"-auto"}, false},
      {{}, false},
      {{"Unbekannt", "-nowait"}, false},  // the parser stops at the bare word, as the run's parser does
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // NoWaitRequested is given the arguments as the program would receive them; shown names the
    // failing case.
    EXPECT_EQ(NoWaitRequested(c.args), c.quiet) << shown;
  }
  std::filesystem::remove_all(dir);
}

// The hook of the main window as far as the import's end is concerned: the events it receives.
class EventsHook : public TNxiDisplayHook {
 public:
  std::vector<std::pair<int, std::string>> events;
  bool IsAborted() override { return false; }
  void ResetAbort() override {}
  void RecordProgress(long long, long long) override {}
  void BeginRun() override {}
  void EndRun() override {}
  void ShowStatus(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
  void ShowEventLog() override {}
  void LogEvent(std::uint8_t kind, const std::string& text) override { events.emplace_back(kind, text); }
  void TableProgress(const std::string&, const std::string&, long long, long long) override {}
};

TEST(ProgramMessages, AnErrorThatEndsAnInteractiveImportIsLoggedAndReturned) {
  // Calls fail each time CheckConnection is called, so the case's exception comes out of the
  // source's connection check.
  struct FailingEngine : testing::MemEngine {
    using MemEngine::MemEngine;
    std::function<void()> fail;
    bool CheckConnection() override {
      if (fail) fail();
      return true;
    }
  };
  struct Case {
    std::function<void()> fail;
    std::string message;  // "" when the run ends on its own
  } cases[] = {
      {nullptr, ""},
      {[] { throw std::runtime_error("Verbindung zum Server verloren"); },
       "Die Übertragung wurde wegen eines Fehlers beendet:\r\nVerbindung zum Server verloren"},
      {[] { throw 42; }, "Die Übertragung wurde wegen eines unerwarteten Fehlers beendet."},
  };
  for (const auto& c : cases) {
    TNxiCommandLineParser options(2);
    // The converter's options are registered before the engines and the manager are built from
    // them.
    RegisterConverterOptions(options);
    FailingEngine source(options);
    testing::MemEngine target(options);
    source.fail = c.fail;
    testing::MemConverter converter;
    TNxiBasicDataMover mover;
    // The manager gets pointers to the locals of this iteration, which all live until the
    // iteration ends.
    TNxiTransferManager manager(options, &source, &target, &converter, &mover);
    EventsHook hook;
    manager.SetHooks(&hook);
    // An empty result means the run ended on its own; its last event is then the empty-table-list
    // message.
    EXPECT_EQ(RunInteractiveImport(manager), c.message);
    ASSERT_FALSE(hook.events.empty());
    if (c.message.empty()) {
      EXPECT_EQ(hook.events.back().second, "Die Liste der Tabellen war leer");
    } else {
      // A std::exception's text follows the fixed lead-in after a line break; any other thrown
      // value gives the generic message, both as kind 2 events.
      EXPECT_EQ(hook.events.back(), std::make_pair(2, c.message)) << "the error is an event: log and event table";
    }
  }
}

}  // namespace
}  // namespace qv::converter
