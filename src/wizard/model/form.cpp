/*
 * Keeps the state of every wizard control by name, built from the rows of controls.def, and
 * records which names changed so the window can refresh only those. The setters mark a control
 * dirty only when its value really changes, while operator[] marks it on every access, because the
 * caller may write through the reference. Radio buttons are grouped by page, so checking one
 * clears the others on the same page.
 */
#include "wizard/model/form.h"

#include <cstring>
#include <stdexcept>

namespace qv::wizard {

// The table is built on the first call from the CTL rows; the returned reference stays valid for
// the rest of the program.
const std::vector<ControlDef>& ControlDefs() {
  static const std::vector<ControlDef> defs = {
#define CTL(name, page, kind, vis, chk, ena, text) {#name, page, #kind, vis != 0, chk != 0, ena != 0, text},
#include "wizard/model/controls.def"
#undef CTL
  };
  return defs;
}

namespace {
// Linear search; names that are not in controls.def, such as those created through operator[],
// give nullptr.
const ControlDef* FindDef(const std::string& name) {
  for (const ControlDef& d : ControlDefs())
    if (name == d.name) return &d;
  return nullptr;
}
}  // namespace

Form::Form() {
  for (const ControlDef& d : ControlDefs()) {
    Control c;
    c.text = d.text;
    c.visible = d.visible;
    c.checked = d.checked;
    c.enabled = d.enabled;
    controls_[d.name] = c;
    // Every control starts dirty, so the first TakeDirty hands the window all names.
    dirty_.insert(d.name);
  }
  // The setup type buttons share one hint.
  for (const char* rb : {"RBVollstaendig", "RBMinimal", "RBAngepasst"})
    controls_[rb].hint = "Bitte einen Setuptyp auswählen.";
}

// Marks the name dirty even when the caller only reads; an unknown name is inserted with default
// Control values.
Control& Form::operator[](const std::string& name) {
  Touch(name);
  return controls_[name];
}

// An unknown name yields one shared default Control instead of being inserted, so const readers
// never change the map.
const Control& Form::Get(const std::string& name) const {
  static const Control empty;
  auto it = controls_.find(name);
  return it == controls_.end() ? empty : it->second;
}

void Form::SetText(const std::string& name, const std::string& text) {
  Control& c = controls_[name];
  if (c.text != text) {
    c.text = text;
    Touch(name);
  }
}

void Form::SetVisible(const std::string& name, bool v) {
  Control& c = controls_[name];
  if (c.visible != v) {
    c.visible = v;
    Touch(name);
  }
}

void Form::SetEnabled(const std::string& name, bool v) {
  Control& c = controls_[name];
  if (c.enabled != v) {
    c.enabled = v;
    Touch(name);
  }
}

std::string Form::GroupOf(const std::string& name) {
  const ControlDef* d = FindDef(name);
  if (d == nullptr || std::strcmp(d->kind, "RADIO") != 0) return "";
  // The group comes from the page: a RADIO on page 13 gives "page13"; a check box or an unknown
  // name gives "".
  return "page" + std::to_string(d->page);  // every page holds at most one radio group
}

void Form::SetChecked(const std::string& name, bool v) {
  Control& c = controls_[name];
  if (c.checked != v) {
    c.checked = v;
    Touch(name);
  }
  // Unchecking never touches the group's other buttons; only checking keeps one button of a group
  // checked.
  if (!v) return;
  std::string group = GroupOf(name);
  if (group.empty()) return;
  for (const ControlDef& d : ControlDefs()) {
    if (name == d.name || GroupOf(d.name) != group) continue;
    // Only buttons that were checked are cleared and marked dirty.
    Control& other = controls_[d.name];
    if (other.checked) {
      other.checked = false;
      Touch(d.name);
    }
  }
}

// Swapping returns the collected names and leaves dirty_ empty, so each change is reported once.
std::set<std::string> Form::TakeDirty() {
  std::set<std::string> out;
  out.swap(dirty_);
  return out;
}

}  // namespace qv::wizard
