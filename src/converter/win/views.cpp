/*
 * Win32 dialog views that edit a data engine and the transfer settings. An engine view serves
 * either the source or the target side, with tab pages for server, database folder, tables,
 * restrictions and fields; a small modal dialog edits range bounds. Create registers lambdas on
 * the engine or manager (OnApplyViewToEngine, OnApplyEngineToView, OnSelectTargetTable,
 * OnApplyViewToManager, OnApplyManagerToView) through which the other side pulls view state in and
 * pushes engine state out; the destructors clear them. In the source view, checking tables drives
 * TablesChecked, which reloads indexes and fields and tells the other engine which target table to
 * select. Check lists are list views whose placeholder rows carry no check box, so the list
 * helpers skip them.
 */
#include "converter/win/views.h"

#include <commctrl.h>
#include <shlobj.h>

#include "converter/fs_util.h"
#include "converter/locale_list.h"
#include "converter/win/resource.h"
#include "platform/win32/handles.h"

namespace qv::converter::win {
namespace {

// Placeholder texts. Besides being shown, kNoIndexes and kOriginalName are compared against
// control text later, so that a placeholder is never taken for a real index or table name.
const char kNoTables[] = "No tables available";
// Text of the disabled target name field while several source tables are checked;
// ApplyViewToEngine never passes it on as a table name.
const char kOriginalName[] = "Original name will be used.";
const char kNoTable[] = "No table selected.";
// The "\r\n" gives two lines: as two rows in the field list through ListPlaceholder, and as two
// lines in the filter edit.
const char kManyFilter[] = "More than one table selected\r\nAll records will be used.";
const char kManyFields[] = "More than one table selected\r\nAll available fields will be used.";
const char kNoIndexes[] = "No indexes available.";

// Controls of each page of an engine view.
const std::vector<int> kServerPage = {IDC_LBL_SERVER, IDC_SERVER_LIST, IDC_BTN_SERVER_REFRESH};
// kAliasPanel and kDirectoryPanel share page 1; ShowPage shows only one of them, chosen by the
// server list selection.
const std::vector<int> kAliasPanel = {IDC_LBL_ALIAS, IDC_ALIAS_LIST, IDC_BTN_ALIAS_REFRESH};
const std::vector<int> kDirectoryPanel = {IDC_LBL_DIR, IDC_DIR_EDIT, IDC_BTN_EXPLORER, IDC_BTN_NEWPATH};
const std::vector<int> kSourceTablesPage = {IDC_LBL_SOURCE_TABLES, IDC_SOURCE_TABLES, IDC_BTN_ALL, IDC_BTN_NONE,
                                            IDC_BTN_TABLE_REFRESH};
// Shares IDC_BTN_TABLE_REFRESH with kSourceTablesPage, so ShowPage hides both table pages before
// it shows one; otherwise hiding the unused page would hide the shared button again.
const std::vector<int> kTargetTablesPage = {IDC_LBL_DEST_TABLE, IDC_TABLE_NAME, IDC_DEST_TABLES, IDC_BTN_TABLE_REFRESH};
// Shown only when the engine reports RangesSupported, and enabled only for a single checked table
// with at least one real index.
const std::vector<int> kRangeGroup = {IDC_GRP_RANGE,     IDC_LBL_INDEX,       IDC_INDEX_NAMES,
                                      IDC_USE_RANGE,     IDC_LBL_RANGE_START, IDC_RANGE_START,
                                      IDC_LBL_RANGE_END, IDC_RANGE_END,       IDC_BTN_RESTRICT};
const std::vector<int> kFilterGroup = {IDC_GRP_FILTER, IDC_LBL_FILTER, IDC_FILTER, IDC_USE_FILTER};
const std::vector<int> kFieldsPage = {IDC_LBL_FIELDS, IDC_FIELD_LIST};

// Toggles visibility only; enabled state is handled separately by EnableControls in ShowHandler.
void ShowControls(HWND dlg, const std::vector<int>& ids, bool show) {
  for (int id : ids) ShowWindow(GetDlgItem(dlg, id), show ? SW_SHOW : SW_HIDE);
}
void EnableControls(HWND dlg, const std::vector<int>& ids, bool enable) {
  for (int id : ids) EnableWindow(GetDlgItem(dlg, id), enable);
}

// Only BST_CHECKED counts, so an indeterminate box reads as unchecked.
bool IsChecked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }
void SetChecked(HWND dlg, int id, bool on) { CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED); }

// Check lists are list views with check boxes and one column.
void ListInit(HWND list) {
  ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH;
  col.cx = 2000;
  ListView_InsertColumn(list, 0, &col);
}
void ListClear(HWND list) { ListView_DeleteAllItems(list); }
// Appends at the end (iItem is the current count) and returns the new index, or -1 when the insert
// fails. The wide copy is needed because pszText takes a non-const pointer.
int ListAdd(HWND list, const std::string& text) {
  std::wstring w = W(text);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = ListView_GetItemCount(list);
  item.pszText = &w[0];
  return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}
// A line of text in place of the list's items (no check box).
void ListPlaceholder(HWND list, const std::string& text) {
  ListClear(list);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find("\r\n", pos);
    int i = ListAdd(list, text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos));
    ListView_SetItemState(list, i, 0, LVIS_STATEIMAGEMASK);
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
}
// Reads at most 511 wide characters into the 512-slot buffer, leaving room for the terminator;
// longer names come back cut off.
std::string ListText(HWND list, int i) {
  wchar_t buf[512] = {};
  LVITEMW item{};
  item.iSubItem = 0;
  item.pszText = buf;
  item.cchTextMax = 511;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  return U(buf);
}
// Uses the standard list view check-box images: image 1 is unchecked, image 2 is checked, and 0
// means no box. Returns the checked texts in list order, and never a placeholder row.
std::vector<std::string> ListChecked(HWND list) {
  std::vector<std::string> out;
  int n = ListView_GetItemCount(list);
  for (int i = 0; i < n; ++i)
    if (ListView_GetItemState(list, i, LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2))
      out.push_back(ListText(list, i));
  return out;
}
// Skips rows without a state image, so placeholders never get a box. Each change sends
// LVN_ITEMCHANGED, which Handle passes to TablesChecked unless filling_ is set.
void ListCheckAll(HWND list, bool check) {
  int n = ListView_GetItemCount(list);
  for (int i = 0; i < n; ++i)
    if (ListView_GetItemState(list, i, LVIS_STATEIMAGEMASK)) ListView_SetCheckState(list, i, check);
}
// Returns the index of the first row whose text matches by SameText, or -1.
int ListFind(HWND list, const std::string& text) {
  int n = ListView_GetItemCount(list);
  for (int i = 0; i < n; ++i)
    if (SameText(ListText(list, i), text)) return i;
  return -1;
}

void ComboClear(HWND box) { SendMessageW(box, CB_RESETCONTENT, 0, 0); }
// CB_ADDSTRING returns the position or a negative error code; item data is attached only on
// success. The language and sorting boxes store their Number this way.
int ComboAdd(HWND box, const std::string& text, LPARAM data = 0) {
  auto i = SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
  if (i >= 0) SendMessageW(box, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
  return static_cast<int>(i);
}
// Selects the item with exactly this text; none when there is none. Returns the position or -1.
int ComboSelectExact(HWND box, const std::string& text) {
  int n = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    int len = static_cast<int>(SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
    // One extra slot for the terminator that CB_GETLBTEXT writes; the resize drops it again.
    std::wstring w(static_cast<size_t>(len) + 1, L'\0');
    SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&w[0]));
    w.resize(static_cast<size_t>(len));
    if (U(w) == text) {
      SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return i;
    }
  }
  SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  return -1;
}

// Splits on CR, LF or CRLF, and counts CRLF as a single break. "a\r\nb" gives {"a","b"} and
// "a\n\nb" gives {"a","","b"}. A trailing break adds no empty line, and an empty text gives no
// lines at all.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    lines.push_back(text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos));
    if (eol == std::string::npos) break;
    pos = text.compare(eol, 2, "\r\n") == 0 ? eol + 2 : eol + 1;
  }
  return lines;
}
// Joins the lines with CRLF, which the multi-line filter edit needs: {"x","y"} gives "x\r\ny".
// Together with SplitLines this round-trips the filter text, except that trailing empty lines are
// lost.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  return text;
}

// ---- TdlgSetRange ----

struct RangeDialog {
  // Points at the working copy owned by EditRangeDialog; the dialog writes into it only on OK.
  TNxiRangeValues* values;
};

// Each row r (counted from 1) owns a block of 8 control IDs starting at IDC_RANGE_ROW + 8*r, and k
// selects the control within the block. For example, row 2's start value is IDC_RANGE_ROW + 18.
// The WM_COMMAND handler recovers k as (id - IDC_RANGE_ROW) % 8.
int RowId(int row, int k) {
  return IDC_RANGE_ROW + 8 * row + k;
}  // k: 0 label, 1 start null, 2 start,
   // 3 end null, 4 end

INT_PTR CALLBACK SetRangeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_INITDIALOG stores the RangeDialog pointer in DWLP_USER and fills the rows. Messages that
  // arrive before it find a null pointer. Every exception is caught, because it must not propagate
  // out through the Win32 callback.
  try {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      TNxiRangeValues& v = *reinterpret_cast<RangeDialog*>(lp)->values;
      int rows = v.FieldCount;
      // Visits every one of the kMaxFields rows so that the rows past FieldCount, or without a
      // Field, are hidden, not only left empty.
      for (int r = 1; r <= TNxiRangeValues::kMaxFields; ++r) {
        const TNxiFieldRangeValue* f = v.Field(r);
        bool shown = r <= rows && f;
        for (int k = 0; k < 5; ++k) ShowWindow(GetDlgItem(hwnd, RowId(r, k)), shown ? SW_SHOW : SW_HIDE);
        if (!shown) continue;
        SetItemText(hwnd, RowId(r, 0), f->FieldName);
        SetChecked(hwnd, RowId(r, 1), f->StartNull);
        SetItemText(hwnd, RowId(r, 2), f->StartValue);
        // A value edit is disabled while its Null box is checked; the WM_COMMAND branches keep
        // this in step when the box is toggled.
        EnableWindow(GetDlgItem(hwnd, RowId(r, 2)), !f->StartNull);
        SetChecked(hwnd, RowId(r, 3), f->EndNull);
        SetItemText(hwnd, RowId(r, 4), f->EndValue);
        EnableWindow(GetDlgItem(hwnd, RowId(r, 4)), !f->EndNull);
      }
      SetChecked(hwnd, IDC_START_EXCLUSIVE, v.StartKeyExclusive);
      SetChecked(hwnd, IDC_END_EXCLUSIVE, v.EndKeyExclusive);
      // The bottom row moves up below the last shown row, and the dialog ends below it.
      RECT row{0, 0, 0, 14 * (TNxiRangeValues::kMaxFields - (rows < 1 ? 1 : rows))};
      // Rows are 14 dialog units apart, and the shift counts at least one row even when none is
      // shown. MapDialogRect turns the total into pixels. For example, with kMaxFields 5 and 2
      // rows shown, the controls move up by 3*14 = 42 units.
      MapDialogRect(hwnd, &row);
      int up = row.bottom;
      for (int id : {IDC_START_EXCLUSIVE, IDC_END_EXCLUSIVE, IDOK, IDCANCEL}) {
        HWND c = GetDlgItem(hwnd, id);
        RECT rc;
        GetWindowRect(c, &rc);
        // Converts the screen rectangle to dialog client coordinates; a RECT is laid out as two
        // POINTs.
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&rc), 2);
        SetWindowPos(c, nullptr, rc.left, rc.top - up, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      }
      RECT wr;
      GetWindowRect(hwnd, &wr);
      // Shrinks the window by the same amount and moves it down by half of it, so it stays centred
      // on its old middle.
      SetWindowPos(hwnd, nullptr, wr.left, wr.top + up / 2, wr.right - wr.left, wr.bottom - wr.top - up, SWP_NOZORDER);
      // Focuses the first row's Null box when its start value is null (its edit is disabled),
      // otherwise the start edit. Returning FALSE stops the dialog manager from overriding that
      // focus; with no rows, TRUE lets it pick the default.
      if (rows >= 1) SetFocus(GetDlgItem(hwnd, RowId(1, v.Field(1) && v.Field(1)->StartNull ? 1 : 2)));
      return rows >= 1 ? FALSE : TRUE;
    }
    auto* d = reinterpret_cast<RangeDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Only WM_COMMAND is handled after init; WM_CLOSE ends the dialog as a cancel.
    if (!d || msg != WM_COMMAND) return msg == WM_CLOSE ? (EndDialog(hwnd, IDCANCEL), TRUE) : FALSE;
    int id = LOWORD(wp);
    // k 1 is the start Null box and k 3 the end Null box; id + 1 is the value edit beside each (k
    // 2 or k 4).
    if (id > IDC_RANGE_ROW && (id - IDC_RANGE_ROW) % 8 == 1) {
      EnableWindow(GetDlgItem(hwnd, id + 1), !IsChecked(hwnd, id));
    } else if (id > IDC_RANGE_ROW && (id - IDC_RANGE_ROW) % 8 == 3) {
      EnableWindow(GetDlgItem(hwnd, id + 1), !IsChecked(hwnd, id));
    } else if (id == IDOK) {
      TNxiRangeValues& v = *d->values;
      v.StartKeyExclusive = IsChecked(hwnd, IDC_START_EXCLUSIVE);
      v.EndKeyExclusive = IsChecked(hwnd, IDC_END_EXCLUSIVE);
      // Writes back only the rows that WM_INITDIALOG showed, bounded by both FieldCount and
      // kMaxFields.
      for (int r = 1; r <= v.FieldCount && r <= TNxiRangeValues::kMaxFields; ++r) {
        TNxiFieldRangeValue* f = v.Field(r);
        if (!f) continue;
        f->StartNull = IsChecked(hwnd, RowId(r, 1));
        f->StartValue = GetItemText(hwnd, RowId(r, 2));
        f->EndNull = IsChecked(hwnd, RowId(r, 3));
        f->EndValue = GetItemText(hwnd, RowId(r, 4));
      }
      EndDialog(hwnd, IDOK);
    } else if (id == IDCANCEL) {
      EndDialog(hwnd, IDCANCEL);
    }
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

// Edits a copy, so Cancel leaves values untouched. After OK, UpdateTexts recomputes the StartText
// and EndText shown in the view. Returns false without showing anything when there are no fields
// to edit.
bool EditRangeDialog(HINSTANCE instance, HWND owner, TNxiRangeValues& values) {
  if (values.FieldCount <= 0) return false;
  TNxiRangeValues edited(values);
  RangeDialog d{&edited};
  if (DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SET_RANGE), owner, &SetRangeProc, reinterpret_cast<LPARAM>(&d)) !=
      IDOK)
    return false;
  values = edited;
  values.UpdateTexts();
  return true;
}

// ---- engine views ----

TfrmTemplateControlView::TfrmTemplateControlView(HINSTANCE instance, TNxiBasicDataEngine& engine,
                                                 TNxiBasicDataEngine* other)
    : instance_(instance), engine_(engine), other_(other) {}

// The engine's callbacks capture this, so they are cleared before the view goes away; otherwise
// the engine could call into a destroyed object.
TfrmTemplateControlView::~TfrmTemplateControlView() {
  engine_.OnApplyViewToEngine = nullptr;
  engine_.OnApplyEngineToView = nullptr;
  engine_.OnSelectTargetTable = nullptr;
  if (hwnd_) DestroyWindow(hwnd_);
}

// hwnd_ is set by DialogProc during WM_INITDIALOG, inside CreateDialogParamW, so a null hwnd_
// afterwards means creation failed. Callbacks are registered only after success, and only the
// target view receives OnSelectTargetTable.
bool TfrmTemplateControlView::Create(HWND parent) {
  CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_ENGINE_VIEW), parent, &DialogProc, reinterpret_cast<LPARAM>(this));
  if (!hwnd_) return false;
  engine_.OnApplyViewToEngine = [this] { ApplyViewToEngine(); };
  engine_.OnApplyEngineToView = [this] { ApplyEngineToView(); };
  if (!IsSource()) engine_.OnSelectTargetTable = [this](const std::string& name) { SelectTargetTable(name); };
  return true;
}

// Static thunk. On WM_INITDIALOG it stores this and sets hwnd_ before forwarding, so InitDialog
// can already use hwnd_. Messages sent before WM_INITDIALOG find no pointer and get FALSE.
INT_PTR CALLBACK TfrmTemplateControlView::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      reinterpret_cast<TfrmTemplateControlView*>(lp)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<TfrmTemplateControlView*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->Handle(msg, wp, lp) : FALSE;
  } catch (...) {
    return FALSE;
  }
}

// Builds the tabs, the check lists and the default texts, then captures the anchors that WM_SIZE
// applies later, and ends on page 0. The folder field starts as the program folder plus the
// default folder name, and the range texts start as "[]".
void TfrmTemplateControlView::InitDialog() {
  SetItemText(hwnd_, IDC_VERSION, engine_.GetVersionText());
  HWND tabs = GetDlgItem(hwnd_, IDC_VIEW_TABS);
  const char* names[] = {"&Server", "&Datenbanken", "&Tabellen", "&Restriktionen", "&Felder"};
  for (int i = 0; i < PageCount(); ++i) {
    std::wstring w = W(names[i]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = &w[0];
    SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  ListInit(GetDlgItem(hwnd_, IDC_SOURCE_TABLES));
  ListInit(GetDlgItem(hwnd_, IDC_FIELD_LIST));
  SetItemText(hwnd_, IDC_DIR_EDIT, ProgramFolder() + "\\" + DefaultFolderName());
  SetItemText(hwnd_, IDC_RANGE_START, "[]");
  SetItemText(hwnd_, IDC_RANGE_END, "[]");
  anchors_.Capture(hwnd_, {{IDC_VERSION, kGrowX},
                           {IDC_VIEW_TABS, kGrowX | kGrowY},
                           {IDC_SERVER_LIST, kGrowX | kGrowY},
                           {IDC_BTN_SERVER_REFRESH, kMoveY},
                           {IDC_ALIAS_LIST, kGrowX | kGrowY},
                           {IDC_BTN_ALIAS_REFRESH, kMoveY},
                           {IDC_DIR_EDIT, kGrowX},
                           {IDC_SOURCE_TABLES, kGrowX | kGrowY},
                           {IDC_BTN_ALL, kMoveY},
                           {IDC_BTN_NONE, kMoveY},
                           {IDC_BTN_TABLE_REFRESH, kMoveY},
                           {IDC_TABLE_NAME, kGrowX},
                           {IDC_DEST_TABLES, kGrowX | kGrowY},
                           {IDC_GRP_RANGE, kGrowX},
                           {IDC_RANGE_START, kGrowX},
                           {IDC_RANGE_END, kGrowX},
                           {IDC_GRP_FILTER, kGrowX | kGrowY},
                           {IDC_FILTER, kGrowX | kGrowY},
                           {IDC_USE_FILTER, kMoveY},
                           {IDC_FIELD_LIST, kGrowX | kGrowY}});
  ShowPage(0);
}

INT_PTR TfrmTemplateControlView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      InitDialog();
      return FALSE;
    case WM_SIZE:
      anchors_.Apply();
      return TRUE;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      // The tab change switches the page. For the source table list, only a change of the
      // check-box image counts, and only outside filling_. An old state of 0 is a row that just
      // received its first box, so it is ignored; a click moving image 1 to 2 calls TablesChecked.
      if (hdr->idFrom == IDC_VIEW_TABS && hdr->code == TCN_SELCHANGE) {
        ShowPage(TabCtrl_GetCurSel(hdr->hwndFrom));
      } else if ((hdr->idFrom == IDC_SOURCE_TABLES) && hdr->code == LVN_ITEMCHANGED && !filling_) {
        auto* change = reinterpret_cast<NMLISTVIEW*>(lp);
        if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) &&
            change->uOldState != 0)
          TablesChecked();
      }
      return TRUE;
    }
    // Offers the check-all and uncheck-all popup only over the two check lists. The Menu wrapper
    // releases the loaded menu when it goes out of scope.
    case WM_CONTEXTMENU: {
      HWND target = reinterpret_cast<HWND>(wp);
      if (target != GetDlgItem(hwnd_, IDC_SOURCE_TABLES) && target != GetDlgItem(hwnd_, IDC_FIELD_LIST)) return FALSE;
      const platform::win32::Menu menu(LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_LIST_POPUP)));
      if (!menu) return TRUE;
      POINT pt;
      // The cast to short keeps negative screen coordinates on monitors left of or above the
      // primary one.
      pt.x = static_cast<short>(LOWORD(lp));
      pt.y = static_cast<short>(HIWORD(lp));
      // A keyboard-invoked menu sends (-1, -1); the menu then opens 8 pixels inside the list's
      // top-left corner.
      if (pt.x == -1 && pt.y == -1) {
        RECT rc;
        GetWindowRect(target, &rc);
        pt = {rc.left + 8, rc.top + 8};
      }
      // Focus is set first because CheckFocusedList acts on the focused list. TPM_RETURNCMD
      // returns the command instead of posting WM_COMMAND.
      SetFocus(target);
      int cmd =
          TrackPopupMenu(GetSubMenu(menu.get(), 0), TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_, nullptr);
      if (cmd == ID_POPUP_ALL || cmd == ID_POPUP_NONE) CheckFocusedList(cmd == ID_POPUP_ALL);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      switch (id) {
        case IDC_SERVER_LIST:
          if (code == LBN_SELCHANGE) SelectServerFromList();
          break;
        case IDC_BTN_SERVER_REFRESH:
          ApplyEngineToView();
          break;
        case IDC_DIR_EDIT:
          // The folder is committed only when the edit loses focus, not on each keystroke, so
          // typing does not reopen the database.
          if (code == EN_KILLFOCUS) CommitFolder();
          break;
        case IDC_BTN_EXPLORER:
          Explorer();
          break;
        case IDC_BTN_NEWPATH:
          NewPath();
          break;
        case IDC_BTN_ALL:
        case IDC_BTN_NONE:
          ListCheckAll(GetDlgItem(hwnd_, IDC_SOURCE_TABLES), id == IDC_BTN_ALL);
          break;
        case IDC_BTN_TABLE_REFRESH:
          RefreshTables();
          break;
        case IDC_DEST_TABLES:
          // Clicking an existing target table copies its name into the name field, but only while
          // that field is enabled (one source table).
          if (code == LBN_SELCHANGE) {
            HWND list = GetDlgItem(hwnd_, IDC_DEST_TABLES);
            auto sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
            if (sel >= 0 && IsWindowEnabled(GetDlgItem(hwnd_, IDC_TABLE_NAME))) {
              int len = static_cast<int>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0));
              std::wstring w(static_cast<size_t>(len) + 1, L'\0');
              SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&w[0]));
              w.resize(static_cast<size_t>(len));
              SetDlgItemTextW(hwnd_, IDC_TABLE_NAME, w.c_str());
            }
          }
          break;
        case IDC_INDEX_NAMES:
          if (code == CBN_SELCHANGE) {
            // A new index means new key fields, so the range is rebuilt and its texts are
            // refreshed.
            LoadRangeFields(GetItemText(hwnd_, IDC_INDEX_NAMES));
            ShowRangeTexts();
          }
          break;
        case IDC_BTN_RESTRICT:
          Restriction();
          break;
        default:
          // Unhandled commands go to the dialog manager.
          return FALSE;
      }
      return TRUE;
    }
  }
  return FALSE;
}

// page_ is kept for ApplyEngineToView. A server list selection of 0, or none (LB_ERR is -1), is
// folder mode, so page 1 shows the directory panel; any other server shows the alias panel.
void TfrmTemplateControlView::ShowPage(int page) {
  page_ = page;
  HWND tabs = GetDlgItem(hwnd_, IDC_VIEW_TABS);
  if (TabCtrl_GetCurSel(tabs) != page) TabCtrl_SetCurSel(tabs, page);
  bool directory = SendDlgItemMessageW(hwnd_, IDC_SERVER_LIST, LB_GETCURSEL, 0, 0) <= 0;
  ShowControls(hwnd_, kServerPage, page == 0);
  ShowControls(hwnd_, kAliasPanel, page == 1 && !directory);
  ShowControls(hwnd_, kDirectoryPanel, page == 1 && directory);
  ShowControls(hwnd_, kSourceTablesPage, false);
  ShowControls(hwnd_, kTargetTablesPage, false);
  ShowControls(hwnd_, IsSource() ? kSourceTablesPage : kTargetTablesPage, page == 2);
  ShowControls(hwnd_, kRangeGroup, page == 3 && engine_.RangesSupported);
  ShowControls(hwnd_, kFilterGroup, page == 3);
  ShowControls(hwnd_, kFieldsPage, page == 4);
  ShowHandler();
}

// Does nothing before the dialog exists. Source side: the table controls need a real first row
// (not the placeholder); range, filter and fields need exactly one checked table, and the range
// also needs a real index.
void TfrmTemplateControlView::ShowHandler() {
  if (!hwnd_) return;
  EnableWindow(GetDlgItem(hwnd_, IDC_BTN_NEWPATH), !IsSource());
  if (IsSource()) {
    bool hasTables = ListView_GetItemCount(GetDlgItem(hwnd_, IDC_SOURCE_TABLES)) > 0 &&
                     ListView_GetItemState(GetDlgItem(hwnd_, IDC_SOURCE_TABLES), 0, LVIS_STATEIMAGEMASK) != 0;
    EnableControls(hwnd_, {IDC_SOURCE_TABLES, IDC_BTN_ALL, IDC_BTN_NONE}, hasTables);
    bool single = checkedCount_ == 1;
    bool hasIndexes = single && GetItemText(hwnd_, IDC_INDEX_NAMES) != kNoIndexes &&
                      SendDlgItemMessageW(hwnd_, IDC_INDEX_NAMES, CB_GETCOUNT, 0, 0) > 0;
    EnableControls(hwnd_, kRangeGroup, hasIndexes);
    EnableControls(hwnd_, kFilterGroup, single);
    EnableControls(hwnd_, kFieldsPage, single);
  } else {
    bool single = other_ && other_->IsSingleTable();
    // With several source tables the name field only says that every table keeps its name; the chosen
    // name comes back when a single table is chosen again.
    HWND name = GetDlgItem(hwnd_, IDC_TABLE_NAME);
    // The previous enabled state tells whether the mode is changing. Only on the switch to several
    // tables is the typed name saved into tableName_, so later calls do not overwrite it with
    // kOriginalName.
    bool wasEnabled = IsWindowEnabled(name) != 0;
    if (!single) {
      if (wasEnabled) tableName_ = Trim(WindowText(name));
      SetWindowTextW(name, W(kOriginalName).c_str());
    } else if (!wasEnabled) {
      SetWindowTextW(name, W(tableName_).c_str());
    }
    EnableWindow(name, single);
    EnableWindow(GetDlgItem(hwnd_, IDC_DEST_TABLES), single);
  }
}

// Acts only on the focused check list, and only while it is visible and enabled, so the popup
// cannot change a hidden or locked list.
void TfrmTemplateControlView::CheckFocusedList(bool check) {
  HWND focus = GetFocus();
  for (int id : {IDC_SOURCE_TABLES, IDC_FIELD_LIST})
    if (focus == GetDlgItem(hwnd_, id) && IsWindowVisible(focus) && IsWindowEnabled(focus)) {
      ListCheckAll(focus, check);
      return;
    }
}

// With no selection, index 0 (folder mode) is used.
void TfrmTemplateControlView::SelectServerFromList() {
  auto sel = SendDlgItemMessageW(hwnd_, IDC_SERVER_LIST, LB_GETCURSEL, 0, 0);
  SelectServer(sel < 0 ? 0 : static_cast<int>(sel));
  OpenDatabase();
}

// shownFolder_ records the folder actually opened; CommitFolder and ApplyViewToEngine rely on it.
// RefreshTables(true) keeps the user's checks where the tables still exist.
void TfrmTemplateControlView::OpenDatabase() {
  shownFolder_ = Trim(GetItemText(hwnd_, IDC_DIR_EDIT));
  bool directory = SendDlgItemMessageW(hwnd_, IDC_SERVER_LIST, LB_GETCURSEL, 0, 0) <= 0;
  SelectDatabase(shownFolder_, directory);
  RefreshTables(true);
}

// Returns false and reloads nothing when the trimmed text equals the folder already shown, so
// moving the focus without editing costs nothing.
bool TfrmTemplateControlView::CommitFolder() {
  if (!hwnd_ || Trim(GetItemText(hwnd_, IDC_DIR_EDIT)) == shownFolder_) return false;
  OpenDatabase();
  return true;
}

// A cancelled browse returns a null PIDL and leaves everything unchanged; the wrapper frees the
// PIDL. The folder opens only when the PIDL converts to a file-system path.
void TfrmTemplateControlView::Explorer() {
  std::wstring title = W(ExplorerTitle());
  BROWSEINFOW bi{};
  bi.hwndOwner = hwnd_;
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  platform::win32::CoTaskMemory<PIDLIST_ABSOLUTE> pidl(SHBrowseForFolderW(&bi));
  if (!pidl) return;
  wchar_t path[MAX_PATH * 2] = {};
  if (SHGetPathFromIDListW(pidl.get(), path)) {
    SetDlgItemTextW(hwnd_, IDC_DIR_EDIT, path);
    OpenDatabase();
  }
}

// Target side only (ShowHandler also disables the button for the source). SHCreateDirectoryExW
// creates any missing parent folders, and an existing folder counts as success.
void TfrmTemplateControlView::NewPath() {
  std::string folder = Trim(GetItemText(hwnd_, IDC_DIR_EDIT));
  if (folder.empty() || IsSource()) return;
  int rc = SHCreateDirectoryExW(hwnd_, W(folder).c_str(), nullptr);
  if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
    std::string text = "Der Ordner \"" + folder + "\" konnte nicht angelegt werden.";
    MessageBoxW(hwnd_, W(text).c_str(), L"Konvido", MB_OK | MB_ICONWARNING);
    return;
  }
  OpenDatabase();
}

// An engine error while listing tables is treated as an empty folder and shows kNoTables. filling_
// blocks the item-change notifications during the refill.
void TfrmTemplateControlView::RefreshTables(bool keepChecks) {
  // The tables the user has checked in the list, kept over a change of the folder where they still exist.
  std::vector<std::string> kept;
  if (keepChecks && IsSource() && !ListChecked(GetDlgItem(hwnd_, IDC_SOURCE_TABLES)).empty())
    kept = ListChecked(GetDlgItem(hwnd_, IDC_SOURCE_TABLES));
  std::vector<std::string> names;
  try {
    engine_.GetTableNames(names);
  } catch (...) {
    names.clear();
  }
  filling_ = true;
  if (IsSource()) {
    HWND list = GetDlgItem(hwnd_, IDC_SOURCE_TABLES);
    ListClear(list);
    if (names.empty()) {
      ListPlaceholder(list, kNoTables);
    } else {
      for (const auto& n : names) ListAdd(list, n);
      // The user's checks where they still apply; else the engine's choice; every table when there is none.
      bool restored = false;
      for (const auto& t : kept) {
        int i = ListFind(list, t);
        if (i >= 0) ListView_SetCheckState(list, i, TRUE);
        restored |= i >= 0;
      }
      if (!restored && engine_.SelectedTables.empty()) {
        ListCheckAll(list, true);
      } else if (!restored) {
        for (const auto& t : engine_.SelectedTables) {
          int i = ListFind(list, t);
          if (i >= 0) ListView_SetCheckState(list, i, TRUE);
        }
      }
    }
  } else {
    HWND list = GetDlgItem(hwnd_, IDC_DEST_TABLES);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const auto& n : names) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(n).c_str()));
    if (names.empty()) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(kNoTables).c_str()));
    // A single remembered target table is selected again in the refreshed list.
    if (engine_.SelectedTables.size() == 1) SelectTargetTable(engine_.SelectedTables[0]);
  }
  filling_ = false;
  // Clearing indexTable_ makes TablesChecked reload the indexes even for an unchanged table name,
  // because the folder may have changed.
  indexTable_.clear();
  if (IsSource()) TablesChecked();
  ShowHandler();
}

// Searches the whole list for an exact name; when it is missing, LB_ERR clears the selection.
// tableName_ is stored even while the field is disabled, so ShowHandler can restore it later.
void TfrmTemplateControlView::SelectTargetTable(const std::string& name) {
  if (!hwnd_) return;
  HWND list = GetDlgItem(hwnd_, IDC_DEST_TABLES);
  auto i = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(W(name).c_str()));
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
  tableName_ = name;
  if (IsWindowEnabled(GetDlgItem(hwnd_, IDC_TABLE_NAME))) SetItemText(hwnd_, IDC_TABLE_NAME, name);
}

// Every checked table in turn becomes currentTable_ and is reported to the other engine; with
// several tables the last one in list order wins. For a single table the indexes are reloaded only
// if the table changed, and the first index and its range are preselected with Use Range off; the
// filter is cleared and all fields are listed and checked.
void TfrmTemplateControlView::TablesChecked() {
  HWND list = GetDlgItem(hwnd_, IDC_SOURCE_TABLES);
  std::vector<std::string> checked = ListChecked(list);
  checkedCount_ = static_cast<int>(checked.size());
  for (const auto& t : checked) {
    currentTable_ = t;
    if (other_) other_->SelectTargetTable(engine_.GetTargetTableName(t));
  }
  HWND fields = GetDlgItem(hwnd_, IDC_FIELD_LIST);
  if (checkedCount_ == 1) {
    HWND box = GetDlgItem(hwnd_, IDC_INDEX_NAMES);
    if (indexTable_ != currentTable_) {
      indexTable_ = currentTable_;
      ComboClear(box);
      std::vector<std::string> indexes;
      try {
        engine_.OpenBrowseTable(currentTable_);
        engine_.GetIndexNames(currentTable_, indexes);
      } catch (...) {
        indexes.clear();
      }
      for (const auto& n : indexes) ComboAdd(box, n);
      if (indexes.empty()) ComboAdd(box, kNoIndexes);
      SendMessageW(box, CB_SETCURSEL, 0, 0);
      if (indexes.empty()) {
        range_.Clear();
      } else {
        LoadRangeFields(indexes[0]);
      }
      SetChecked(hwnd_, IDC_USE_RANGE, false);
    }
    ShowRangeTexts();
    SetItemText(hwnd_, IDC_FILTER, "");
    filling_ = true;
    ListClear(fields);
    std::vector<std::string> names;
    try {
      engine_.GetFieldNames(currentTable_, names);
    } catch (...) {
      names.clear();
    }
    for (const auto& n : names) ListAdd(fields, n);
    ListCheckAll(fields, true);
    fieldsPlaceholder_ = false;
    filling_ = false;
  } else {
    // None checked shows kNoTable in both places; several checked shows kManyFilter and
    // kManyFields.
    ClearRestrictions(checkedCount_ == 0 ? kNoTable : kManyFilter, checkedCount_ == 0 ? kNoTable : kManyFields);
  }
  ShowHandler();
}

// Rebuilds range_ from the index's key fields, numbered from 1. Fields past kMaxFields are
// dropped, and an engine error leaves zero fields. UpdateTexts then derives the start and end
// texts.
void TfrmTemplateControlView::LoadRangeFields(const std::string& indexName) {
  range_.Clear();
  range_.IndexName = indexName;
  IndexKeyFields keys;
  try {
    engine_.GetIndexFields(indexName, keys);
  } catch (...) {
    keys.clear();
  }
  int n = 0;
  for (const auto& k : keys) {
    if (n >= TNxiRangeValues::kMaxFields) break;
    TNxiFieldRangeValue& f = range_.EnsureField(++n);
    f.FieldName = k.first;
    f.FieldType = static_cast<TFieldType>(k.second);
  }
  range_.FieldCount = n;
  range_.UpdateTexts();
}

void TfrmTemplateControlView::ShowRangeTexts() {
  SetItemText(hwnd_, IDC_RANGE_START, range_.StartText);
  SetItemText(hwnd_, IDC_RANGE_END, range_.EndText);
}

// Clearing indexTable_ forces a reload on the next single selection. fieldsPlaceholder_ makes
// ApplyViewToEngine send an empty field list instead of the placeholder rows.
void TfrmTemplateControlView::ClearRestrictions(const char* filterText, const char* fieldText) {
  range_.Clear();
  indexTable_.clear();
  ComboClear(GetDlgItem(hwnd_, IDC_INDEX_NAMES));
  ShowRangeTexts();
  SetChecked(hwnd_, IDC_USE_RANGE, false);
  SetChecked(hwnd_, IDC_USE_FILTER, false);
  SetItemText(hwnd_, IDC_FILTER, filterText);
  filling_ = true;
  ListPlaceholder(GetDlgItem(hwnd_, IDC_FIELD_LIST), fieldText);
  fieldsPlaceholder_ = true;
  filling_ = false;
}

// The engine receives the current range state before the dialog opens. Edits are kept in range_
// and reach the engine on the next ApplyViewToEngine. EditRangeDialog does nothing when the index
// has no fields.
void TfrmTemplateControlView::Restriction() {
  engine_.UseRange = IsChecked(hwnd_, IDC_USE_RANGE);
  engine_.RangeIndexName = GetItemText(hwnd_, IDC_INDEX_NAMES);
  engine_.RangeValues = range_;
  EditRangeDialog(instance_, GetAncestor(hwnd_, GA_ROOT), range_);
  ShowRangeTexts();
}

// The server name changes only for a valid selection. The folder comes from shownFolder_, and
// selection 0 or none means folder mode. Source side: range, filter and fields apply only to a
// single table, and the kNoIndexes text and field placeholders are never passed on.
void TfrmTemplateControlView::ApplyViewToEngine() {
  if (!hwnd_) return;
  auto& servers = ServerNames();
  auto sel = SendDlgItemMessageW(hwnd_, IDC_SERVER_LIST, LB_GETCURSEL, 0, 0);
  if (sel >= 0 && static_cast<size_t>(sel) < servers.size()) ServerEntryName() = servers[static_cast<size_t>(sel)];
  // The folder whose tables the view lists, not a text still being typed into the folder field.
  DatabaseName() = shownFolder_;
  SelectDatabase(DatabaseName(), sel <= 0);
  if (IsSource()) {
    engine_.SelectedTables = ListChecked(GetDlgItem(hwnd_, IDC_SOURCE_TABLES));
    bool single = checkedCount_ == 1;
    engine_.UseRange = single && IsChecked(hwnd_, IDC_USE_RANGE);
    engine_.RangeIndexName = single ? GetItemText(hwnd_, IDC_INDEX_NAMES) : std::string();
    if (engine_.RangeIndexName == kNoIndexes) engine_.RangeIndexName.clear();
    engine_.RangeValues = range_;
    engine_.UseFilter = single && IsChecked(hwnd_, IDC_USE_FILTER);
    engine_.FilterLines = single ? SplitLines(GetItemText(hwnd_, IDC_FILTER)) : std::vector<std::string>();
    engine_.SelectedFields =
        fieldsPlaceholder_ ? std::vector<std::string>() : ListChecked(GetDlgItem(hwnd_, IDC_FIELD_LIST));
  } else {
    // The name field is only a table name while it is enabled (one source table); otherwise every table
    // keeps its name.
    HWND name = GetDlgItem(hwnd_, IDC_TABLE_NAME);
    std::string text = Trim(WindowText(name));
    engine_.SelectedTables.clear();
    if (IsWindowEnabled(name) && !text.empty() && text != kOriginalName) engine_.SelectedTables.push_back(text);
    engine_.SelectedFields.clear();
  }
}

// Rebuilds the server list and selects the first entry matching ServerEntryName by SameText, or
// entry 0. The folder field is overwritten only when a server matched and DatabaseName is set.
// RefreshTables runs without keepChecks, so the engine's SelectedTables decide the checks.
void TfrmTemplateControlView::ApplyEngineToView() {
  if (!hwnd_) return;
  HWND servers = GetDlgItem(hwnd_, IDC_SERVER_LIST);
  SendMessageW(servers, LB_RESETCONTENT, 0, 0);
  int selected = -1;
  const auto& names = ServerNames();
  for (size_t i = 0; i < names.size(); ++i) {
    SendMessageW(servers, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(names[i]).c_str()));
    if (selected < 0 && SameText(names[i], ServerEntryName())) selected = static_cast<int>(i);
  }
  SendMessageW(servers, LB_SETCURSEL, static_cast<WPARAM>(selected < 0 ? 0 : selected), 0);
  SelectServer(selected < 0 ? 0 : selected);
  if (selected >= 0 && !DatabaseName().empty()) SetItemText(hwnd_, IDC_DIR_EDIT, DatabaseName());
  shownFolder_ = Trim(GetItemText(hwnd_, IDC_DIR_EDIT));
  SelectDatabase(shownFolder_, selected <= 0);
  RefreshTables();
  if (IsSource()) {
    SetChecked(hwnd_, IDC_USE_RANGE, engine_.UseRange);
    HWND box = GetDlgItem(hwnd_, IDC_INDEX_NAMES);
    // An unknown index name falls back to the first entry. range_ is replaced only when the engine
    // holds range fields or an index name; otherwise the range loaded by TablesChecked stays.
    if (ComboSelectExact(box, engine_.RangeIndexName) < 0) SendMessageW(box, CB_SETCURSEL, 0, 0);
    if (engine_.RangeValues.FieldCount > 0 || !engine_.RangeIndexName.empty()) range_ = engine_.RangeValues;
    range_.UpdateTexts();
    ShowRangeTexts();
    SetChecked(hwnd_, IDC_USE_FILTER, engine_.UseFilter);
    if (checkedCount_ == 1) SetItemText(hwnd_, IDC_FILTER, JoinLines(engine_.FilterLines));
    // Only the engine's fields stay checked, and only when the list holds real fields. filling_
    // suppresses the notifications meanwhile.
    if (!fieldsPlaceholder_ && !engine_.SelectedFields.empty()) {
      HWND fields = GetDlgItem(hwnd_, IDC_FIELD_LIST);
      filling_ = true;
      ListCheckAll(fields, false);
      for (const auto& f : engine_.SelectedFields) {
        int i = ListFind(fields, f);
        if (i >= 0) ListView_SetCheckState(fields, i, TRUE);
      }
      filling_ = false;
    }
  }
  // Server selection may have switched between folder and alias mode, so the page is shown again.
  ShowPage(page_);
}

// ---- parameter view ----

TfrmTransferManagerControlView::TfrmTransferManagerControlView(HINSTANCE instance, TNxiTransferManager& manager)
    : instance_(instance), manager_(manager) {}

// Same order as the engine view: the callbacks capture this, so they are cleared before the window
// is destroyed.
TfrmTransferManagerControlView::~TfrmTransferManagerControlView() {
  manager_.OnApplyViewToManager = nullptr;
  manager_.OnApplyManagerToView = nullptr;
  if (hwnd_) DestroyWindow(hwnd_);
}

// Creation succeeds only if DialogProc set hwnd_. The manager's settings are copied into the new
// view at once.
bool TfrmTransferManagerControlView::Create(HWND parent) {
  CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_PARAMETER_VIEW), parent, &DialogProc,
                     reinterpret_cast<LPARAM>(this));
  if (!hwnd_) return false;
  manager_.OnApplyViewToManager = [this] { ApplyViewToManager(); };
  manager_.OnApplyManagerToView = [this] { ApplyManagerToView(); };
  ApplyManagerToView();
  return true;
}

INT_PTR CALLBACK TfrmTransferManagerControlView::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      reinterpret_cast<TfrmTransferManagerControlView*>(lp)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<TfrmTransferManagerControlView*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->Handle(msg, wp, lp) : FALSE;
  } catch (...) {
    return FALSE;
  }
}

// The four transfer-type and three string-handling radio buttons sit on consecutive IDs from
// IDC_TT_FIRST and IDC_SH_FIRST, which ApplyViewToManager and ApplyManagerToView rely on. Language
// and sorting items carry their Number as item data. The tooltip uses the checkbox's HWND as its
// ID, and TTF_SUBCLASS lets it see mouse messages itself.
void TfrmTransferManagerControlView::InitDialog() {
  for (int t = 0; t < 4; ++t) SetItemText(hwnd_, IDC_TT_FIRST + t, TransferTypeCaption(t));
  for (int h = 0; h < 3; ++h) SetItemText(hwnd_, IDC_SH_FIRST + h, StringHandlingCaption(h));
  HWND units = GetDlgItem(hwnd_, IDC_BOX_UNITS);
  ComboAdd(units, "% der Gesamtdatenzahl");
  ComboAdd(units, "Datensätze");
  HWND languages = GetDlgItem(hwnd_, IDC_BOX_LANGUAGE);
  for (const auto& l : LanguageItems()) ComboAdd(languages, l.Name, l.Number);
  HWND sortings = GetDlgItem(hwnd_, IDC_BOX_SORTING);
  for (const auto& s : SortingItems()) ComboAdd(sortings, s.Name, s.Number);
  std::wstring hint = W("nicht-Leerzeichen ignorieren");
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_, nullptr);
  if (tip) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hwnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(hwnd_, IDC_IGNORE_NONSPACE));
    ti.lpszText = &hint[0];
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

INT_PTR TfrmTransferManagerControlView::Handle(UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      InitDialog();
      return FALSE;
    case WM_COMMAND:
      // A new language or sorting changes the locale code, so its label is updated at once.
      if ((LOWORD(wp) == IDC_BOX_LANGUAGE || LOWORD(wp) == IDC_BOX_SORTING) && HIWORD(wp) == CBN_SELCHANGE) {
        CodeChange();
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// With no selection it returns kept, so a language or sorting name missing from the list survives
// a round trip. Example: Language "X" matches no item, ComboSelectExact clears the box, and
// BoxText gives back language_ "X".
std::string TfrmTransferManagerControlView::BoxText(int id, const std::string& kept) const {
  return SendDlgItemMessageW(hwnd_, id, CB_GETCURSEL, 0, 0) < 0 ? kept : GetItemText(hwnd_, id);
}

// Builds the code from the two names with converter::LocaleCode and shows it with LocaleCodeText.
void TfrmTransferManagerControlView::CodeChange() {
  localeCode_ = converter::LocaleCode(BoxText(IDC_BOX_LANGUAGE, language_), BoxText(IDC_BOX_SORTING, sorting_));
  SetItemText(hwnd_, IDC_LBL_CODE_TWO, LocaleCodeText(localeCode_));
}

void TfrmTransferManagerControlView::ApplyViewToManager() {
  if (!hwnd_) return;
  TNxiTransferSettings& s = manager_.Settings;
  // If no radio button is checked the stored value stays; if several were, the last one would win.
  for (int t = 0; t < 4; ++t)
    if (IsChecked(hwnd_, IDC_TT_FIRST + t)) s.TransferType = t;
  for (int h = 0; h < 3; ++h)
    if (IsChecked(hwnd_, IDC_SH_FIRST + h)) s.StringHandling = h;
  s.BlockSizeValue = Trim(GetItemText(hwnd_, IDC_BLOCK_SIZE));
  s.BlockSizeUnit = GetItemText(hwnd_, IDC_BOX_UNITS);
  // language_ and sorting_ are updated as well, so later fallbacks in BoxText use the latest
  // values. CodeChange runs again so that Locale matches the current boxes.
  s.Language = language_ = BoxText(IDC_BOX_LANGUAGE, language_);
  s.Sorting = sorting_ = BoxText(IDC_BOX_SORTING, sorting_);
  CodeChange();
  s.Locale = localeCode_;
  s.IgnoreCase = IsChecked(hwnd_, IDC_IGNORE_CASE);
  s.IgnoreWidth = IsChecked(hwnd_, IDC_IGNORE_WIDTH);
  s.UseStringSort = IsChecked(hwnd_, IDC_USE_STRING_SORT);
  s.IgnoreKanaType = IsChecked(hwnd_, IDC_IGNORE_KANA);
  s.IgnoreSymbols = IsChecked(hwnd_, IDC_IGNORE_SYMBOLS);
  s.IgnoreNonSpace = IsChecked(hwnd_, IDC_IGNORE_NONSPACE);
  s.ConvertIndexes = IsChecked(hwnd_, IDC_CONVERT_INDEXES);
  s.IndexSubstitutes = GetItemText(hwnd_, IDC_INDEX_SUBST);
}

void TfrmTransferManagerControlView::ApplyManagerToView() {
  if (!hwnd_) return;
  const TNxiTransferSettings& s = manager_.Settings;
  // An out-of-range index leaves the radio buttons as they are.
  if (s.TransferType >= 0 && s.TransferType < 4)
    CheckRadioButton(hwnd_, IDC_TT_FIRST, IDC_TT_FIRST + 3, IDC_TT_FIRST + s.TransferType);
  if (s.StringHandling >= 0 && s.StringHandling < 3)
    CheckRadioButton(hwnd_, IDC_SH_FIRST, IDC_SH_FIRST + 2, IDC_SH_FIRST + s.StringHandling);
  SetItemText(hwnd_, IDC_BLOCK_SIZE, s.BlockSizeValue);
  // A unit missing from the list is written as the box text instead of being dropped.
  if (ComboSelectExact(GetDlgItem(hwnd_, IDC_BOX_UNITS), s.BlockSizeUnit) < 0)
    SetItemText(hwnd_, IDC_BOX_UNITS, s.BlockSizeUnit);
  // Set before the boxes are selected, so CodeChange falls back to these names when a box has no
  // match.
  language_ = s.Language;
  sorting_ = s.Sorting;
  ComboSelectExact(GetDlgItem(hwnd_, IDC_BOX_LANGUAGE), s.Language);
  ComboSelectExact(GetDlgItem(hwnd_, IDC_BOX_SORTING), s.Sorting);
  CodeChange();
  SetChecked(hwnd_, IDC_IGNORE_CASE, s.IgnoreCase);
  SetChecked(hwnd_, IDC_IGNORE_WIDTH, s.IgnoreWidth);
  SetChecked(hwnd_, IDC_USE_STRING_SORT, s.UseStringSort);
  SetChecked(hwnd_, IDC_IGNORE_KANA, s.IgnoreKanaType);
  SetChecked(hwnd_, IDC_IGNORE_SYMBOLS, s.IgnoreSymbols);
  SetChecked(hwnd_, IDC_IGNORE_NONSPACE, s.IgnoreNonSpace);
  SetChecked(hwnd_, IDC_CONVERT_INDEXES, s.ConvertIndexes);
  SetItemText(hwnd_, IDC_INDEX_SUBST, s.IndexSubstitutes);
}

}  // namespace qv::converter::win
