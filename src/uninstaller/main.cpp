// Uninstall.exe: removes one installation by the "install.log" beside it, then hands over to the remover
// that deletes the uninstaller itself.
//
// Command line: "s" ("-s" or "/s", any case) removes silently (no window, no removal question, no
// administrator logon); "a" runs the same way with the window visible but without buttons. Any other
// parameter ("-uninstall") is ignored.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "installlog/install_log.h"
#include "platform/win32/dll_search.h"
#include "installlog/platform_system.h"
#include "installlog/uninstall.h"
#include "platform/win32/handles.h"
#include "runtime/rights.h"
#include "runtime/util.h"
#include "uninstaller/exemod.h"
#include "uninstaller/resource.h"
#include "uninstaller/texts.h"
#include "uninstaller/win32_text.h"

namespace qv::uninstaller {
namespace {

// A second instance sends this message to the hidden application window, and AppWindowProc then
// restores and raises the form.
constexpr UINT kRestoreMessage = WM_APP + 1;  // sent by a second instance to the application window
// In auto mode this timer fires once, 100 ms after the form is created, and calls NextClick so
// that the removal starts without a click.
constexpr UINT_PTR kAutoStartTimer = 1;
constexpr int kClientWidth = 496;
constexpr int kClientHeight = 355;
constexpr int kHeaderHeight = 58;  // white band at the top of page 1 (pixels)

// The form window that AppWindowProc brings to the front. Run clears it once the form is gone.
HWND g_main_form = nullptr;

// The controls that belong to each page; ShowPage hides every control of the other pages. The
// controls in kPage2Result stay hidden until page 2 shows either the success pair or the error
// pair, depending on failed_.
const int kPage0[] = {IDC_PICTURE_LARGE, IDC_LABEL1, IDC_LABEL2};
const int kPage1[] = {IDC_LABEL4,    IDC_LABEL5,    IDC_PICTURE_SMALL, IDC_LABEL6,    IDC_STEP1,   IDC_STEP1 + 1,
                      IDC_STEP1 + 2, IDC_STEP1 + 3, IDC_STEP1 + 4,     IDC_STEP1 + 5, IDC_PROGRESS};
const int kPage2[] = {IDC_PICTURE_LARGE2, IDC_DONE_TITLE};
const int kPage2Result[] = {IDC_LABEL_DEINST_OK, IDC_LABEL_DEINST_OK2, IDC_LABEL_DEINST_ERR, IDC_MEMO_FILES};

bool IsSwitch(const std::wstring& arg, wchar_t name) {
  // Accepts "-x" or "/x" with x in either case. Subtracting 32 turns an ASCII lowercase letter
  // into its capital: 's' (115) becomes 'S' (83).
  return arg.size() == 2 && (arg[0] == L'-' || arg[0] == L'/') && (arg[1] == name || arg[1] == (name - 32));
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  // Every line gets CR LF, the last one too, because the multi-line edit control breaks lines only
  // at CR LF.
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Renames the "No" button of the next message box of this thread (Yes/Abort boxes).
HHOOK g_hook = nullptr;
const wchar_t* g_no_caption = nullptr;
// On HCBT_ACTIVATE, when the message box window is activated, the hook renames its IDNO button. It
// then clears g_no_caption, so windows activated later are left unchanged. The button still
// returns IDNO.
LRESULT CALLBACK RenameNoButton(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && g_no_caption) {
    HWND box = reinterpret_cast<HWND>(wparam);
    if (HWND no = GetDlgItem(box, IDNO)) SetWindowTextW(no, g_no_caption);
    g_no_caption = nullptr;
  }
  return CallNextHookEx(g_hook, code, wparam, lparam);
}

// The three-page wizard dialog: page 0 asks, page 1 shows the steps and progress while the removal
// runs, and page 2 shows the result. As an UninstallUi it receives the stage, progress and
// question callbacks from DoUninstall. Create reads install.log before the dialog exists,
// NextClick moves from page to page, and RunRemoval runs synchronously inside the NextClick that
// opens page 1.
class UninstallForm : public installlog::UninstallUi {
 public:
  // Form creation. Returns false when the program must end without showing the form.
  bool Create(HINSTANCE instance, HWND app_window) {
    app_window_ = app_window;
    const std::wstring module = ModuleFileName();
    // install_dir_ is the executable's folder including the trailing backslash; this folder is
    // taken as the installation to remove.
    install_dir_ = U(module.substr(0, module.find_last_of(L'\\') + 1));

    std::string bytes;
    const bool log_exists = ReadFile(install_dir_ + installlog::kLogFileName, &bytes);
    if (log_exists) lines_ = installlog::ParseLogFile(bytes);
    // The raw bytes are kept for the integrity check in RunRemoval, which compares them with the
    // value recorded in HKLM at install time.
    log_bytes_ = bytes;

    hwnd_ = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_UNINSTALL), nullptr, &UninstallForm::DialogProc,
                               reinterpret_cast<LPARAM>(this));
    if (!hwnd_) return false;
    g_main_form = hwnd_;
    // Without a log, the message is shown and Create returns false; Run then destroys the dialog
    // and exits with 1.
    if (!log_exists) {
      Message(text::kLogMissing);
      return false;
    }

    int argc = 0;
    const platform::win32::LocalMemory<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    bool silent = false;
    for (int i = 1; argv && i < argc; ++i) {
      if (IsSwitch(argv.get()[i], L's')) silent = true;
      if (IsSwitch(argv.get()[i], L'a')) auto_mode_ = true;
    }
    // Silent mode implies auto mode. The only difference is at the end of Create: in silent mode
    // the window is never shown.
    auto_mode_ = auto_mode_ || silent;
    if (auto_mode_) {
      for (int id : {IDC_BUTTON_BAK, IDC_BUTTON_NEXT, IDC_BUTTON_ABORT}) ShowWindow(Item(id), SW_HIDE);
      SetTimer(hwnd_, kAutoStartTimer, 100, nullptr);
    }

    bool has_title = false;
    for (const std::string& line : lines_) {
      // title_ comes from the first line with the kTitle prefix. A log without such a line is
      // reported as damaged.
      if (installlog::HasPrefix(line, installlog::kTitle, &title_)) {
        has_title = true;
        break;
      }
    }
    if (!has_title) {
      Message(text::kLogDamaged);
      return false;
    }
    FillTexts();
    if (!silent) {
      ShowWindow(hwnd_, SW_SHOWNORMAL);
      SetForegroundWindow(hwnd_);
    }
    return true;
  }

  HWND hwnd() const { return hwnd_; }

  // ---- UninstallUi
  void StageStarted(installlog::UninstallStage stage) override {
    // Stage n maps to the label IDC_STEP1 + n, and the bold font marks the current step. Pump is
    // needed because the removal runs on this thread and the window would otherwise not repaint.
    SendMessageW(Item(IDC_STEP1 + static_cast<int>(stage)), WM_SETFONT, reinterpret_cast<WPARAM>(bold_font_.get()),
                 TRUE);
    Pump();
  }
  void StageFinished(installlog::UninstallStage stage) override {
    ShowWindow(Item(IDC_TICK1 + static_cast<int>(stage)), SW_SHOW);
    Pump();
  }
  // PBM_SETRANGE32 is used because it accepts a maximum above 65535.
  void ProgressRange(int maximum) override { SendMessageW(Item(IDC_PROGRESS), PBM_SETRANGE32, 0, maximum); }
  void ProgressPosition(int position) override {
    SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, position, 0);
    Pump();
  }
  bool AskAbortForFolder(const std::string& text) override {
    return Box(text, "Bestätigung", MB_YESNO | MB_ICONQUESTION) == IDYES;
  }
  // Installs the hook only for this thread and only around this one box, so that its No button
  // reads "Abbrechen". The hook and both globals are reset afterwards, and any answer other than
  // IDYES means the user declined.
  bool ConfirmServerTermination(const std::string& text) override {
    g_no_caption = L"Abbrechen";
    g_hook = SetWindowsHookExW(WH_CBT, RenameNoButton, nullptr, GetCurrentThreadId());
    const int answer = Box(text, "Warnung", MB_YESNO | MB_ICONWARNING);
    if (g_hook) UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
    g_no_caption = nullptr;
    return answer == IDYES;
  }
  void ShowMessage(const std::string& text) override { Message(text); }

 private:
  // The form pointer arrives as the lparam of WM_INITDIALOG and is stored in DWLP_USER. Messages
  // that come earlier find no pointer and return FALSE, which leaves them to default handling.
  // Exceptions are caught here and shown in a message box so they never leave the window
  // procedure; the message then counts as handled.
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    UninstallForm* self = nullptr;
    if (msg == WM_INITDIALOG) {
      self = reinterpret_cast<UninstallForm*>(lparam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
      self->hwnd_ = hwnd;
    } else {
      self = reinterpret_cast<UninstallForm*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!self) return FALSE;
    try {
      return self->Handle(msg, wparam, lparam);
    } catch (const std::exception& e) {
      self->Message(e.what());
    } catch (...) {
      self->Message("Unerwarteter Fehler");
    }
    return TRUE;
  }

  INT_PTR Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
      case WM_INITDIALOG:
        InitControls();
        return FALSE;
      case WM_COMMAND:
        switch (LOWORD(wparam)) {
          case IDOK:
          case IDC_BUTTON_NEXT:
            // Enter arrives as IDOK and goes through the same check as the Next button, so Enter
            // does nothing while Next is hidden (auto mode) or disabled (during the removal).
            if (IsWindowEnabled(Item(IDC_BUTTON_NEXT)) && IsWindowVisible(Item(IDC_BUTTON_NEXT))) NextClick();
            return TRUE;
          case IDC_BUTTON_ABORT:
            // Abort and closing the window are both ignored while removing_ is set.
            if (IsWindowEnabled(Item(IDC_BUTTON_ABORT)) && !removing_) Close();
            return TRUE;
        }
        return FALSE;
      case WM_TIMER:
        // NextClick kills this timer first, so the timer triggers it only once.
        if (wparam == kAutoStartTimer) NextClick();
        return TRUE;
      case WM_CLOSE:
        if (!removing_) Close();
        return TRUE;
      case WM_DESTROY:
        bold_font_.reset();
        big_font_.reset();
        large_.reset();
        small_.reset();
        // PostQuitMessage ends the message loop in Run; the fonts and bitmaps are released here
        // because the window no longer uses them.
        PostQuitMessage(0);
        return TRUE;
      case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wparam);
        RECT r;
        GetClientRect(hwnd_, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        // Page 1 gets a white band of kHeaderHeight pixels across the top, behind its header
        // labels.
        if (page_ == 1) {
          r.bottom = kHeaderHeight;
          FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        }
        // A nonzero DWLP_MSGRESULT tells the dialog manager that the background has already been
        // erased.
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 1);
        return TRUE;
      }
      case WM_DRAWITEM: {  // the tick marks in front of the step labels
        const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        // Only the tick controls are owner-drawn here; any other control gets FALSE and its
        // default drawing.
        if (di->CtlID < IDC_TICK1 || di->CtlID >= IDC_TICK1 + installlog::kUninstallStageCount) return FALSE;
        DrawTick(di->hDC, di->rcItem);
        return TRUE;
      }
      case WM_CTLCOLORSTATIC: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
        // On page 1 the header labels get a white background so they match the band painted in
        // WM_ERASEBKGND.
        if (page_ == 1 && (id == IDC_LABEL4 || id == IDC_LABEL5 || id == IDC_PICTURE_SMALL)) {
          SetBkColor(reinterpret_cast<HDC>(wparam), RGB(255, 255, 255));
          return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
        }
        return FALSE;
      }
    }
    (void)lparam;
    return FALSE;
  }

  void InitControls() {
    RECT r{0, 0, kClientWidth, kClientHeight};
    // Grows the rectangle from the wanted client size of 496 × 355 to the full window size for the
    // current styles, then centres the window on the screen.
    AdjustWindowRectEx(&r, GetWindowLongW(hwnd_, GWL_STYLE), FALSE, GetWindowLongW(hwnd_, GWL_EXSTYLE));
    const int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    lf.lfWeight = FW_BOLD;
    bold_font_.reset(CreateFontIndirectW(&lf));
    // The big font is the bold font at 4/3 of its height. An lfHeight of -11 becomes -44/3, which
    // integer division truncates to -14.
    lf.lfHeight = lf.lfHeight * 4 / 3;
    big_font_.reset(CreateFontIndirectW(&lf));
    for (int i = 0; i < installlog::kUninstallStageCount; ++i) SetText(IDC_STEP1 + i, text::kSteps[i]);
    SendMessageW(Item(IDC_LABEL1), WM_SETFONT, reinterpret_cast<WPARAM>(big_font_.get()), FALSE);
    SendMessageW(Item(IDC_LABEL4), WM_SETFONT, reinterpret_cast<WPARAM>(bold_font_.get()), FALSE);
    SendMessageW(Item(IDC_DONE_TITLE), WM_SETFONT, reinterpret_cast<WPARAM>(big_font_.get()), FALSE);
    SetText(IDC_BUTTON_BAK, text::kButtonBack);
    SetText(IDC_BUTTON_NEXT, text::kButtonNext);
    SetText(IDC_BUTTON_ABORT, text::kButtonAbort);
    SetText(IDC_DONE_TITLE, text::kDoneTitle);
    SetText(IDC_LABEL_DEINST_FAIL, text::kDeinstFail);
    EnableWindow(Item(IDC_BUTTON_BAK), FALSE);

    // Pictures: Windows bitmaps under another extension, when present.
    large_.reset(LoadBitmapFile(install_dir_ + "ImDeGr.dat"));
    small_.reset(LoadBitmapFile(install_dir_ + "ImDeKl.dat"));
    // If a picture file is missing, its picture control simply stays empty.
    if (large_) {
      SendMessageW(Item(IDC_PICTURE_LARGE), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(large_.get()));
      SendMessageW(Item(IDC_PICTURE_LARGE2), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(large_.get()));
    }
    if (small_) {
      SendMessageW(Item(IDC_PICTURE_SMALL), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(small_.get()));
    }
    ShowPage(0);
  }

  // Draws a check mark as two lines scaled to the control, with a pen width of w/6 but at least 2.
  // In a 24 × 24 rectangle the line runs from (4,12) to (10,18) to (20,6) with a pen 4 pixels
  // wide. The old pen is selected back before the pen object is destroyed.
  static void DrawTick(HDC dc, const RECT& r) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const int w = r.right - r.left, h = r.bottom - r.top;
    const platform::win32::Pen pen(CreatePen(PS_SOLID, (std::max)(2, w / 6), RGB(0, 0, 0)));
    HGDIOBJ old = SelectObject(dc, pen.get());
    MoveToEx(dc, r.left + w / 6, r.top + h / 2, nullptr);
    LineTo(dc, r.left + w * 5 / 12, r.top + h * 3 / 4);
    LineTo(dc, r.left + w * 5 / 6, r.top + h / 4);
    SelectObject(dc, old);
  }

  void FillTexts() {
    SetWindowTextW(hwnd_, W(Fill(text::kCaption, title_)).c_str());
    SetText(IDC_LABEL1, Fill(text::kLabel1, title_));
    SetText(IDC_LABEL2, Fill(text::kLabel2, title_, install_dir_));
    SetText(IDC_LABEL4, Fill(text::kLabel4, title_));
    SetText(IDC_LABEL5, Fill(text::kLabel5, title_));
    SetText(IDC_LABEL6, Fill(text::kLabel6, title_));
    SetText(IDC_LABEL_DEINST_OK, Fill(text::kDeinstOk, title_));
    SetText(IDC_LABEL_DEINST_OK2, Fill(text::kDeinstOk2, install_dir_));
    SetText(IDC_LABEL_DEINST_ERR, Fill(text::kDeinstErr, title_));
  }

  // Each call hides all step ticks and the failure label, so a tick appears only after
  // StageFinished shows it. On page 2 it shows either the success labels or the error label and
  // file list, depending on failed_.
  void ShowPage(int page) {
    page_ = page;
    for (int id : kPage0) ShowWindow(Item(id), page == 0 ? SW_SHOW : SW_HIDE);
    for (int id : kPage1) ShowWindow(Item(id), page == 1 ? SW_SHOW : SW_HIDE);
    for (int i = 0; i < installlog::kUninstallStageCount; ++i) ShowWindow(Item(IDC_TICK1 + i), SW_HIDE);
    ShowWindow(Item(IDC_LABEL_DEINST_FAIL), SW_HIDE);
    for (int id : kPage2) ShowWindow(Item(id), page == 2 ? SW_SHOW : SW_HIDE);
    for (int id : kPage2Result) ShowWindow(Item(id), SW_HIDE);
    if (page == 2) {
      for (int id : {IDC_LABEL_DEINST_OK, IDC_LABEL_DEINST_OK2}) ShowWindow(Item(id), failed_ ? SW_HIDE : SW_SHOW);
      for (int id : {IDC_LABEL_DEINST_ERR, IDC_MEMO_FILES}) ShowWindow(Item(id), failed_ ? SW_SHOW : SW_HIDE);
    }
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  void NextClick() {
    KillTimer(hwnd_, kAutoStartTimer);
    // Only an interactive run on page 0 asks for confirmation and checks administrator rights; a
    // refusal leaves the wizard on page 0. Auto mode skips both checks.
    if (page_ == 0 && !auto_mode_) {
      const std::string ask = text::kAskRemove1 + title_ + text::kAskRemove2;
      if (Box(ask, "Warnung", MB_YESNO | MB_ICONWARNING) != IDYES) return;
      if (!runtime::EnsureAdminRights(text::kAdmin1 + title_ + text::kAdmin2)) return;
    }
    if (page_ == 2) {
      // On page 2 the button reads Finish. Only kFailed shows a message, so an executable without
      // records simply closes.
      if (exemod::StartRemover(W(text::kAppTitle)) == exemod::RemoverStart::kFailed) Message(text::kRemoverFailed);
      Close();
      return;
    }
    ShowPage(page_ + 1);
    if (page_ == 1) {
      for (int id : {IDC_BUTTON_BAK, IDC_BUTTON_NEXT, IDC_BUTTON_ABORT}) EnableWindow(Item(id), FALSE);
      // The removal runs synchronously; NextClick returns only after RunRemoval has finished or
      // closed the form.
      RunRemoval();
    } else if (page_ == 2) {
      EnableWindow(Item(IDC_BUTTON_BAK), FALSE);
      EnableWindow(Item(IDC_BUTTON_ABORT), FALSE);
      EnableWindow(Item(IDC_BUTTON_NEXT), TRUE);
      SetText(IDC_BUTTON_NEXT, text::kButtonFinish);
      SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_BUTTON_NEXT)), TRUE);
    }
  }

  void RunRemoval() {
    removing_ = true;
    Pump();
    // The log lies in a folder every user can write: compare it with what the wizard recorded in HKLM.
    const std::string log_path = install_dir_ + installlog::kLogFileName;
    auto recorded = platform::Current().RegReadString(platform::RegRoot::kLocalMachine, installlog::kLogIntegrityKey,
                                                      installlog::LogIntegrityValueName(log_path));
    if (installlog::CheckLogIntegrity(log_bytes_, recorded.ok() ? *recorded : std::string()) ==
        installlog::LogTrust::kAltered) {
      Trace("Deinstallationslogdatei verändert: " + log_path);
      // Unattended runs stop; otherwise the user decides (the removal stays inside the installation).
      if (auto_mode_ || Box(installlog::AlteredLogText(log_path), "Warnung", MB_YESNO | MB_ICONWARNING) != IDYES) {
        removing_ = false;
        Close();
        return;
      }
    }
    installlog::UninstallOptions options;
    options.expected_folder = install_dir_;
    options.wording = installlog::FolderQuestionWording::kUninstaller;
    options.remove_service = true;
    options.service_wait_ms = 3000;
    // Running as administrator on a log that every user can write: act only inside this installation.
    options.scope.folders = {install_dir_};
    options.scope.link_folders = runtime::StandardLinkFolders();
    options.scope.keys = installlog::ProductRegistryKeys();
    installlog::PlatformUninstallSystem system;
    // DoUninstall reports into this form through the UninstallUi callbacks and updates lines_;
    // afterwards lines_ holds the entries that could not be removed.
    const installlog::UninstallOutcome outcome = installlog::DoUninstall(lines_, options, system, *this);
    removing_ = false;
    if (outcome != installlog::UninstallOutcome::kCompleted) {
      Close();  // nothing was removed; the log stays
      return;
    }
    // The log and its recorded integrity value are deleted only after a completed removal.
    system.DeleteFileForced(install_dir_ + installlog::kLogFileName);
    (void)platform::Current().RegRemoveValue(platform::RegRoot::kLocalMachine, installlog::kLogIntegrityKey,
                                             installlog::LogIntegrityValueName(log_path));
    // Entries that remain set failed_, and the memo lists them. Next is enabled only in that case,
    // so the user reaches page 2 by clicking; on success, NextClick moves to page 2 at once.
    failed_ = !lines_.empty();
    ShowWindow(Item(IDC_LABEL_DEINST_FAIL), failed_ ? SW_SHOW : SW_HIDE);
    EnableWindow(Item(IDC_BUTTON_NEXT), failed_);
    SetText(IDC_MEMO_FILES, JoinLines(lines_));
    lines_.clear();
    // In auto mode the form closes right after the removal, so page 2 is never shown.
    if (auto_mode_) {
      Close();
      return;
    }
    if (!failed_) NextClick();
  }

  void Close() {
    KillTimer(hwnd_, kAutoStartTimer);
    // DestroyWindow leads to WM_DESTROY, which posts the quit message that ends Run's loop.
    DestroyWindow(hwnd_);
  }

  // Lets the window repaint while the removal runs (all buttons are disabled meanwhile).
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // A WM_QUIT taken from the queue here is posted again, so the GetMessageW loop in Run still
      // receives it and ends.
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      if (!IsDialogMessageW(hwnd_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }

  // While the form is hidden (silent mode, or before Create shows it), message boxes have no
  // owner.
  HWND BoxOwner() const { return hwnd_ && IsWindowVisible(hwnd_) ? hwnd_ : nullptr; }
  int Box(const std::string& message, const char* caption, UINT flags) {
    return MessageBoxW(BoxOwner(), W(message).c_str(), W(caption).c_str(), flags | MB_SETFOREGROUND);
  }
  void Message(const std::string& message) { Box(message, text::kAppTitle, MB_OK); }

  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  void SetText(int id, const std::string& s) { SetWindowTextW(Item(id), W(s).c_str()); }

  static std::wstring ModuleFileName() {
    wchar_t buf[MAX_PATH * 2] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
    return std::wstring(buf, n);
  }
  // Opens the file with shared write access and reads it in 64 KiB chunks until the end. It
  // returns false only when the file cannot be opened.
  static bool ReadFile(const std::string& path, std::string* bytes) {
    const platform::win32::Handle h(CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return false;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got > 0) bytes->append(buf, got);
    return true;
  }
  static HBITMAP LoadBitmapFile(const std::string& path) {
    if (GetFileAttributesW(W(path).c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
    // LR_LOADFROMFILE loads the file as a bitmap whatever its extension; a file that is not a
    // bitmap gives a null handle.
    return static_cast<HBITMAP>(LoadImageW(nullptr, W(path).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  }

  HWND hwnd_ = nullptr;
  HWND app_window_ = nullptr;
  std::vector<std::string> lines_;  // LogLines; after the removal the files that could not be removed
  std::string install_dir_;         // InstallDir
  std::string title_;               // ProductTitle
  bool auto_mode_ = false;          // AutoMode
  std::string log_bytes_;           // install.log as read at the start
  // Set for the whole of RunRemoval; it blocks Abort and closing the window.
  bool removing_ = false;
  bool failed_ = false;
  // 0, 1 or 2; it also selects the page 1 painting in WM_ERASEBKGND and WM_CTLCOLORSTATIC.
  int page_ = 0;
  platform::win32::Font bold_font_, big_font_;
  platform::win32::Bitmap large_, small_;
};

LRESULT CALLBACK AppWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Only the restore message is handled here; every other message gets default handling.
  if (msg == kRestoreMessage && g_main_form) {
    if (IsIconic(g_main_form)) ShowWindow(g_main_form, SW_RESTORE);
    SetForegroundWindow(g_main_form);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int Run(HINSTANCE instance) {
  // The start-up protocol runs first, so a temp0a0.exe copy hands over and exits before the
  // single-instance check or any window.
  if (exemod::RunStartupProtocol()) return 0;

  const std::wstring app_class = W(text::kAppClass), app_title = W(text::kAppTitle);
  // The hidden application window of a running instance is found by its class and title. The
  // second launch lets that process take the foreground, asks it to raise its form and exits with
  // 0. The 5-second timeout with SMTO_ABORTIFHUNG keeps a hung instance from blocking this launch.
  if (HWND other = FindWindowW(app_class.c_str(), app_title.c_str())) {
    DWORD pid = 0;
    GetWindowThreadProcessId(other, &pid);
    AllowSetForegroundWindow(pid);
    SendMessageTimeoutW(other, kRestoreMessage, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    return 0;
  }

  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  // The application window: hidden, alive as long as the process; the remover waits for it to go.
  WNDCLASSW wc{};
  wc.lpfnWndProc = AppWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = app_class.c_str();
  RegisterClassW(&wc);
  // A zero-size popup with WS_EX_TOOLWINDOW stays invisible and out of the taskbar. Its class and
  // title are what the FindWindowW call above matches.
  HWND app = CreateWindowExW(WS_EX_TOOLWINDOW, app_class.c_str(), app_title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                             nullptr, instance, nullptr);

  UninstallForm form;
  int exit_code = 0;
  if (form.Create(instance, app)) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // While the form exists, IsDialogMessageW handles keyboard navigation such as Tab and Enter;
      // once the form is destroyed, messages are dispatched normally.
      if (!form.hwnd() || !IsWindow(form.hwnd()) || !IsDialogMessageW(form.hwnd(), &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  } else {
    exit_code = 1;
    // Create can fail after the dialog already exists, for example when the log is missing or
    // damaged, so the dialog is destroyed here.
    if (form.hwnd()) DestroyWindow(form.hwnd());
  }
  // The form window is already destroyed at this point, so AppWindowProc must no longer use it.
  g_main_form = nullptr;
  if (app) DestroyWindow(app);
  return exit_code;
}

}  // namespace
}  // namespace qv::uninstaller

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Limits DLL loading to System32 before any other code runs. An exception that escapes Run is
  // shown in a message box, and the exit code is 1.
  qv::platform::win32::RestrictDllSearchToSystem32();
  try {
    return qv::uninstaller::Run(instance);
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, qv::uninstaller::W(e.what()).c_str(), L"MRV Uninstall", MB_OK | MB_ICONERROR);
  } catch (...) {
  }
  return 1;
}
