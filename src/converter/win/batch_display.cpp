/*
 * Implements the progress dialog and the batch display hook. DialogProc attaches the
 * TdlgImportProgress passed through CreateDialogParamW and forwards its messages to Handle. Every
 * report updates Model first, Refresh then copies the model into the controls, and Pump drains
 * pending messages so that clicks on cancel are handled in the middle of a run. EndRun switches
 * the dialog into its end state and runs its own message loop until the user closes it.
 * TNxiBatchDisplay forwards its hook calls to the dialog, or to a fallback model when the dialog
 * could not be created.
 */
#include "converter/win/batch_display.h"

#include <commctrl.h>

#include "platform/win32/wide.h"
#include "converter/win/resource.h"

namespace qv::converter {
namespace {

using platform::win32::W;

void SetText(HWND dlg, int id, const std::string& text) { SetDlgItemTextW(dlg, id, W(text).c_str()); }

const char kAskCancel[] = "Datenübertragung abbrechen?";

// At WM_INITDIALOG, lp is the wide text that ShowEventLogDialog passes; it stays valid because
// DialogBoxParamW returns only after the dialog ends.
INT_PTR CALLBACK EventLogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemTextW(hwnd, IDC_EVENT_LIST, reinterpret_cast<const wchar_t*>(lp));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) EndDialog(hwnd, IDOK);
      return TRUE;
    case WM_CLOSE:
      EndDialog(hwnd, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// WM_INITDIALOG arrives inside CreateDialogParamW, so DialogProc has already set hwnd_ before this
// assignment repeats it; a failed creation leaves it null.
TdlgImportProgress::TdlgImportProgress(HINSTANCE instance, bool noAbort) : instance_(instance), noAbort_(noAbort) {
  hwnd_ = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_IMPORT_PROGRESS), nullptr, &DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

TdlgImportProgress::~TdlgImportProgress() {
  if (hwnd_) DestroyWindow(hwnd_);
}

INT_PTR CALLBACK TdlgImportProgress::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Exceptions must not cross into the system's message dispatch, so they are swallowed and the
  // message is reported as unhandled.
  try {
    if (msg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lp);
    auto* self = reinterpret_cast<TdlgImportProgress*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no stored pointer and get default handling.
    if (!self) return FALSE;
    if (msg == WM_INITDIALOG) self->hwnd_ = hwnd;
    return self->Handle(msg, wp, lp);
  } catch (...) {
    return FALSE;
  }
}

INT_PTR TdlgImportProgress::Handle(UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0));
      LOGFONTW lf{};
      // If the font cannot be read, the headers keep their normal weight; bold_ keeps the created
      // font alive for the controls that use it.
      if (font && GetObjectW(font, sizeof lf, &lf)) {
        lf.lfWeight = FW_BOLD;
        bold_.reset(CreateFontIndirectW(&lf));
        SendDlgItemMessageW(hwnd_, IDC_HEADER_PROGRESS, WM_SETFONT, reinterpret_cast<WPARAM>(bold_.get()), FALSE);
        SendDlgItemMessageW(hwnd_, IDC_HEADER_LOG, WM_SETFONT, reinterpret_cast<WPARAM>(bold_.get()), FALSE);
      }
      // Both bars run from 0 to 100, so the model's bar positions are values on this scale.
      SendDlgItemMessageW(hwnd_, IDC_BAR_TABLES, PBM_SETRANGE32, 0, 100);
      SendDlgItemMessageW(hwnd_, IDC_BAR_RECORDS, PBM_SETRANGE32, 0, 100);
      // A limit of 0 raises the edit control's text limit to its maximum, so a long log is not cut
      // off.
      SendDlgItemMessageW(hwnd_, IDC_EVENT_LOG, EM_SETLIMITTEXT, 0, 0);
      if (noAbort_) ShowWindow(GetDlgItem(hwnd_, IDCANCEL), SW_HIDE);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) {
        // After EndRun, the button, now IDOK, hides the dialog and ends EndRun's loop through
        // closed_.
        if (ended_) {
          closed_ = true;
          Hide();
        } else if (!noAbort_ && !questionOpen_) {
          // Enter (IDOK) asks as the cancel button does; with noabort nothing asks, and a second question
          // never opens over the first.
          questionOpen_ = true;
          // The message box runs a nested loop that can deliver another WM_COMMAND, hence
          // questionOpen_; an answer of No resets CancelRequested.
          Model.CancelRequested = AskYesNo(kAskCancel);
          questionOpen_ = false;
        }
      }
      return TRUE;
    case WM_CLOSE:
      // During a run the dialog closes only after a confirmed cancel request; after the run it closes.
      if (ended_ || Model.CancelRequested) {
        closed_ = true;
        Hide();
      }
      return TRUE;
  }
  return FALSE;
}

void TdlgImportProgress::Show() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOW);
  Pump();
}

void TdlgImportProgress::Hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

void TdlgImportProgress::Pump() {
  if (hwnd_) UpdateWindow(hwnd_);
  MSG msg;
  // Does not block: the loop returns once the queue is empty, and IsDialogMessageW gives Tab,
  // Enter and Esc to the dialog.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (hwnd_ && IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TdlgImportProgress::Refresh() {
  if (!hwnd_) return;
  SetText(hwnd_, IDC_EDT_SOURCE, Model.SourceTable);
  SetText(hwnd_, IDC_EDT_DESTINATION, Model.DestinationTable);
  SetText(hwnd_, IDC_LBL_TABLES, Model.TableCounterText);
  SetText(hwnd_, IDC_LBL_RECORDS, Model.RecordCounterText);
  SendDlgItemMessageW(hwnd_, IDC_BAR_TABLES, PBM_SETPOS, Model.TableBarPosition, 0);
  SendDlgItemMessageW(hwnd_, IDC_BAR_RECORDS, PBM_SETPOS, Model.RecordBarPosition, 0);
}

void TdlgImportProgress::ResetDisplay() {
  Model.ResetDisplay();
  // logShown_ counts the model lines already in the edit control; resetting it lets LogEvent start
  // over with the cleared text.
  logShown_ = 0;
  if (hwnd_) SetDlgItemTextW(hwnd_, IDC_EVENT_LOG, L"");
  Refresh();
}

void TdlgImportProgress::RecordProgress(long long current, long long total) {
  Model.RecordProgress(current, total);
  Refresh();
  Pump();
}

void TdlgImportProgress::TableProgress(const std::string& source, const std::string& target, long long total,
                                       long long index) {
  Model.TableProgress(source, target, total, index);
  Refresh();
  Pump();
}

void TdlgImportProgress::ShowInfo(const std::string& text) {
  Model.InfoText = text;
  if (hwnd_) SetText(hwnd_, IDC_INFO_TEXT, text);
  Pump();
}

bool TdlgImportProgress::AskYesNo(const std::string& text) {
  return MessageBoxW(hwnd_, W(text).c_str(), L"Bestätigung", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ShowEventLogDialog(HINSTANCE instance, HWND owner, const std::string& text) {
  std::wstring w = W(text);
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_EVENT_LOG), owner, &EventLogProc, reinterpret_cast<LPARAM>(w.c_str()));
}

void TdlgImportProgress::ShowEventLog() {
  ShowEventLogDialog(instance_, hwnd_, Model.LogText());
  Model.LogShown = true;
}

void TdlgImportProgress::LogEvent(std::uint8_t kind, const std::string& text) {
  Model.LogEvent(kind, text, NowAsDateTime());
  if (!hwnd_) return;
  std::string added;
  for (; logShown_ < Model.LogLines.size(); ++logShown_) added += Model.LogLines[logShown_] + "\r\n";
  HWND log = GetDlgItem(hwnd_, IDC_EVENT_LOG);
  // Selecting the empty range at the end and replacing it appends text without resetting the whole
  // control.
  int end = GetWindowTextLengthW(log);
  SendMessageW(log, EM_SETSEL, end, end);
  std::wstring w = W(added);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(w.c_str()));
  Pump();
}

void TdlgImportProgress::EndRun(bool noWait) {
  if (!hwnd_) return;
  Hide();
  ended_ = true;
  // The control keeps its window but its ID becomes IDOK; Handle treats both IDs alike.
  HWND button = GetDlgItem(hwnd_, IDCANCEL);
  SetWindowTextW(button, L"Beenden");
  SetWindowLongPtrW(button, GWLP_ID, IDOK);
  // With noabort the button was hidden for the run; at the end it is the only way out, so it is shown.
  ShowWindow(button, SW_SHOW);
  if (noWait) {
    closed_ = true;
    return;
  }
  closed_ = false;
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  MSG msg;
  // Runs its own loop until the button or WM_CLOSE sets closed_; WM_QUIT or an error from
  // GetMessageW also ends it.
  while (!closed_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Hide();
}

TNxiBatchDisplay::TNxiBatchDisplay(HINSTANCE instance, bool noAbort, bool noWait) : noWait_(noWait) {
  dialog_ = std::make_unique<TdlgImportProgress>(instance, noAbort);
  // Without a window the display drops the dialog, and events go to fallback_ instead.
  if (!dialog_->Handle()) dialog_.reset();
}

}  // namespace qv::converter
