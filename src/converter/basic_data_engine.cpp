/*
 * Gives the data engines their shared settings handling. Each engine keeps the values read from
 * the command line in its Option* members, beside active copies that the views edit and the
 * transfer uses. BaseInitialize fills both and then pushes them to the view, and WriteParameters
 * writes the active copies back as parameter lines under the same option names. TNxiServerEngine
 * adds a prefixed server entry and database, and the structure converter's field marking and the
 * section heading helper follow.
 */
#include "converter/basic_data_engine.h"

#include <cstdio>

namespace qv::converter {
namespace {

std::string JoinLines(const std::vector<std::string>& list) {
  std::string t;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) t += "\r\n";
    t += list[i];
  }
  return t;
}

// Splits on "\r\n", a lone '\r' or a lone '\n': "a\r\n\nb" gives "a", "", "b". A final line ending
// adds no empty element, and an empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, eol - pos));
    pos = (text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n') ? eol + 2 : eol + 1;
  }
  return out;
}

}  // namespace

std::string TNxiBasicDataEngine::GetSelectedTablesText() const { return JoinLines(SelectedTables); }
void TNxiBasicDataEngine::SetSelectedTablesText(const std::string& text) { SelectedTables = SplitLines(text); }
std::string TNxiBasicDataEngine::GetSelectedFieldsText() const { return JoinLines(SelectedFields); }
void TNxiBasicDataEngine::SetSelectedFieldsText(const std::string& text) { SelectedFields = SplitLines(text); }
std::string TNxiBasicDataEngine::GetFilterText() const { return JoinLines(FilterLines); }
void TNxiBasicDataEngine::SetFilterText(const std::string& text) { FilterLines = SplitLines(text); }

void TNxiBasicDataEngine::GetIndexFields(const std::string& /*indexName*/, IndexKeyFields& list) { list.clear(); }
void TNxiBasicDataEngine::GetIndexNames(const std::string& /*table*/, std::vector<std::string>& list) { list.clear(); }

const std::vector<TNxiFieldDef>* TNxiBasicDataEngine::GetTransferFieldDefs() {
  TNxiDataset* dataset = GetTransferDataset();
  return dataset ? &dataset->Fields() : nullptr;
}

const std::vector<TNxiIndexDef>* TNxiBasicDataEngine::GetTransferIndexDefs() {
  TNxiDataset* dataset = GetTransferDataset();
  return dataset ? &dataset->Indexes() : nullptr;
}

void ReadRangeOptions(const TNxiCommandLineParser& options, TNxiRangeValues& values) {
  values.Clear();
  // The ri value carries start-exclusive, end-exclusive and the index name, in the same order
  // WriteParameters writes them.
  auto ri = SplitFields(options.GetValue("ri"), 3);
  values.StartKeyExclusive = TextToBool(ri[0]);
  values.EndKeyExclusive = TextToBool(ri[1]);
  values.IndexName = ri[2];
  std::vector<std::string> starts = options.GetValues("rs");
  std::vector<std::string> ends = options.GetValues("re");
  int count = 0;
  for (const auto& s : starts) {
    // Only the first kMaxFields rs entries are used; fields are numbered from 1, hence
    // EnsureField(++count).
    if (count >= TNxiRangeValues::kMaxFields) break;
    auto f = SplitFields(s, 4);
    TNxiFieldRangeValue& v = values.EnsureField(++count);
    v.FieldName = f[0];
    v.FieldType = FieldTypeFromName(f[1]);
    v.StartNull = TextToBool(f[2]);
    v.StartValue = f[3];
  }
  values.FieldCount = count;
  // re entries pair with rs entries by position. Only the null flag and value are read from an re
  // entry, so name and type come from the start entry, and re entries beyond the rs count are
  // ignored.
  for (int i = 0; i < static_cast<int>(ends.size()) && i < count; ++i) {
    auto f = SplitFields(ends[i], 4);
    TNxiFieldRangeValue& v = values.EnsureField(i + 1);
    v.EndNull = TextToBool(f[2]);
    v.EndValue = f[3];
  }
  values.UpdateTexts();
}

bool TNxiBasicDataEngine::BaseInitialize() {
  try {
    // Each setting goes first into its Option* member and then into the active copy, so views can
    // change the active one while the command-line value stays at hand.
    ReadTableOption(OptionTables);
    SelectedTables = OptionTables;
    OptionRangeUse = Options.GetBoolean("rr");
    UseRange = OptionRangeUse;
    ReadRangeOptions(Options, OptionRangeValues);
    OptionRangeIndex = OptionRangeValues.IndexName;
    RangeIndexName = OptionRangeIndex;
    RangeValues = OptionRangeValues;
    RangeValues.UpdateTexts();
    OptionFilterUse = Options.GetBoolean("rf");
    UseFilter = OptionFilterUse;
    OptionFilterLines = Options.GetValues("rd");
    FilterLines = OptionFilterLines;
    ReadFieldOption(OptionFields);
    SelectedFields = OptionFields;
    // Runs once every active setting is filled, so the view receives complete values;
    // ApplyEngineToView, unlike ApplyViewToEngine, does not wait for Active.
    ApplyEngineToView();
    Active = true;
    return true;
  } catch (...) {
    return false;
  }
}

void TNxiBasicDataEngine::WriteParameters(std::vector<std::string>& lines) {
  lines.push_back("# Range Usage");
  lines.push_back(std::string("-rr") + (UseRange ? "+" : "-"));
  lines.push_back("# Range Index");
  lines.push_back("#    RangeStartKeyExclusive");
  lines.push_back("#    RangeEndKeyExclusive");
  lines.push_back("#    Index Name");
  lines.push_back("-ri=" + BoolToText(RangeValues.StartKeyExclusive) + ";" + BoolToText(RangeValues.EndKeyExclusive) +
                  ";" + RangeIndexName);
  auto fieldComments = [&](const char* title) {
    lines.push_back(title);
    lines.push_back("#    FieldName");
    lines.push_back("#    FieldType");
    lines.push_back("#    Null");
    lines.push_back("#    Value");
  };
  fieldComments("# Range start");
  for (int i = 1; i <= RangeValues.FieldCount; ++i) {
    const TNxiFieldRangeValue* f = RangeValues.Field(i);
    if (!f) continue;
    // Each range field becomes "-rs=name;type;null;value", the four parts ReadRangeOptions takes
    // from each rs and re value.
    lines.push_back("-rs=" + f->FieldName + ";" + FieldTypeName(f->FieldType) + ";" + BoolToText(f->StartNull) + ";" +
                    f->StartValue);
  }
  fieldComments("# Range end");
  for (int i = 1; i <= RangeValues.FieldCount; ++i) {
    const TNxiFieldRangeValue* f = RangeValues.Field(i);
    if (!f) continue;
    lines.push_back("-re=" + f->FieldName + ";" + FieldTypeName(f->FieldType) + ";" + BoolToText(f->EndNull) + ";" +
                    f->EndValue);
  }
  lines.push_back("# Filter usage");
  lines.push_back(std::string("-rf") + (UseFilter ? "+" : "-"));
  lines.push_back("# Filter definition");
  // Each filter line becomes its own -rd line, matching how GetValues("rd") reads them as separate
  // values.
  for (const auto& l : FilterLines) lines.push_back("-rd=" + l);
}

TNxiServerEngine::TNxiServerEngine(TNxiCommandLineParser& options, char prefix, std::string name,
                                   std::string builtInEntry, int version)
    : TNxiBasicDataEngine(options),
      prefix_(prefix),
      name_(std::move(name)),
      builtInEntry_(std::move(builtInEntry)),
      version_(version) {
  // Puts the built-in entry at index 0 before any search, which FindServerEntry relies on for
  // DirectoryMode.
  ServerNames.push_back(builtInEntry_);
}

std::string TNxiServerEngine::GetVersionText() {
  char buf[64];
  // version_ is in ten-thousandths, so 20000 prints "2.00", and the text ends with a blank.
  std::snprintf(buf, sizeof buf, "%s Version %4.2f ", name_.c_str(), version_ / 10000.0);
  return buf;
}

bool TNxiServerEngine::Initialize() {
  try {
    ShowStatus("Determing available " + name_ + " servers ...");
    SearchServers();
    ShowStatus("Loading default " + name_ + " environment ...");
    // The option value and the active value both come from "<prefix>s", with the built-in entry as
    // the default.
    ServerEntryName = OptionServerEntryName = Options.GetValue(Option('s'), builtInEntry_);
    DatabaseName = OptionDatabaseName = Options.GetValue(Option('d'));
    RangesSupported = true;
    bool ok = BaseInitialize();
    Active = true;
    return ok;
  } catch (...) {
    return false;
  }
}

int TNxiServerEngine::FindServerEntry() {
  int entry = -1;
  for (size_t i = 0; i < ServerNames.size(); ++i)
    if (SameText(ServerNames[i], ServerEntryName)) entry = static_cast<int>(i);
  if (entry < 0) {
    LogEvent(ekError, "Unable to find " + name_ + " server \"" + ServerEntryName + "\"");
    return -1;
  }
  // Only entry 0, the built-in one, is directory mode.
  DirectoryMode = entry == 0;
  return entry;
}

void TNxiServerEngine::WriteParameters(std::vector<std::string>& lines) {
  lines.push_back(SectionLine(name_ + " Engine"));
  lines.push_back("# Server Name");
  // With prefix 'n' this writes "-ns=<entry>"; an empty value is left out, but its heading is
  // still written.
  if (!ServerEntryName.empty()) lines.push_back("-" + Option('s') + "=" + ServerEntryName);
  lines.push_back("# Database Name");
  if (!DatabaseName.empty()) lines.push_back("-" + Option('d') + "=" + DatabaseName);
  lines.push_back("# Table Name(s)");
  for (const auto& t : SelectedTables) lines.push_back("-" + Option('t') + "=" + t);
  lines.push_back("# Field Name(s)");
  if (IsTarget) return;  // only the source side applies fields, range and filter
  for (const auto& f : SelectedFields) lines.push_back("-" + Option('f') + "=" + f);
  TNxiBasicDataEngine::WriteParameters(lines);
}

void TNxiBasicStructureConverter::MarkSelectedFields(const std::vector<std::string>& sourceFields) {
  FieldSelected.clear();
  for (const auto& name : sourceFields) {
    bool selected = false;
    // A null FieldList leaves every field unselected; FieldSelected keeps the order of
    // sourceFields.
    if (FieldList)
      for (const auto& n : *FieldList)
        if (SameText(n, name)) selected = true;
    FieldSelected.push_back(selected);
  }
}

std::string SectionLine(const std::string& title) {
  std::string line = "# === " + title + " ";
  while (line.size() < 61) line += '=';
  return line;
}

}  // namespace qv::converter
