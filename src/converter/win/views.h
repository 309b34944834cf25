// The views embedded in the converter's main window: the engine views (server, database, tables, range
// and filter restriction, fields), the range dialog and the parameter view of the transfer manager. Each
// view is a child dialog from the program's resources; it talks to its object only through the object's
// view events (OnApplyViewToEngine, OnApplyEngineToView, OnSelectTargetTable, OnApplyViewToManager,
// OnApplyManagerToView), which it connects when created and disconnects when destroyed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "converter/flashfiler_engine.h"
#include "converter/nexus_engine.h"
#include "converter/transfer_manager.h"
#include "converter/win/win_util.h"

namespace qv::converter::win {

// TdlgSetRange: edits the values of a range. Returns true on OK (the values then hold the dialog's
// flags, null marks and texts); on Cancel the values stay as they were.
bool EditRangeDialog(HINSTANCE instance, HWND owner, TNxiRangeValues& values);

// The common part of both engine views (pages "&Tabellen", "&Restriktionen", "&Felder") and the server
// and database pages the engine views add in front of them.
class TfrmTemplateControlView {
 public:
  virtual ~TfrmTemplateControlView();
  TfrmTemplateControlView(const TfrmTemplateControlView&) = delete;
  TfrmTemplateControlView& operator=(const TfrmTemplateControlView&) = delete;

  // Creates the child dialog inside `parent` (hidden); false when it could not be created.
  bool Create(HWND parent);
  HWND Handle() const { return hwnd_; }
  // The activation handler: evaluates which pages and controls are enabled.
  void ShowHandler();
  // The pop-up commands "Alles" / "Nichts" (also Ctrl+A / Ctrl+D) on the list that has the focus.
  void CheckFocusedList(bool check);
  // Refreshes the table list (Algorithms of the tables page). keepChecks: the tables checked in the list stay
  // checked where the new list has them (a change of the folder), instead of the engine's last choice.
  void RefreshTables(bool keepChecks = false);
  // Opens the folder typed into the folder field when it is not the one whose tables the view lists; true
  // when it was another folder (the table list was reloaded). A folder left unchanged keeps every choice.
  bool CommitFolder();

 protected:
  // other: the target engine for the source view (it follows the source's table choice), the source engine
  // for the target view (whose table name depends on the number of source tables). Not owned.
  TfrmTemplateControlView(HINSTANCE instance, TNxiBasicDataEngine& engine, TNxiBasicDataEngine* other);

  // Engine-specific parts, provided by the engine views.
  virtual std::vector<std::string>& ServerNames() = 0;
  virtual std::string& ServerEntryName() = 0;
  virtual std::string& DatabaseName() = 0;
  virtual void SelectServer(int index) = 0;
  virtual void SelectDatabase(const std::string& name, bool directoryMode) = 0;
  virtual std::string DefaultFolderName() const = 0;
  virtual std::string ExplorerTitle() const = 0;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
  void InitDialog();
  void ShowPage(int page);
  void ApplyViewToEngine();
  void ApplyEngineToView();
  void SelectTargetTable(const std::string& name);
  void TablesChecked();
  void LoadRangeFields(const std::string& indexName);
  void ShowRangeTexts();
  void ClearRestrictions(const char* filterText, const char* fieldText);
  void SelectServerFromList();
  void OpenDatabase();
  void Explorer();
  void NewPath();
  void Restriction();
  bool IsSource() const { return !engine_.IsTarget; }
  int PageCount() const { return IsSource() ? 5 : 3; }

  HINSTANCE instance_;
  TNxiBasicDataEngine& engine_;
  TNxiBasicDataEngine* other_;
  HWND hwnd_ = nullptr;
  Anchors anchors_;
  int page_ = 0;
  bool filling_ = false;  // lists are being filled: check changes are not the user's
  bool fieldsPlaceholder_ = true;
  TNxiRangeValues range_;  // working copy of the range values
  int checkedCount_ = 0;
  std::string currentTable_;  // the table the restriction and field pages refer to
  std::string indexTable_;    // the table whose indexes IndexNames lists
  std::string tableName_;     // target view: the single table's name while the field shows another text
  std::string shownFolder_;   // the folder whose tables the view lists (the engine's DatabaseName)
};

// An engine view over an engine with server entries and a database folder.
class TEngineControlView : public TfrmTemplateControlView {
 public:
  TEngineControlView(HINSTANCE instance, TNxiServerEngine& engine, TNxiBasicDataEngine* other, const char* folderName,
                     const char* explorerTitle)
      : TfrmTemplateControlView(instance, engine, other),
        engine_(engine),
        folderName_(folderName),
        explorerTitle_(explorerTitle) {}

 protected:
  std::vector<std::string>& ServerNames() override { return engine_.ServerNames; }
  std::string& ServerEntryName() override { return engine_.ServerEntryName; }
  std::string& DatabaseName() override { return engine_.DatabaseName; }
  void SelectServer(int index) override { engine_.SelectServer(index); }
  void SelectDatabase(const std::string& name, bool directoryMode) override {
    engine_.SelectDatabase(name, directoryMode);
  }
  std::string DefaultFolderName() const override { return folderName_; }
  std::string ExplorerTitle() const override { return explorerTitle_; }

 private:
  TNxiServerEngine& engine_;
  const char* folderName_;
  const char* explorerTitle_;
};

// The source view: directory "FlashFiler2" beside the program; the target view follows its table choice.
class TfrmFlashFilerControlView : public TEngineControlView {
 public:
  TfrmFlashFilerControlView(HINSTANCE instance, TNxiFlashFilerEngine& engine, TNxiBasicDataEngine* target)
      : TEngineControlView(instance, engine, target, "FlashFiler2", "Select directory containing FlashFiler tables.") {}
};

// The target view: directory "Nexus" beside the program, which "&Neuer Pfad" can create.
class TfrmNexusControlView : public TEngineControlView {
 public:
  TfrmNexusControlView(HINSTANCE instance, TNxiNexusEngine& engine, TNxiBasicDataEngine* source)
      : TEngineControlView(instance, engine, source, "Nexus", "Select directory containing Nexus tables") {}
};

// TfrmTransferManagerControlView: transfer type, string handling, block size and the index settings.
class TfrmTransferManagerControlView {
 public:
  TfrmTransferManagerControlView(HINSTANCE instance, TNxiTransferManager& manager);
  ~TfrmTransferManagerControlView();
  TfrmTransferManagerControlView(const TfrmTransferManagerControlView&) = delete;
  TfrmTransferManagerControlView& operator=(const TfrmTransferManagerControlView&) = delete;

  bool Create(HWND parent);
  HWND Handle() const { return hwnd_; }
  // The locale code of the current selection (CodeChange shows it).
  int LocaleCode() const { return localeCode_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
  void InitDialog();
  void ApplyViewToManager();
  void ApplyManagerToView();
  void CodeChange();
  std::string BoxText(int id, const std::string& kept) const;

  HINSTANCE instance_;
  TNxiTransferManager& manager_;
  HWND hwnd_ = nullptr;
  int localeCode_ = 0;
  std::string language_, sorting_;  // texts set from the manager (kept when no item matches)
};

}  // namespace qv::converter::win
