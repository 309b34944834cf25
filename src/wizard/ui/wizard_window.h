// The wizard window: a frame dialog with the navigation buttons and one child dialog per notebook page.
// It renders the model's control states (View) and forwards the user's input to the Wizard.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "wizard/model/view.h"
#include "wizard/model/wizard.h"

namespace qv::wizard::ui {

class WizardWindow : public View {
 public:
  WizardWindow(HINSTANCE instance, bool silent);
  ~WizardWindow() override;

  // Creates the frame and the pages (hidden). REQUIRES: wizard outlives the window.
  bool Create(Wizard* wizard);
  // After a successful FormCreate: agreement text, pictures, timers; shows the window.
  void Show();
  // Runs the message loop until the window is destroyed.
  void Run();
  void Destroy();
  HWND frame() const { return frame_; }

  // View
  void ShowPage(int page) override;
  void Sync(Form& form) override;
  bool AskYesNo(const std::string& text) override;
  void Message(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void Focus(const std::string& name) override;
  void Pump() override;
  void Close() override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string* value, bool masked) override;
  int ChooseServer(const std::vector<std::string>& servers) override;
  void ErrorAbort(const std::string& text) override;
  void Busy(bool on) override;

 private:
  struct Entry {
    std::string name;
    int page;
    int id;
    std::string kind;
    HWND hwnd = nullptr;
  };
  static INT_PTR CALLBACK FrameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  static INT_PTR CALLBACK PageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR OnFrame(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR OnPage(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  void OnCommand(int id, int code, HWND ctl);
  void OnNotify(NMHDR* hdr);
  void DrawButton(const DRAWITEMSTRUCT* di);
  void Browse(Entry& e);
  void SyncOne(const std::string& name, const Control& c);
  void SyncCheckList();
  void LoadPictures();
  void LoadLicense(const std::string& file);
  Entry* ById(int id);
  Entry* ByName(const std::string& name);
  void Guarded(const char* where, const std::function<void()>& fn);

  HINSTANCE instance_;
  bool silent_;
  Wizard* wizard_ = nullptr;
  HWND frame_ = nullptr;
  HWND pages_[26] = {};
  int current_page_ = -1;
  std::vector<Entry> entries_;
  std::map<std::string, size_t> by_name_;
  std::map<int, size_t> by_id_;
  bool syncing_ = false;
  bool closing_ = false;
  platform::win32::Font title_font_, welcome_font_, bold_font_, tick_font_;
  platform::win32::Bitmap big_, small_, del_big_, del_small_;
  platform::win32::Brush white_;
  HWND tooltip_ = nullptr;
  size_t list_count_ = static_cast<size_t>(-1);
};

}  // namespace qv::wizard::ui
