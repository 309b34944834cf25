/*
 * Builds the wizard's Win32 view: a frame dialog plus one child dialog per page, with every
 * control found by name through a generated table of name, page, id and kind. The Wizard owns the
 * Form. Sync copies only its dirty controls into the windows, while OnCommand and OnNotify write
 * user changes back into the form and call the wizard's handlers. The syncing_ flag drops the
 * notifications that Sync's own text and check updates raise, so they do not re-enter the model.
 * Create must run before Show, which loads pictures and the licence and starts timers. Run pumps
 * messages until the frame is gone, and every dialog procedure runs inside Guarded so an exception
 * becomes an error box.
 */
#include "wizard/ui/wizard_window.h"

#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "wizard/ui/resource.h"
#include "wizard/ui/win_text.h"

namespace qv::wizard::ui {

namespace {

// One generated row. A negative page means the control sits on the frame, not on a page, and kind
// decides how it is synced and which notifications count.
struct IdDef {
  const char* name;
  int page;
  int id;
  const char* kind;
};
const IdDef kIds[] = {
#include "wizard/ui/control_ids.inc"
};

// Close posts this message so the frame is destroyed from the message loop, not inside the handler
// that asked for it.
constexpr UINT kMsgClose = WM_APP + 1;
// Both timers are one-shot: OnFrame kills each one at its first tick.
constexpr UINT_PTR kAutoTimer = 1, kWarnungTimer = 2;

// Statics of these kinds get the white header background on pages that are not welcome pages.
bool IsHeaderKind(const std::string& kind) { return kind == "TITLE" || kind == "SUB"; }
// Welcome pages get the big picture and the larger title font, and no white header band.
bool IsWelcomePage(int page) { return page == 0 || page == 5 || page == 11 || page == 15 || page == 19 || page == 21; }

// Callback for EM_STREAMIN. The cookie holds the source string and the read offset, and each call
// copies at most cb bytes. A call that copies 0 bytes tells the control the stream has ended.
DWORD CALLBACK StreamIn(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* pcb) {
  auto* src = reinterpret_cast<std::pair<const std::string*, size_t>*>(cookie);
  size_t left = src->first->size() - src->second;
  size_t n = left < static_cast<size_t>(cb) ? left : static_cast<size_t>(cb);
  std::memcpy(buf, src->first->data() + src->second, n);
  src->second += n;
  *pcb = static_cast<LONG>(n);
  return 0;
}

// Draws into a 16x16 box at (x, y): green for the right arrow and the tick, red for exit and
// delete, grey when disabled. The old objects are selected back before the Pen and Brush wrappers
// go out of scope.
void DrawGlyph(HDC dc, int glyph, int x, int y, bool enabled) {
  if (glyph == kGlyphNone) return;
  COLORREF green = enabled ? RGB(0, 150, 0) : RGB(160, 160, 160);
  COLORREF red = enabled ? RGB(200, 0, 0) : RGB(160, 160, 160);
  platform::win32::Pen pen(CreatePen(PS_SOLID, 2, glyph == kGlyphRight || glyph == kGlyphTick ? green : red));
  platform::win32::Brush brush(CreateSolidBrush(glyph == kGlyphRight ? green : red));
  HGDIOBJ old_pen = SelectObject(dc, pen.get());
  HGDIOBJ old_brush = SelectObject(dc, brush.get());
  if (glyph == kGlyphRight) {
    POINT p[3] = {{x + 3, y + 2}, {x + 12, y + 8}, {x + 3, y + 14}};
    Polygon(dc, p, 3);
  } else if (glyph == kGlyphTick) {
    POINT p[3] = {{x + 2, y + 8}, {x + 6, y + 12}, {x + 13, y + 3}};
    Polyline(dc, p, 3);
  } else if (glyph == kGlyphExit) {
    Rectangle(dc, x + 2, y + 2, x + 8, y + 14);
    MoveToEx(dc, x + 8, y + 8, nullptr);
    LineTo(dc, x + 14, y + 8);
    MoveToEx(dc, x + 11, y + 5, nullptr);
    LineTo(dc, x + 14, y + 8);
    LineTo(dc, x + 11, y + 11);
  } else if (glyph == kGlyphDelete) {
    MoveToEx(dc, x + 3, y + 3, nullptr);
    LineTo(dc, x + 13, y + 13);
    MoveToEx(dc, x + 13, y + 3, nullptr);
    LineTo(dc, x + 3, y + 13);
  }
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
}

}  // namespace

// The maps store positions in entries_, not pointers, because push_back may move the elements. For
// a duplicate name or id, the later row wins the lookup.
WizardWindow::WizardWindow(HINSTANCE instance, bool silent) : instance_(instance), silent_(silent) {
  for (const IdDef& d : kIds) {
    by_name_[d.name] = entries_.size();
    by_id_[d.id] = entries_.size();
    entries_.push_back(Entry{d.name, d.page, d.id, d.kind, nullptr});
  }
  white_.reset(CreateSolidBrush(RGB(255, 255, 255)));
}

WizardWindow::~WizardWindow() { Destroy(); }  // the windows go before the fonts, pictures and brush they use

// Null for an id that is not in the generated table, such as a browse button.
WizardWindow::Entry* WizardWindow::ById(int id) {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &entries_[it->second];
}

WizardWindow::Entry* WizardWindow::ByName(const std::string& name) {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &entries_[it->second];
}

// Exceptions stop here so they never unwind through a Win32 callback. The message box names where
// only for non-standard exceptions.
void WizardWindow::Guarded(const char* where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    ShowError(std::string("Unerwarteter Fehler in ") + where);
  }
}

// The frame is created first because the pages are its children. Returns false as soon as the
// frame or any page cannot be created. Windows made up to then stay until Destroy.
bool WizardWindow::Create(Wizard* wizard) {
  wizard_ = wizard;
  frame_ =
      CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_FRAME), nullptr, FrameProc, reinterpret_cast<LPARAM>(this));
  if (!frame_) return false;
  HFONT base = reinterpret_cast<HFONT>(SendMessageW(frame_, WM_GETFONT, 0, 0));
  LOGFONTW lf = {};
  GetObjectW(base, sizeof lf, &lf);
  lf.lfWeight = FW_BOLD;
  bold_font_.reset(CreateFontIndirectW(&lf));
  title_font_.reset(CreateFontIndirectW(&lf));
  // The welcome font is 1.5 times taller with integer division, e.g. an lfHeight of -11 becomes
  // -16. The symbol-charset tick font takes the same height.
  lf.lfHeight = lf.lfHeight * 3 / 2;
  welcome_font_.reset(CreateFontIndirectW(&lf));
  LOGFONTW tf = {};
  tf.lfHeight = lf.lfHeight;
  tf.lfCharSet = SYMBOL_CHARSET;
  wcscpy(tf.lfFaceName, L"Wingdings");
  tick_font_.reset(CreateFontIndirectW(&tf));
  // resource.h defines no IDD_PAGE3 or IDD_PAGE9. Those slots of pages_ stay null, and every loop
  // over pages checks for that.
  for (int p = 0; p < 26; ++p) {
    if (p == 3 || p == 9) continue;
    pages_[p] = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_PAGE0 + p), frame_, PageProc,
                                   reinterpret_cast<LPARAM>(this));
    if (!pages_[p]) return false;
    // Placing each page at the bottom of the z-order keeps it behind the frame's own controls,
    // such as the buttons.
    SetWindowPos(pages_[p], HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }
  tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, frame_, nullptr, instance_, nullptr);
  if (tooltip_) SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 60000);  // hints stay 60 s
  for (Entry& e : entries_) {
    // An entry whose id is not in its dialog keeps a null hwnd, and every later use skips it.
    e.hwnd = GetDlgItem(e.page < 0 ? frame_ : pages_[e.page], e.id);
    if (!e.hwnd) continue;
    if (e.kind == "TITLE")
      SendMessageW(e.hwnd, WM_SETFONT,
                   reinterpret_cast<WPARAM>(IsWelcomePage(e.page) ? welcome_font_.get() : title_font_.get()), FALSE);
    if (e.kind == "TICK") SendMessageW(e.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(tick_font_.get()), FALSE);
    // One column, 4 pixels narrower than the list, with a checkbox per row.
    if (e.kind == "CHECKLIST") {
      ListView_SetExtendedListViewStyle(e.hwnd, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
      LVCOLUMNW col = {};
      col.mask = LVCF_WIDTH;
      RECT r;
      GetClientRect(e.hwnd, &r);
      col.cx = r.right - r.left - 4;
      ListView_InsertColumn(e.hwnd, 0, &col);
    }
    if (e.kind == "RICH") SendMessageW(e.hwnd, EM_SETBKGNDCOLOR, 0, RGB(255, 255, 255));
  }
  return true;
}

// Pictures are read from the medium's source folder. A missing file gives a null bitmap, and that
// page keeps the image from its template.
void WizardWindow::LoadPictures() {
  std::string src = wizard_->state().SourceFolder;
  auto load = [&](const char* name) {
    return static_cast<HBITMAP>(LoadImageW(nullptr, W(src + name).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  };
  big_.reset(load("ImGr.dat"));
  small_.reset(load("ImKl.dat"));
  del_big_.reset(load("ImDeGr.dat"));
  del_small_.reset(load("ImDeKl.dat"));
  for (int p = 0; p < 26; ++p) {
    if (!pages_[p]) continue;
    // Pages 18 and 19 prefer the ImDe pictures and fall back to the normal ones when those are
    // missing.
    bool removal = p == 18 || p == 19;
    HBITMAP bmp = IsWelcomePage(p) ? (removal && del_big_ ? del_big_ : big_).get()
                                   : (removal && del_small_ ? del_small_ : small_).get();
    if (bmp) SendDlgItemMessageW(pages_[p], IDC_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp));
  }
}

// Reads the whole file in 64 KiB chunks. It is streamed as RTF when it starts with "{\rtf",
// otherwise as plain text. A missing control, an empty name or a file that cannot be opened leaves
// the control unchanged.
void WizardWindow::LoadLicense(const std::string& file) {
  Entry* e = ByName("RichEditLizenz");
  if (!e || !e->hwnd || file.empty()) return;
  std::string rtf;
  {
    platform::win32::Handle h(
        CreateFileW(W(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return;
    char buf[65536];
    DWORD got;
    while (ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got > 0) rtf.append(buf, got);
  }
  std::pair<const std::string*, size_t> cookie(&rtf, 0);
  EDITSTREAM es = {};
  es.dwCookie = reinterpret_cast<DWORD_PTR>(&cookie);
  es.pfnCallback = StreamIn;
  SendMessageW(e->hwnd, EM_STREAMIN, rtf.rfind("{\\rtf", 0) == 0 ? SF_RTF : SF_TEXT, reinterpret_cast<LPARAM>(&es));
}

// The licence is loaded before the first Sync, because syncing a RICH control leaves its text
// alone once a licence file is set. Each timer fires once, 500 ms after Show.
void WizardWindow::Show() {
  LoadPictures();
  LoadLicense(wizard_->license_file());
  Sync(wizard_->state().form);
  DragAcceptFiles(frame_, TRUE);
  ShowWindow(frame_, SW_SHOW);
  SetForegroundWindow(frame_);
  if (wizard_->want_warnung_timer()) SetTimer(frame_, kWarnungTimer, 500, nullptr);
  if (wizard_->want_auto_timer()) SetTimer(frame_, kAutoTimer, 500, nullptr);
}

// Ends when Destroy clears frame_ or when GetMessageW returns 0 (WM_QUIT) or -1. IsDialogMessageW
// gives the frame keyboard navigation.
void WizardWindow::Run() {
  MSG msg;
  while (frame_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (frame_ && IsDialogMessageW(frame_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// frame_ is cleared before DestroyWindow, so repeated calls from the destructor, kMsgClose or
// WM_DESTROY do nothing and Run's loop stops.
void WizardWindow::Destroy() {
  if (frame_) {
    HWND f = frame_;
    frame_ = nullptr;
    DestroyWindow(f);
  }
}

// Out-of-range or uncreated pages are ignored, and showing the current page again does nothing.
void WizardWindow::ShowPage(int page) {
  if (page < 0 || page >= 26 || !pages_[page]) return;
  if (current_page_ == page) return;
  if (current_page_ >= 0 && pages_[current_page_]) ShowWindow(pages_[current_page_], SW_HIDE);
  current_page_ = page;
  ShowWindow(pages_[page], SW_SHOW);
}

// Items are rebuilt only when the number of components changes. After that, each row's text is set
// and its check is changed only where it differs from the model. syncing_ keeps the resulting
// item-change notifications from counting as clicks.
void WizardWindow::SyncCheckList() {
  Entry* e = ByName("KompCheckListBox");
  if (!e || !e->hwnd) return;
  const std::vector<KompItem>& komps = wizard_->state().Komps;
  syncing_ = true;
  if (list_count_ != komps.size()) {
    ListView_DeleteAllItems(e->hwnd);
    for (size_t i = 0; i < komps.size(); ++i) {
      std::wstring text = W(komps[i].Name);
      LVITEMW item = {};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = &text[0];
      ListView_InsertItem(e->hwnd, &item);
    }
    list_count_ = komps.size();
  }
  for (size_t i = 0; i < komps.size(); ++i) {
    std::wstring text = W(komps[i].Name);
    ListView_SetItemText(e->hwnd, static_cast<int>(i), 0, &text[0]);
    if ((ListView_GetCheckState(e->hwnd, static_cast<int>(i)) != 0) != komps[i].Checked)
      ListView_SetCheckState(e->hwnd, static_cast<int>(i), komps[i].Checked);
  }
  syncing_ = false;
}

// "Caption" is the frame's title, not an entry in the table.
void WizardWindow::SyncOne(const std::string& name, const Control& c) {
  if (name == "Caption") {
    if (frame_) SetWindowTextW(frame_, W(c.text).c_str());
    return;
  }
  Entry* e = ByName(name);
  if (!e || !e->hwnd) return;
  HWND h = e->hwnd;
  const std::string& k = e->kind;
  if (k == "MEMO") {
    std::string all;
    // Every line, the last one included, ends with CRLF.
    for (const std::string& l : c.lines) all += l + "\r\n";
    SetWindowTextW(h, W(all).c_str());
  } else if (k == "PROGRESS") {
    SendMessageW(h, PBM_SETRANGE32, 0, c.max);
    SendMessageW(h, PBM_SETPOS, c.pos, 0);
  } else if (k == "CHECKLIST") {
    SyncCheckList();
  } else if (k == "RICH") {
    // Once a licence file has been streamed in, the form's text must not overwrite it.
    if (wizard_->license_file().empty() && WindowText(h) != c.text) SetWindowTextW(h, W(c.text).c_str());
  } else if (WindowText(h) != c.text) {
    SetWindowTextW(h, W(c.text).c_str());
  }
  // Deleting and re-adding the tool replaces an earlier hint. TTF_SUBCLASS lets the tooltip watch
  // the control's mouse messages itself.
  if (tooltip_ && !c.hint.empty()) {
    std::wstring hint = W(c.hint);
    TOOLINFOW ti = {};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = GetParent(h);
    ti.uId = reinterpret_cast<UINT_PTR>(h);
    ti.lpszText = &hint[0];
    SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  if (k == "RADIO" || k == "CHECK") {
    if ((SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED) != c.checked)
      SendMessageW(h, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  // A label is switched to bold when c.bold is set, and back to the frame font only when it is
  // currently bold. Labels that were never bold keep their template font.
  if (k == "LABEL" && (c.bold || SendMessageW(h, WM_GETFONT, 0, 0) == reinterpret_cast<LRESULT>(bold_font_.get()))) {
    WPARAM font = c.bold ? reinterpret_cast<WPARAM>(bold_font_.get())
                         : static_cast<WPARAM>(SendMessageW(frame_, WM_GETFONT, 0, 0));
    SendMessageW(h, WM_SETFONT, font, FALSE);
  }
  // Page controls are always shown or hidden, while frame controls are touched only when their
  // visibility differs. SW_SHOWNA does not activate the control.
  if ((IsWindowVisible(h) != FALSE) != c.visible || e->page >= 0) ShowWindow(h, c.visible ? SW_SHOWNA : SW_HIDE);
  EnableWindow(h, c.enabled);
  // Buttons and labels are repainted so that changed text or glyphs appear.
  if (k == "BUTTON" || k == "TITLE" || k == "LABEL") InvalidateRect(h, nullptr, TRUE);
}

// Without a frame the dirty set is still drained, so names do not pile up. UpdateWindow paints at
// once, which lets progress show during long work before control returns to the loop.
void WizardWindow::Sync(Form& form) {
  if (!frame_) {
    form.TakeDirty();
    return;
  }
  syncing_ = true;
  for (const std::string& name : form.TakeDirty()) SyncOne(name, form.Get(name));
  syncing_ = false;
  if (current_page_ >= 0) UpdateWindow(pages_[current_page_]);
  UpdateWindow(frame_);
}

bool WizardWindow::AskYesNo(const std::string& text) {
  if (silent_) return true;  // an unattended run confirms (the question is in the trace)
  return MessageBoxW(frame_, W(text).c_str(), L"Bestätigung", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void WizardWindow::Message(const std::string& text) {
  if (silent_) return;  // unattended: the message is in the trace
  MessageBoxW(frame_, W(text).c_str(), L"Information", MB_OK | MB_ICONINFORMATION);
}

void WizardWindow::ShowError(const std::string& text) {
  // Silent runs show nothing.
  if (silent_) return;
  MessageBoxW(frame_, W(text).c_str(), L"Fehler", MB_OK | MB_ICONERROR);
}

void WizardWindow::Focus(const std::string& name) {
  Entry* e = ByName(name);
  if (!frame_ || !e || !e->hwnd) return;
  SetFocus(e->hwnd);
}

// Keeps the windows responsive during long work. A WM_QUIT taken from the queue is posted again so
// Run's GetMessageW still sees it and stops.
void WizardWindow::Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (frame_ && IsDialogMessageW(frame_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Only the first call takes effect, and destruction is deferred through kMsgClose.
void WizardWindow::Close() {
  if (closing_) return;
  closing_ = true;
  if (frame_) PostMessageW(frame_, kMsgClose, 0, 0);
}

namespace {

struct InputQueryData {
  std::wstring caption, prompt, value;
  bool masked = false;
};

// The data pointer is stored at WM_INITDIALOG. Before that, q is null, but only WM_INITDIALOG and
// WM_COMMAND use it. The entered text is cut to MAX_PATH - 1 characters.
INT_PTR CALLBACK InputProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* q = reinterpret_cast<InputQueryData*>(GetWindowLongPtrW(h, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(h, DWLP_USER, lp);
      q = reinterpret_cast<InputQueryData*>(lp);
      SetWindowTextW(h, q->caption.c_str());
      SetDlgItemTextW(h, IDC_INPUT_PROMPT, q->prompt.c_str());
      SetDlgItemTextW(h, IDC_INPUT_EDIT, q->value.c_str());
      if (q->masked) SendDlgItemMessageW(h, IDC_INPUT_EDIT, EM_SETPASSWORDCHAR, L'*', 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        wchar_t buf[MAX_PATH];
        GetDlgItemTextW(h, IDC_INPUT_EDIT, buf, MAX_PATH);
        q->value = buf;
        EndDialog(h, IDOK);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(h, IDCANCEL);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

struct ServerChoice {
  const std::vector<std::string>* servers;
  // Stays 0, the first server, when nothing is selected.
  int selected = 0;
};

// TServerDlg: the found servers, the first selected; a double-click or Enter closes it.
INT_PTR CALLBACK ServerDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* c = reinterpret_cast<ServerChoice*>(GetWindowLongPtrW(h, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(h, DWLP_USER, lp);
      c = reinterpret_cast<ServerChoice*>(lp);
      SetWindowTextW(h, L"DB-Server wählen:");
      HWND list = GetDlgItem(h, IDC_SERVER_LIST);
      for (const std::string& s : *c->servers)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(s).c_str()));
      SendMessageW(list, LB_SETCURSEL, 0, 0);
      // Centred on the main form.
      RECT owner, self;
      HWND parent = GetParent(h);
      if (parent && GetWindowRect(parent, &owner) && GetWindowRect(h, &self)) {
        int w = self.right - self.left, ht = self.bottom - self.top;
        // Centres the dialog on its owner: an owner spanning x 100..700 and a dialog 300 wide
        // gives left = 100 + (600 - 300) / 2 = 250.
        SetWindowPos(h, nullptr, owner.left + (owner.right - owner.left - w) / 2,
                     owner.top + (owner.bottom - owner.top - ht) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      }
      SetFocus(list);
      return FALSE;
    }
    case WM_COMMAND:
      // OK, Cancel and a double-click all take the current selection, so the dialog always yields
      // a server index.
      if ((LOWORD(wp) == IDC_SERVER_LIST && HIWORD(wp) == LBN_DBLCLK) || LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        LRESULT sel = SendDlgItemMessageW(h, IDC_SERVER_LIST, LB_GETCURSEL, 0, 0);
        c->selected = sel == LB_ERR ? 0 : static_cast<int>(sel);
        EndDialog(h, IDOK);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK ErrorAbortProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      // lp is the wide text that ErrorAbort passes, valid for the length of the modal call.
      SetDlgItemTextW(h, IDC_ERRORABORT_TEXT, reinterpret_cast<const wchar_t*>(lp));
      SendDlgItemMessageW(h, IDC_ERRORABORT_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(32513))), 0);  // IDI_ERROR
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) {
        // Both buttons end the dialog with IDABORT.
        EndDialog(h, IDABORT);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// Selects `path` in the folder browser (by item list: the path form is not honoured everywhere).
void BrowseSelect(HWND h, const std::wstring& path) {
  LPITEMIDLIST pidl = ILCreateFromPathW(path.c_str());
  if (pidl) {
    SendMessageW(h, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(pidl));
    ILFree(pidl);
  } else {
    // Falls back to the path string when no item list can be built for it.
    SendMessageW(h, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
  }
}

// selected follows the browser's current folder so the "Neuer Ordner" button knows where to create
// the subfolder.
struct BrowseData {
  HINSTANCE instance;
  std::wstring start;
  std::wstring selected;
};

// The folder browser's own button "Neuer Ordner": asks for a name and creates that subfolder of the
// selected folder.
LRESULT CALLBACK BrowseSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
  auto* data = reinterpret_cast<BrowseData*>(ref);
  // An empty name gives an error. Without a selected folder the click does nothing, and a folder
  // that already exists is simply selected.
  if (msg == WM_COMMAND && LOWORD(wp) == IDC_NEWFOLDER && HIWORD(wp) == BN_CLICKED) {
    InputQueryData q{L"Neuer Ordner:", L"Name:", L""};
    if (DialogBoxParamW(data->instance, MAKEINTRESOURCEW(IDD_INPUT), h, InputProc, reinterpret_cast<LPARAM>(&q)) ==
        IDOK) {
      if (q.value.empty()) {
        MessageBoxW(h, L"Name darf nicht leer sein!", L"Fehler", MB_OK | MB_ICONERROR);
      } else if (!data->selected.empty()) {
        std::wstring folder = data->selected;
        if (folder.back() != L'\\') folder += L'\\';
        folder += q.value;
        if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
          BrowseSelect(h, folder);
        else
          MessageBoxW(h, (L"Der Ordner " + folder + L" konnte nicht angelegt werden.").c_str(), L"Fehler",
                      MB_OK | MB_ICONERROR);
      }
    }
    return 0;
  }
  // The subclass is removed as the dialog is destroyed, before default processing goes on.
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(h, BrowseSubclass, 1);
  return DefSubclassProc(h, msg, wp, lp);
}

// On BFFM_INITIALIZED the button is added 10 pixels from the left and 34 above the bottom, and the
// dialog is subclassed so the button's WM_COMMAND reaches BrowseSubclass.
int CALLBACK BrowseCallback(HWND h, UINT msg, LPARAM lp, LPARAM ref) {
  auto* data = reinterpret_cast<BrowseData*>(ref);
  if (msg == BFFM_INITIALIZED) {
    RECT r;
    GetClientRect(h, &r);
    HWND button =
        CreateWindowExW(0, L"BUTTON", L"Neuer Ordner", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10,
                        r.bottom - 34, 110, 24, h, reinterpret_cast<HMENU>(IDC_NEWFOLDER), data->instance, nullptr);
    SendMessageW(button, WM_SETFONT, SendMessageW(h, WM_GETFONT, 0, 0), TRUE);
    SetWindowSubclass(h, BrowseSubclass, 1, reinterpret_cast<DWORD_PTR>(data));
    data->selected = data->start;
    if (!data->start.empty()) BrowseSelect(h, data->start);
  }
  if (msg == BFFM_SELCHANGED) {
    wchar_t path[MAX_PATH];
    // A selection without a file-system path leaves the previous folder in selected.
    if (SHGetPathFromIDListW(reinterpret_cast<LPITEMIDLIST>(lp), path)) data->selected = path;
  }
  return 0;
}

}  // namespace

// The title is chosen by the edit's name. Any other DIR edit gets the update-database title.
void WizardWindow::Browse(Entry& edit_entry) {
  Entry* edit = &edit_entry;
  BROWSEINFOW bi = {};
  bi.hwndOwner = frame_;
  std::wstring title = edit->name == "DirectoryEditClient"     ? L"Zielordner des Programms wählen"
                       : edit->name == "DirectoryEditDBServer" ? L"Zielordner des Datenbankservers wählen"
                       : edit->name == "DirectoryEditDB"       ? L"Ordner der Datenbank wählen"
                                                               : L"Ordner der Update-Datenbank wählen";
  BrowseData data{instance_, W(WindowText(edit->hwnd)), L""};
  while (data.start.size() > 3 && data.start.back() == L'\\') data.start.pop_back();
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  bi.lpfn = BrowseCallback;
  bi.lParam = reinterpret_cast<LPARAM>(&data);
  platform::win32::CoTaskMemory<LPITEMIDLIST> pidl(SHBrowseForFolderW(&bi));
  if (!pidl) return;
  wchar_t path[MAX_PATH];
  if (SHGetPathFromIDListW(pidl.get(), path)) SetWindowTextW(edit->hwnd, path);  // EN_CHANGE updates the model
}

// Cancel returns false and leaves value unchanged.
bool WizardWindow::InputQuery(const std::string& caption, const std::string& prompt, std::string* value, bool masked) {
  if (silent_) return false;  // unattended: the prefilled value stays
  InputQueryData q{W(caption), W(prompt), W(*value), masked};
  if (DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_INPUT), frame_, InputProc, reinterpret_cast<LPARAM>(&q)) != IDOK)
    return false;
  *value = U(q.value);
  return true;
}

int WizardWindow::ChooseServer(const std::vector<std::string>& servers) {
  if (silent_) return 0;  // unattended: the first server found
  ServerChoice c{&servers};
  DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_SERVERDLG), frame_, ServerDlgProc, reinterpret_cast<LPARAM>(&c));
  return c.selected;
}

void WizardWindow::ErrorAbort(const std::string& text) {
  if (silent_) return;
  std::wstring w = W(text);
  DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_ERRORABORT), frame_, ErrorAbortProc,
                  reinterpret_cast<LPARAM>(w.c_str()));
}

void WizardWindow::Busy(bool on) { SetCursor(LoadCursorW(nullptr, on ? IDC_WAIT : IDC_ARROW)); }

// An id without an entry counts as the browse button of the DIR edit whose id is one lower.
// Buttons are dispatched by name.
void WizardWindow::OnCommand(int id, int code, HWND) {
  Entry* e = ById(id);
  if (!e) {
    Entry* edit = ById(id - 1);
    if (edit && edit->kind == "DIR" && code == BN_CLICKED) Browse(*edit);
    return;
  }
  Form& f = wizard_->state().form;
  const std::string& n = e->name;
  if (e->kind == "BUTTON" && code == BN_CLICKED) {
    if (n == "ButtonNext") return wizard_->ButtonNextClick();
    if (n == "ButtonBak") return wizard_->ButtonBakClick();
    if (n == "ButtonAbort") return wizard_->ButtonAbortClick();
    if (n == "ButtonClearReg") return wizard_->ButtonClearRegClick();
    if (n == "HotBitBtnPort1" || n == "HotBitBtnPort2")
      return wizard_->HotBitBtnPortClick(n == "HotBitBtnPort1" ? 1 : 2);
    return;
  }
  if (n == "LabelStepp" && code == STN_DBLCLK) {
    // GetKeyState below zero means the key was down when the double-click message was posted.
    return wizard_->LabelSteppDblClick(GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0);
  }
  // The form is updated before the handler runs, and the Sync afterwards shows whatever the
  // handler changed.
  if ((e->kind == "RADIO" || e->kind == "CHECK") && code == BN_CLICKED) {
    bool checked = SendMessageW(e->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
    f.SetChecked(n, checked);
    if (n == "RadioButtonLizOK" || n == "RadioButtonLizNO")
      wizard_->RadioButtonLizClick();
    else if (n == "RBVollstaendig" || n == "RBMinimal" || n == "RBAngepasst")
      wizard_->SetupTypeClick();
    else if (n == "CBStartAppMainExe")
      wizard_->CBStartAppMainExeClick();
    else if (n == "RBServiceSystem" || n == "RBServiceAccount")
      wizard_->ServiceAccountClick();
    else if (n == "CBTcpIp" || n == "CBSecured")
      wizard_->ProtocolClick();
    Sync(f);
    return;
  }
  // The two target-folder edits get their own handlers. Any other edit change is only written to
  // the form and synced.
  if ((e->kind == "EDIT" || e->kind == "PASSWORD" || e->kind == "DIR") && code == EN_CHANGE) {
    f.SetText(n, WindowText(e->hwnd));
    if (n == "DirectoryEditClient")
      wizard_->DirectoryEditClientChange();
    else if (n == "DirectoryEditDBServer")
      wizard_->DirectoryEditDBServerChange();
    else
      Sync(f);
  }
}

// Only state-image changes on an item that already had a check image count as a check click.
// Freshly inserted items, whose old image is 0, are ignored. Gaining focus reports a click on that
// item.
void WizardWindow::OnNotify(NMHDR* hdr) {
  Entry* e = ById(static_cast<int>(hdr->idFrom));
  if (!e || e->kind != "CHECKLIST" || hdr->code != LVN_ITEMCHANGED) return;
  auto* lv = reinterpret_cast<NMLISTVIEW*>(hdr);
  std::vector<KompItem>& komps = wizard_->state().Komps;
  if (lv->iItem < 0 || static_cast<size_t>(lv->iItem) >= komps.size()) return;
  if ((lv->uChanged & LVIF_STATE) == 0) return;
  if ((lv->uNewState & LVIS_STATEIMAGEMASK) != (lv->uOldState & LVIS_STATEIMAGEMASK) &&
      (lv->uOldState & LVIS_STATEIMAGEMASK) != 0) {
    komps[lv->iItem].Checked = ListView_GetCheckState(e->hwnd, lv->iItem) != 0;
    wizard_->KompCheckListBoxClickCheck();
  }
  if ((lv->uNewState & LVIS_FOCUSED) && !(lv->uOldState & LVIS_FOCUSED)) wizard_->KompCheckListBoxClick(lv->iItem);
}

// The button is owner-drawn from the Form, not from the window's own text. The glyph appears only
// when the wizard enables button pictures, and pressing shifts everything down and right by 1
// pixel.
void WizardWindow::DrawButton(const DRAWITEMSTRUCT* di) {
  Entry* e = ById(static_cast<int>(di->CtlID));
  if (!e) return;
  const Control& c = wizard_->state().form.Get(e->name);
  RECT r = di->rcItem;
  bool pressed = (di->itemState & ODS_SELECTED) != 0;
  bool enabled = (di->itemState & ODS_DISABLED) == 0;
  FillRect(di->hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(di->hDC, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  int off = pressed ? 1 : 0;
  int glyph = wizard_->button_pics() ? c.glyph : kGlyphNone;
  RECT text = r;
  if (glyph != kGlyphNone) {
    // The 16-pixel glyph box is centred vertically at mid - 8, and the text starts 22 pixels
    // further right.
    DrawGlyph(di->hDC, glyph, r.left + 6 + off, (r.top + r.bottom) / 2 - 8 + off, enabled);
    text.left += 22;
  }
  OffsetRect(&text, off, off);
  SetBkMode(di->hDC, TRANSPARENT);
  SetTextColor(di->hDC, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  HGDIOBJ old = SelectObject(di->hDC, reinterpret_cast<HFONT>(SendMessageW(frame_, WM_GETFONT, 0, 0)));
  std::wstring t = W(c.text);
  DrawTextW(di->hDC, t.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(di->hDC, old);
  if (di->itemState & ODS_FOCUS) {
    RECT f = r;
    InflateRect(&f, -4, -4);
    DrawFocusRect(di->hDC, &f);
  }
}

// The object pointer is stored at WM_INITDIALOG. Messages that arrive before that return FALSE
// unhandled. PageProc works the same way.
INT_PTR CALLBACK WizardWindow::FrameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) SetWindowLongPtrW(h, DWLP_USER, lp);
  auto* self = reinterpret_cast<WizardWindow*>(GetWindowLongPtrW(h, DWLP_USER));
  if (!self) return FALSE;
  INT_PTR result = FALSE;
  self->Guarded("Fenster", [&] { result = self->OnFrame(h, msg, wp, lp); });
  return result;
}

INT_PTR CALLBACK WizardWindow::PageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) SetWindowLongPtrW(h, DWLP_USER, lp);
  auto* self = reinterpret_cast<WizardWindow*>(GetWindowLongPtrW(h, DWLP_USER));
  if (!self) return FALSE;
  INT_PTR result = FALSE;
  self->Guarded("Seite", [&] { result = self->OnPage(h, msg, wp, lp); });
  return result;
}

INT_PTR WizardWindow::OnFrame(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      // Commands raised by Sync's own changes are ignored.
      if (!syncing_) OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return TRUE;
    case WM_DRAWITEM:
      DrawButton(reinterpret_cast<DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wp);
      std::vector<std::string> files;
      // An index of 0xFFFFFFFF returns the number of dropped files.
      UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < n; ++i) {
        wchar_t buf[MAX_PATH * 2];
        if (DragQueryFileW(drop, i, buf, MAX_PATH * 2)) files.push_back(U(buf));
      }
      DragFinish(drop);
      wizard_->DropFiles(files);
      return TRUE;
    }
    case WM_TIMER:
      // Killing the timer first makes each SetTimer fire exactly once.
      KillTimer(h, wp);
      if (wp == kAutoTimer) wizard_->AutoTimerTimer();
      if (wp == kWarnungTimer) wizard_->WarnungTimerTimer();
      return TRUE;
    case WM_CLOSE:
      // The close box only informs the wizard. Nothing is destroyed here unless the wizard calls
      // Close.
      wizard_->CloseBox();
      return TRUE;
    case kMsgClose:
      Destroy();
      return TRUE;
    case WM_DESTROY:
      // Destroying the frame posts the quit that ends Run and any Pump.
      PostQuitMessage(0);
      return TRUE;
  }
  return FALSE;
}

INT_PTR WizardWindow::OnPage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      // Returning FALSE leaves focus alone when a page is created.
      return FALSE;
    case WM_COMMAND:
      if (!syncing_) OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return TRUE;
    case WM_NOTIFY:
      if (!syncing_) OnNotify(reinterpret_cast<NMHDR*>(lp));
      return TRUE;
    // Finds this page's index in pages_. The header band is 400x42 dialog units converted to
    // pixels and stretched to the full width. A message result of 1 tells the dialog that erasing
    // is done.
    case WM_ERASEBKGND: {
      // Header pages: a white band behind title, subtitle and the small picture.
      RECT r;
      GetClientRect(h, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
      int page = -1;
      for (int p = 0; p < 26; ++p)
        if (pages_[p] == h) page = p;
      if (!IsWelcomePage(page)) {
        RECT band = {0, 0, 400, 42};
        MapDialogRect(h, &band);
        band.right = r.right;
        FillRect(reinterpret_cast<HDC>(wp), &band, white_.get());
      }
      SetWindowLongPtrW(h, DWLP_MSGRESULT, 1);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HWND ctl = reinterpret_cast<HWND>(lp);
      int id = GetDlgCtrlID(ctl);
      Entry* e = ById(id);
      int page = -1;
      for (int p = 0; p < 26; ++p)
        if (pages_[p] == h) page = p;
      // On pages that are not welcome pages, titles, subtitles and the picture get a white
      // background to match the band. Other statics return FALSE for the default colours.
      bool header = !IsWelcomePage(page) && ((e && IsHeaderKind(e->kind)) || id == IDC_PICTURE);
      if (header) {
        SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(0, 0, 0));
        return reinterpret_cast<INT_PTR>(white_.get());
      }
      return FALSE;
    }
  }
  return FALSE;
}

}  // namespace qv::wizard::ui
