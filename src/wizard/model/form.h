// Control states of the wizard form by control name ("RBLocal", "Label29", "DirectoryEditClient"...).
// The logic changes them; the window renders them (View::Sync). Names follow the form's control names.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv::wizard {

struct Control {
  std::string text;
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  bool bold = false;
  int pos = 0, max = 100;          // progress bars
  std::vector<std::string> lines;  // memo and list contents
  int tag = 0;
  int glyph = 0;     // navigation buttons: Glyph
  std::string hint;  // shown on mouse-over
};

// Glyphs the navigation buttons take over from the hidden picture buttons.
enum Glyph { kGlyphNone = 0, kGlyphRight = 1, kGlyphTick = 2, kGlyphExit = 3, kGlyphDelete = 4 };

// Static description of a control (controls.def).
struct ControlDef {
  const char* name;
  int page;          // -1 = frame
  const char* kind;  // "LABEL", "RADIO", ...
  bool visible, checked, enabled;
  const char* text;
};
const std::vector<ControlDef>& ControlDefs();

class Form {
 public:
  Form();  // every known control with its initial state (see form.cpp)

  Control& operator[](const std::string& name);  // creates an unknown name
  const Control& Get(const std::string& name) const;
  bool Has(const std::string& name) const { return controls_.count(name) != 0; }

  const std::string& Text(const std::string& name) const { return Get(name).text; }
  bool Checked(const std::string& name) const { return Get(name).checked; }
  bool Visible(const std::string& name) const { return Get(name).visible; }
  bool Enabled(const std::string& name) const { return Get(name).enabled; }

  void SetText(const std::string& name, const std::string& text);
  void SetVisible(const std::string& name, bool v);
  void SetEnabled(const std::string& name, bool v);
  // Radio buttons: checking one unchecks the others of its group. Check boxes: plain.
  void SetChecked(const std::string& name, bool v);

  // Names changed since the last TakeDirty (the window refreshes only those).
  std::set<std::string> TakeDirty();
  const std::map<std::string, Control>& All() const { return controls_; }

  // The radio group a control belongs to ("" when none).
  static std::string GroupOf(const std::string& name);

 private:
  void Touch(const std::string& name) { dirty_.insert(name); }
  std::map<std::string, Control> controls_;
  std::set<std::string> dirty_;
};

}  // namespace qv::wizard
