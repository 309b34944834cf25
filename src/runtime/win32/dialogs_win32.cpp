// The runtime's Windows dialogs (logon, wait for a program, company chooser) and the main-thread
// dispatcher of TProcess.
#include <windows.h>

#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "platform/platform.h"
#include "runtime/identity.h"
#include "runtime/process.h"
#include "runtime/rights.h"
#include "runtime/secret.h"
#include "runtime/util.h"
#include "runtime/win32/runtime_res.h"

namespace qv::runtime {
namespace {

using platform::win32::U;
using platform::win32::W;

// The buffer holds the length plus the terminator; only the characters actually read are
// converted, and the UTF-16 copy is wiped afterwards so a typed password does not stay there.
std::string ItemText(HWND dlg, int id) {
  HWND item = GetDlgItem(dlg, id);
  int n = GetWindowTextLengthW(item);
  std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
  int got = GetWindowTextW(item, buf.data(), n + 1);
  std::string text = U(buf.data(), static_cast<size_t>(got));
  SecureZeroMemory(buf.data(), buf.size() * sizeof(wchar_t));
  return text;
}

// Centres `dlg` on its owner (the main form) or, without one, on the screen.
void CenterOnOwner(HWND dlg) {
  RECT r, o;
  GetWindowRect(dlg, &r);
  HWND owner = GetWindow(dlg, GW_OWNER);
  // A missing, hidden or unmeasurable owner falls back to the work area. Example: work area
  // 0..1920 wide and a 400-wide dialog give left = (1920 - 400) / 2 = 760.
  if (!owner || !IsWindowVisible(owner) || !GetWindowRect(owner, &o)) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &o, 0);
  }
  int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(dlg, nullptr, o.left + ((o.right - o.left) - w) / 2, o.top + ((o.bottom - o.top) - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
}

// ---- main-thread dispatcher ----

constexpr UINT kRunMessage = WM_APP + 0x51;

// l points at a std::function owned by the sender. Exceptions are swallowed so none unwinds
// through the window procedure.
LRESULT CALLBACK DispatchProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kRunMessage) {
    try {
      (*reinterpret_cast<std::function<void()>*>(l))();
    } catch (...) {
    }
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

HWND DispatchWindow() {
  // thread_local gives each calling thread its own message-only (HWND_MESSAGE) window, created on
  // the first call; null when creation fails.
  thread_local HWND window = nullptr;
  if (window) return window;
  static const wchar_t kClass[] = L"QvRuntimeDispatch";
  WNDCLASSW wc{};
  wc.lpfnWndProc = DispatchProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);  // fails harmlessly when already registered
  window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  return window;
}

// ---- TUserPwdDlg ----

struct LogonDialogState {
  std::string* user;
  SecretString* password;
};

INT_PTR CALLBACK UserPwdProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  try {
    // Still null before WM_INITDIALOG stores the pointer; it is used only under WM_COMMAND, after
    // that.
    auto* st = reinterpret_cast<LogonDialogState*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
      case WM_INITDIALOG:
        SetWindowLongPtrW(dlg, DWLP_USER, l);
        SendDlgItemMessageW(dlg, IDC_QV_EDITPASSWORD, EM_SETPASSWORDCHAR, L'*', 0);
        CenterOnOwner(dlg);
        return TRUE;
      case WM_COMMAND:
        // On OK the user name is copied, the password moves into the SecretString and the edit
        // field is emptied before the dialog closes.
        if (LOWORD(w) == IDOK) {
          *st->user = ItemText(dlg, IDC_QV_EDITUSER);
          std::string pw = ItemText(dlg, IDC_QV_EDITPASSWORD);
          st->password->Assign(pw);
          SetDlgItemTextW(dlg, IDC_QV_EDITPASSWORD, L"");
          EndDialog(dlg, IDOK);
          return TRUE;
        }
        if (LOWORD(w) == IDCANCEL) {
          SetDlgItemTextW(dlg, IDC_QV_EDITPASSWORD, L"");
          // Cancel ends with IDABORT, so the logon dialog's r == IDOK test fails.
          EndDialog(dlg, IDABORT);
          return TRUE;
        }
        break;
    }
  } catch (...) {
  }
  return FALSE;
}

// ---- error box with the button Abort ----

INT_PTR CALLBACK AbortErrorProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG:
      // l points at the std::wstring of DefaultAbortErrorBox's lambda, alive for the whole modal
      // DialogBoxParamW call.
      SetDlgItemTextW(dlg, IDC_QV_ERRORTEXT, reinterpret_cast<const std::wstring*>(l)->c_str());
      SendDlgItemMessageW(dlg, IDC_QV_ERRORICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(32513) /* IDI_ERROR */)), 0);
      MessageBeep(MB_ICONERROR);
      CenterOnOwner(dlg);
      return TRUE;
    case WM_COMMAND:
      // Abort as well as Esc or the close box (IDCANCEL) end the dialog with IDABORT.
      if (LOWORD(w) == IDABORT || LOWORD(w) == IDCANCEL) {
        EndDialog(dlg, IDABORT);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// ---- TWaitForProgDlg ----

struct WaitDialogState {
  std::string text;
  // The callbacks set in WM_INITDIALOG capture this state, so it must outlive the dialog; the run
  // functions keep it on their stack across the modal call.
  TProcess process;
  HCURSOR old_cursor = nullptr;
  uint32_t* exit_code = nullptr;  // set: the caller judges the code, no message for it
};

constexpr int kMargin = 16;

void FitToText(HWND dlg, const std::string& text) {
  HWND label = GetDlgItem(dlg, IDC_QV_WAITLABEL);
  std::wstring t = W(text);
  SetWindowTextW(label, t.c_str());
  RECT r{0, 0, 2000, 0};
  {
    const platform::win32::WindowDC dc(label);
    HFONT old =
        static_cast<HFONT>(SelectObject(dc.get(), reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0))));
    // DT_CALCRECT only measures: r gets the extent of the text within a 2000-wide box and nothing
    // is drawn.
    DrawTextW(dc.get(), t.c_str(), static_cast<int>(t.size()), &r, DT_CALCRECT | DT_NOPREFIX);
    SelectObject(dc.get(), old);
  }
  // Example: text measured 100 x 13 gives w = 153 (the minimum) and a client of 185 x 45, since 13
  // + 2 * 16 = 45.
  int w = r.right - r.left + 2, h = r.bottom - r.top;
  if (w < 153) w = 153;  // the initial client of 185 x 45
  MoveWindow(label, kMargin, kMargin, w, h, FALSE);
  RECT client{0, 0, 2 * kMargin + w, h + 2 * kMargin < 45 ? 45 : h + 2 * kMargin};
  // Turns the wanted client size into the outer window size for the dialog's styles.
  AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)));
  SetWindowPos(dlg, nullptr, 0, 0, client.right - client.left, client.bottom - client.top, SWP_NOMOVE | SWP_NOZORDER);
}

INT_PTR CALLBACK WaitProc(HWND dlg, UINT msg, WPARAM, LPARAM l) {
  try {
    auto* st = reinterpret_cast<WaitDialogState*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
      case WM_INITDIALOG: {
        // DWLP_USER is still empty here, so the state comes from l.
        st = reinterpret_cast<WaitDialogState*>(l);
        SetWindowLongPtrW(dlg, DWLP_USER, l);
        FitToText(dlg, st->text);
        CenterOnOwner(dlg);
        // FormShow
        st->old_cursor = GetCursor();
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // With exit_code set, every code is stored and ends with IDOK; otherwise only code 0 is
        // IDOK and any other code shows BadExitCodeMessage and ends with IDABORT.
        st->process.OnFinished = [dlg, st](TProcess*, uint32_t code) {
          if (st->exit_code) {
            *st->exit_code = code;
            EndDialog(dlg, IDOK);
          } else if (code == 0) {
            EndDialog(dlg, IDOK);
          } else {
            platform::Current().ShowMessageBox(BadExitCodeMessage(code), "Fehler",
                                               platform::kMbOk | platform::kMbIconError);
            EndDialog(dlg, IDABORT);
          }
        };
        st->process.OnError = [dlg](TProcess*, uint32_t error) {
          platform::Current().ShowMessageBox(platform::Current().ErrorText(error), "Fehler",
                                             platform::kMbOk | platform::kMbIconError);
          EndDialog(dlg, IDABORT);
        };
        // Timer 1 fires every 500 ms until WM_DESTROY kills it.
        SetTimer(dlg, 1, 500, nullptr);
        st->process.Execute();
        return TRUE;
      }
      case WM_TIMER:  // WakeupTimerTimer: refresh the cursor while the program runs
        SendMessageW(dlg, WM_MOUSEMOVE, 0, 0);
        return TRUE;
      case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // DWLP_MSGRESULT TRUE tells the system the cursor was set, so default handling does not
        // replace the hourglass.
        SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
        return TRUE;
      case WM_DESTROY:  // FormClose
        KillTimer(dlg, 1);
        // st is null if the dialog is destroyed before WM_INITDIALOG stored it.
        if (st) SetCursor(st->old_cursor);
        break;
    }
  } catch (...) {
  }
  return FALSE;
}

// ---- TRequestCompanyForm ----

struct CompanyDialogState {
  const std::vector<std::string>* suffixes;
  int* selected;
};

INT_PTR CALLBACK CompanyProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  try {
    auto* st = reinterpret_cast<CompanyDialogState*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
      case WM_INITDIALOG: {
        st = reinterpret_cast<CompanyDialogState*>(l);
        SetWindowLongPtrW(dlg, DWLP_USER, l);
        for (const std::string& s : *st->suffixes) {
          SendDlgItemMessageW(dlg, IDC_QV_COMPANYLIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(s).c_str()));
        }
        // A preselection is made only for a non-negative index.
        if (*st->selected >= 0) SendDlgItemMessageW(dlg, IDC_QV_COMPANYLIST, LB_SETCURSEL, *st->selected, 0);
        CenterOnOwner(dlg);
        return TRUE;
      }
      case WM_COMMAND:
        if (LOWORD(w) == IDOK || (LOWORD(w) == IDC_QV_COMPANYLIST && HIWORD(w) == LBN_DBLCLK)) {
          *st->selected = static_cast<int>(SendDlgItemMessageW(dlg, IDC_QV_COMPANYLIST, LB_GETCURSEL, 0, 0));
          EndDialog(dlg, IDOK);
          return TRUE;
        }
        if (LOWORD(w) == IDCANCEL) {
          EndDialog(dlg, IDCANCEL);
          return TRUE;
        }
        break;
    }
  } catch (...) {
  }
  return FALSE;
}

}  // namespace

MainThreadDispatcher DefaultMainThreadDispatcher() {
  // The window belongs to the calling thread, so this must be called on the main thread.
  HWND window = DispatchWindow();  // created on the calling (main) thread
  if (!window) return nullptr;
  // SendMessageW from another thread blocks until the main thread's message loop has run fn, so
  // the pointer to the local fn stays valid throughout.
  return [window](std::function<void()> fn) { SendMessageW(window, kRunMessage, 0, reinterpret_cast<LPARAM>(&fn)); };
}

LogonDialog DefaultLogonDialog() {
  return [](std::string* user, SecretString* password) {
    LogonDialogState st{user, password};
    INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_QV_USERPWD), GetActiveWindow(),
                                UserPwdProc, reinterpret_cast<LPARAM>(&st));
    // True only for OK; Cancel (IDABORT) and a failed dialog give false.
    return r == IDOK;
  };
}

AbortErrorBox DefaultAbortErrorBox() {
  return [](const std::string& text) {
    std::wstring t = W(text);
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_QV_ABORTERROR), GetActiveWindow(), AbortErrorProc,
                    reinterpret_cast<LPARAM>(&t));
  };
}

ChooseCompanyDialog DefaultChooseCompanyDialog() {
  return [](const std::vector<std::string>& suffixes, int* selected) {
    CompanyDialogState st{&suffixes, selected};
    INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_QV_COMPANY), GetActiveWindow(),
                                CompanyProc, reinterpret_cast<LPARAM>(&st));
    // True only when OK was chosen with an entry selected.
    return r == IDOK && *selected >= 0;
  };
}

// Without exit_code, a non-zero exit code shows an error and returns false; the program runs in
// its own folder.
bool RunAndWait(const std::string& text, const std::string& program_path, const std::string& parameters,
                bool minimized) {
  WaitDialogState st;
  st.text = text;
  st.process.ShowWindow = minimized ? swShowMinimized : swShow;
  st.process.Wait = true;
  st.process.Command = BuildRunCommand(program_path, parameters);
  st.process.Directory = base::FolderOf(program_path);
  INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_QV_WAITPROG), GetActiveWindow(), WaitProc,
                              reinterpret_cast<LPARAM>(&st));
  WaitMs(100);
  return r == IDOK;
}

// With exit_code set, any exit code is stored and returns true; only a start error returns false.
// An empty folder means the program's folder.
bool RunAndWaitForExitCode(const std::string& text, const std::string& program_path, const std::string& parameters,
                           const std::string& folder, uint32_t* exit_code) {
  WaitDialogState st;
  st.text = text;
  st.exit_code = exit_code;
  st.process.ShowWindow = swShow;
  st.process.Wait = true;
  st.process.Command = BuildRunCommand(program_path, parameters);
  st.process.Directory = folder.empty() ? base::FolderOf(program_path) : folder;
  INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_QV_WAITPROG), GetActiveWindow(), WaitProc,
                              reinterpret_cast<LPARAM>(&st));
  WaitMs(100);
  return r == IDOK;
}

}  // namespace qv::runtime
