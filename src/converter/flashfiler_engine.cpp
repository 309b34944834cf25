/*
 * Reads ff2 tables from a folder for browsing and transfer, and can empty, delete and repair them.
 * Browse calls share one cached table opened by OpenBrowseTable. The transfer path wraps one
 * opened table in Ff2Dataset, whose options are set by ApplyRestrictions and whose cursor opens
 * lazily on the first read. RepairTable writes repaired copies into a temporary work folder and
 * records them, so OpenTransferTable opens the copy instead of the source file. CheckConnection
 * must succeed first, because it sets the folder and the flag the transfer methods check.
 */
#include "converter/flashfiler_engine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "converter/fs_util.h"
#include "ff2/repair.h"
#include "ff2/writer.h"

namespace qv::converter {
namespace {

constexpr int kFlashFilerVersion = 21301;

// Text longer than the 1024-byte buffer is cut off by snprintf.
std::string Fmt(const char* format, const std::string& a) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, format, a.c_str());
  return buf;
}

// Indexed by the numeric type code 0 to 25; Ff2TypeName names the higher codes.
const char* const kFf2TypeNames[] = {
    "fftBoolean",      "fftChar",     "fftWideChar",    "fftByte",       "fftWord16",      "fftWord32",
    "fftInt8",         "fftInt16",    "fftInt32",       "fftAutoInc",    "fftSingle",      "fftDouble",
    "fftExtended",     "fftComp",     "fftCurrency",    "fftStDate",     "fftStTime",      "fftDateTime",
    "fftBLOB",         "fftBLOBMemo", "fftBLOBFmtMemo", "fftBLOBOLEObj", "fftBLOBGraphic", "fftBLOBDBSOLEObj",
    "fftBLOBTypedBin", "fftBLOBFile"};

}  // namespace

// Reads a 10-byte little-endian extended value: bytes 0 to 7 hold the 64-bit mantissa with its
// explicit leading bit, and bytes 8 and 9 hold the 15-bit exponent with the sign in the top bit.
// Returns true when conversion to double loses nothing. For 1.0 the mantissa is a 1 followed by 63
// zero bits and the exponent is 16383. So e is 0, 53 bits are kept, and the 11 dropped bits are
// zero.
bool ExtendedFitsDouble(const unsigned char raw[10]) {
  std::uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = mantissa << 8 | raw[i];
  const int exponent = (raw[8] | (raw[9] & 0x7F) << 8);
  if (exponent == 0x7FFF) return true;  // infinities and NaN exist in both
  if (mantissa == 0) return true;       // zero
  // value = mantissa * 2^(exponent - 16383 - 63); normalise so that bit 63 is set.
  int e = (exponent == 0 ? 1 : exponent) - 16383;
  // Ends because the mantissa is nonzero here; each shift lowers e so the value stays the same.
  while (!(mantissa >> 63)) {
    mantissa <<= 1;
    --e;
  }
  // Above 1023 the value overflows a double; below -1074 it is smaller than the least subnormal.
  if (e > 1023) return false;
  if (e < -1074) return false;
  // A double keeps 53 significant bits, fewer below the normal range.
  const int keep = e >= -1022 ? 53 : 53 - (-1022 - e);
  const int drop = 64 - keep;
  return drop <= 0 || (mantissa & ((std::uint64_t(1) << drop) - 1)) == 0;
}

std::string Ff2TypeName(int code) {
  if (code >= 0 && code <= 25) return kFf2TypeNames[code];
  // Codes 26 to 44 are numbered from 2, so 26 gives fftReserved2; negative codes and codes above
  // 50 give fftUnknown with the code.
  if (code >= 26 && code <= 44) return "fftReserved" + std::to_string(code - 24);
  switch (code) {
    case 45:
      return "fftByteArray";
    case 46:
      return "fftShortString";
    case 47:
      return "fftShortAnsiStr";
    case 48:
      return "fftNullString";
    case 49:
      return "fftNullAnsiStr";
    case 50:
      return "fftWideString";
    default:
      return "fftUnknown" + std::to_string(code);
  }
}

// Maps a source type to the dataset field type shown to callers. Byte, Int8 and Int16 share
// ftSmallint, and every non-wide string kind becomes ftString. A type value not listed yields
// ftUnknown.
TFieldType DatasetTypeOfFf2(ff2::FieldType type) {
  using F = ff2::FieldType;
  switch (type) {
    case F::kBoolean:
      return TFieldType::ftBoolean;
    case F::kChar:
      return TFieldType::ftString;
    case F::kWideChar:
      return TFieldType::ftWideString;
    case F::kByte:
    case F::kInt8:
    case F::kInt16:
      return TFieldType::ftSmallint;
    case F::kWord16:
      return TFieldType::ftWord;
    case F::kWord32:
    case F::kComp:
      return TFieldType::ftLargeint;
    case F::kInt32:
      return TFieldType::ftInteger;
    case F::kAutoInc:
      return TFieldType::ftAutoInc;
    case F::kSingle:
    case F::kDouble:
    case F::kExtended:
      return TFieldType::ftFloat;
    case F::kCurrency:
      return TFieldType::ftCurrency;
    case F::kStDate:
      return TFieldType::ftDate;
    case F::kStTime:
      return TFieldType::ftTime;
    case F::kDateTime:
      return TFieldType::ftDateTime;
    case F::kBlob:
    case F::kBlobFile:
      return TFieldType::ftBlob;
    case F::kBlobMemo:
      return TFieldType::ftMemo;
    case F::kBlobFmtMemo:
      return TFieldType::ftFmtMemo;
    case F::kBlobOleObj:
      return TFieldType::ftParadoxOle;
    case F::kBlobGraphic:
      return TFieldType::ftGraphic;
    case F::kBlobDbsOleObj:
      return TFieldType::ftDBaseOle;
    case F::kBlobTypedBin:
      return TFieldType::ftTypedBinary;
    case F::kByteArray:
      return TFieldType::ftBytes;
    case F::kShortString:
    case F::kShortAnsiStr:
    case F::kNullString:
    case F::kNullAnsiStr:
      return TFieldType::ftString;
    case F::kWideString:
      return TFieldType::ftWideString;
  }
  return TFieldType::ftUnknown;
}

// The transfer table: a FlashFiler table read from the first to the last record of its range and filter.
class TNxiFlashFilerEngine::Ff2Dataset : public TNxiDataset {
 public:
  // Takes ownership of the opened table and derives the field and index definitions once from its
  // dictionary.
  Ff2Dataset(std::string name, std::unique_ptr<ff2::Table> table) : name_(std::move(name)), table_(std::move(table)) {
    const ff2::Dictionary& d = table_->dictionary();
    for (const auto& f : d.fields) {
      TNxiFieldDef def;
      def.Name = f.name;
      def.DataType = DatasetTypeOfFf2(f.type);
      // Only string and byte-array fields carry a size, taken from units; all others report 0.
      def.Size = (ff2::IsStringType(f.type) || f.type == ff2::FieldType::kByteArray) ? f.units : 0;
      def.Required = f.required;
      fields_.push_back(def);
    }
    for (const auto& ix : d.indexes) {
      if (ix.number == 0) continue;
      TNxiIndexDef def;
      def.Name = ix.name;
      // Key fields with a number outside the dictionary are left out, but the rest of the index is
      // kept.
      for (const auto& kf : ix.fields)
        if (kf.field >= 0 && kf.field < static_cast<int>(d.fields.size()))
          def.Fields.push_back(d.fields[kf.field].name);
      def.Descending = !ix.ascending;
      def.CaseInsensitive = ix.case_insensitive;
      def.Unique = !ix.allow_duplicates;
      indexes_.push_back(def);
    }
  }

  const std::string& name() const { return name_; }
  ff2::Table* table() { return table_.get(); }
  ff2::CursorOptions& options() { return options_; }
  // A range or filter means the header record count no longer matches what the cursor returns.
  bool Restricted() const { return options_.use_range || !options_.filter.empty(); }
  const std::vector<TNxiIndexDef>& Indexes() const override { return indexes_; }
  const std::vector<TNxiFieldDef>& Fields() const override { return fields_; }

  std::int64_t RecordCount() override {
    // Counts with the current options, so any range and filter are applied.
    auto n = table_->CountRecords(options_);
    if (!n.ok()) throw EDatabaseError(n.status().code(), n.status().message());
    return *n;
  }
  bool Eof() override {
    // The first call opens the cursor on the first record; has_ stays true while a current record
    // exists.
    EnsureCursor();
    return !has_;
  }
  void Next() override {
    EnsureCursor();
    // Past the last record Next leaves the state unchanged.
    if (!has_) return;
    Advance();
  }
  TNxiValue GetField(int index) override {
    TNxiValue v;
    ReadField(index, v);
    return v;
  }
  void ReadField(int index, TNxiValue& into) override {
    EnsureCursor();
    if (!has_) throw EDatabaseError(0, "No current record");
    // Set before reading, so a field that throws or has no readable value leaves into null.
    into.kind = TNxiValue::vNull;        // also when the value turns out unreadable
    ff2::Value v = cursor_->Get(index);  // null for a null field
    switch (v.kind) {
      case ff2::ValueKind::kNull: {
        if (cursor_->IsNull(index)) return;
        // Not null by its flag, yet no value: a date or time whose stored number is not one.
        const ff2::FieldDef& f = table_->dictionary().fields[static_cast<size_t>(index)];
        // Types other than date and time without a value are returned as null, with no error.
        if (f.type != ff2::FieldType::kStDate && f.type != ff2::FieldType::kStTime) return;
        std::string_view raw = cursor_->RawRecord();
        std::int32_t stored = 0;
        // The stored 4-byte number is read only when it lies within the record; otherwise 0 is
        // reported.
        if (f.offset >= 0 && static_cast<size_t>(f.offset) + 4 <= raw.size())
          std::memcpy(&stored, raw.data() + f.offset, 4);
        throw EUnreadableValue(
            std::string(f.type == ff2::FieldType::kStTime ? "ungültige Uhrzeit" : "ungültiges Datum") +
            " (gespeicherter Wert " + std::to_string(stored) + ")");
      }
      case ff2::ValueKind::kBool:
        into.kind = TNxiValue::vBool;
        into.i = v.b ? 1 : 0;
        return;
      case ff2::ValueKind::kInt:
        into.kind = TNxiValue::vInt;
        into.i = v.i;
        return;
      case ff2::ValueKind::kDouble:
        into.kind = TNxiValue::vFloat;
        into.d = v.d;
        return;
      case ff2::ValueKind::kExtended:
        // An extended value that would lose precision or range as a double is rejected rather than
        // rounded.
        if (!ExtendedFitsDouble(v.raw10))
          throw EConvertError("Extended-Wert " + v.s +
                              " ist genauer oder größer, als das Ziel (Double) speichern kann");
        into.kind = TNxiValue::vFloat;
        into.d = static_cast<double>(v.ld);
        return;
      case ff2::ValueKind::kCurrency:
        into.kind = TNxiValue::vCurrency;
        into.i = v.i;
        return;
      case ff2::ValueKind::kDate:
      case ff2::ValueKind::kTime:
      case ff2::ValueKind::kDateTime:
        into.kind = TNxiValue::vDateTime;
        into.d = ff2::ToDelphiDateTime(v);
        return;
      case ff2::ValueKind::kString:
        into.kind = TNxiValue::vText;
        into.s.assign(v.s);  // into keeps its buffer from row to row
        return;
      case ff2::ValueKind::kBytes:
        into.kind = TNxiValue::vBytes;
        into.s.assign(v.s);
        return;
      case ff2::ValueKind::kBlob: {
        // For a BLOB field the value holds the BLOB number, whose content is read from the table
        // here.
        auto blob = table_->ReadBlob(static_cast<std::uint64_t>(v.i));
        if (!blob.ok()) throw EDatabaseError(blob.status().code(), blob.status().message());
        into.kind = TNxiValue::vBytes;
        // Swapping moves the read bytes into the target without copying them.
        into.s.swap(*blob);
        return;
      }
    }
  }
  // The source is read-only, so each write call throws.
  void Insert() override { throw EDatabaseError(0, "The source table is read only"); }
  void SetField(int, const TNxiValue&) override { throw EDatabaseError(0, "The source table is read only"); }
  void Post() override { throw EDatabaseError(0, "The source table is read only"); }
  void Cancel() override {}

  // Forgets the cursor so that changed options take effect.
  void Reset() {
    cursor_.reset();
    has_ = false;
  }

 private:
  // Uses the options in effect at that moment and positions the cursor on the first record.
  void EnsureCursor() {
    if (cursor_) return;
    auto c = table_->OpenCursor(options_);
    if (!c.ok()) throw EDatabaseError(c.status().code(), c.status().message());
    cursor_ = std::move(*c);
    Advance();
  }
  void Advance() {
    has_ = cursor_->Next();
    // A false from Next means either the end or an error; only the cursor status tells them apart.
    if (!has_ && !cursor_->status().ok()) throw EDatabaseError(cursor_->status().code(), cursor_->status().message());
  }

  std::string name_;
  std::unique_ptr<ff2::Table> table_;
  std::vector<TNxiFieldDef> fields_;
  std::vector<TNxiIndexDef> indexes_;
  ff2::CursorOptions options_;
  std::unique_ptr<ff2::Cursor> cursor_;
  bool has_ = false;
};

TNxiFlashFilerEngine::TNxiFlashFilerEngine(TNxiCommandLineParser& options)
    : TNxiServerEngine(options, 'f', "FlashFiler", kFlashFilerBuiltInEntry, kFlashFilerVersion) {}

TNxiFlashFilerEngine::~TNxiFlashFilerEngine() {
  // The transfer table, which may be a repaired copy, is closed before the work folder is deleted.
  CloseTransferTable();
  RemoveWorkFolder();
}

std::string TNxiFlashFilerEngine::WorkFolder() {
  // A folder from an earlier call is reused while it still exists.
  if (!workFolder_.empty() && DirectoryExists(workFolder_)) return workFolder_;
  workFolder_.clear();
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::string();
  // A folder no other run uses: created here, so it did not exist before.
  const auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
  // create_directory returns false for an existing path, so a name already taken is skipped. Up to
  // 100 names are tried, each built from the clock count plus the attempt and masked to 28 bits.
  // An empty string means no folder could be created.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = temp / ("konvido-reparatur-" + std::to_string((seed + attempt) & 0xFFFFFFF));
    if (std::filesystem::create_directory(p, ec) && !ec) {
      workFolder_ = PathText(p);
      return workFolder_;
    }
  }
  return std::string();
}

void TNxiFlashFilerEngine::RemoveWorkFolder() {
  // The recorded copies live in the folder, so they are forgotten even when no folder is set.
  repairedCopies_.clear();
  if (workFolder_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(FsPath(workFolder_), ec);
  workFolder_.clear();
}

void TNxiFlashFilerEngine::SelectServer(int index) {
  browseTable_.reset();
  browseTableName_.clear();
  DirectoryMode = index == 0;
}

void TNxiFlashFilerEngine::SelectDatabase(const std::string& name, bool directoryMode) {
  // Selecting the same non-empty folder again, compared case-insensitively, keeps the cached
  // browse table.
  if (SameText(name, browseFolder_) && !browseFolder_.empty()) return;
  browseTable_.reset();
  browseTableName_.clear();
  browseFolder_.clear();
  // Only an existing folder in directory mode becomes the browse folder; otherwise nothing is
  // listed.
  if (!name.empty() && directoryMode && DirectoryExists(name)) browseFolder_ = name;
}

void TNxiFlashFilerEngine::GetTableNames(std::vector<std::string>& list) {
  list.clear();
  if (browseFolder_.empty()) return;
  auto names = ff2::ListTables(browseFolder_);
  if (names.ok()) list = *names;
}

bool TNxiFlashFilerEngine::OpenBrowseTable(const std::string& name) {
  // The name is stored even when opening fails, but browseTable_ stays empty, so the next call for
  // that name tries again.
  if (browseTable_ && browseTableName_ == name) return true;
  browseTable_.reset();
  browseTableName_ = name;
  auto t = ff2::Table::Open(browseFolder_, name);
  if (!t.ok()) return false;
  browseTable_ = std::move(*t);
  return true;
}

void TNxiFlashFilerEngine::GetIndexNames(const std::string& table, std::vector<std::string>& list) {
  list.clear();
  if (!OpenBrowseTable(table)) return;
  for (const auto& ix : browseTable_->dictionary().indexes) list.push_back(ix.name);
}

// Works on the table last opened by GetIndexNames or GetFieldNames; if none is open, the list
// stays empty.
void TNxiFlashFilerEngine::GetIndexFields(const std::string& indexName, IndexKeyFields& list) {
  list.clear();
  if (!browseTable_) return;
  const ff2::Dictionary& d = browseTable_->dictionary();
  int ix = d.FindIndex(indexName);
  if (ix < 0) return;
  for (const auto& kf : d.indexes[ix].fields)
    if (kf.field >= 0 && kf.field < static_cast<int>(d.fields.size()))
      list.emplace_back(d.fields[kf.field].name, static_cast<int>(DatasetTypeOfFf2(d.fields[kf.field].type)));
}

void TNxiFlashFilerEngine::GetFieldNames(const std::string& table, std::vector<std::string>& list) {
  list.clear();
  if (!OpenBrowseTable(table)) return;
  for (const auto& f : browseTable_->dictionary().fields) list.push_back(f.name);
}

bool TNxiFlashFilerEngine::CheckConnection() {
  if (FindServerEntry() < 0) return false;
  // Any transfer table, work folder and repaired copies from an earlier connection are dropped
  // before the folder is checked.
  CloseTransferTable();
  RemoveWorkFolder();
  transferOpen_ = false;
  // Only the built-in engine exists; its session always opens.
  if (!DirectoryExists(DatabaseName)) {
    LogEvent(ekError, Fmt("Unable to connect to FlashFiler database \"%s\"", DatabaseName));
    return false;
  }
  transferFolder_ = DatabaseName;
  transferOpen_ = true;
  return true;
}

void TNxiFlashFilerEngine::GetTransferTables(std::vector<std::string>& list, bool automatic) {
  list = SelectedTables;
  // Selected tables take priority; all tables of the folder are listed only in automatic mode with
  // no selection.
  if (automatic && list.empty() && transferOpen_) {
    auto names = ff2::ListTables(transferFolder_);
    if (names.ok()) list = *names;
  }
}

void TNxiFlashFilerEngine::GetTransferFields(const std::string& table, std::vector<std::string>& list) {
  // For a single-table run with chosen fields, the choice is returned without opening the table.
  if (IsSingleTable() && !SelectedFields.empty()) {
    list = SelectedFields;
    return;
  }
  list.clear();
  if (!OpenTransferTable(table)) return;
  for (const auto& f : transfer_->Fields()) list.push_back(f.Name);
}

bool TNxiFlashFilerEngine::TableExists(const std::string& name) {
  // Table files are found by name plus ".FF2", regardless of case.
  return transferOpen_ && !FindFileIgnoringCase(transferFolder_, name + ".FF2").empty();
}

bool TNxiFlashFilerEngine::EmptyTable(const std::string& name) {
  CloseTransferTable();
  if (!transferOpen_) return false;
  std::string path = FindFileIgnoringCase(transferFolder_, name + ".FF2");
  if (path.empty()) return false;
  ff2::Dictionary dict;
  {
    auto t = ff2::Table::Open(path);
    if (!t.ok()) return false;
    dict = (*t)->dictionary();
  }
  std::string temp = path + ".new";
  // An empty table with the same dictionary is written beside the original and then renamed over
  // it.
  auto w = ff2::TableWriter::Create(temp, dict, {});
  if (!w.ok() || !(*w)->Finish().ok()) return false;
  std::error_code ec;
  std::filesystem::rename(FsPath(temp), FsPath(path), ec);
  return !ec;
}

bool TNxiFlashFilerEngine::DeleteTable(const std::string& name) {
  CloseTransferTable();
  if (!transferOpen_) return false;
  std::string path = FindFileIgnoringCase(transferFolder_, name + ".FF2");
  std::error_code ec;
  return !path.empty() && std::filesystem::remove(FsPath(path), ec);
}

bool TNxiFlashFilerEngine::RepairTable(const std::string& name) {
  // Reset first, so a failed repair reports no losses.
  LastRepairLosses = TNxiRepairLosses();
  try {
    if (!DirectoryMode || !transferOpen_) return false;
    std::string path = WithSeparator(transferFolder_) + name + ".FF2";
    // The file's actual spelling on disk replaces the built path when the file is found.
    std::string onDisk = FindFileIgnoringCase(transferFolder_, name + ".FF2");
    if (!onDisk.empty()) path = onDisk;
    CloseTransferTable();
    // The repaired table is a copy in the work folder; the source file is only read.
    const std::string work = WorkFolder();
    if (work.empty()) {
      LogEvent(ekError, "Reparatur nicht möglich: kein Arbeitsordner für die reparierte Kopie");
      return false;
    }
    // Copies are numbered by how many are recorded: the first becomes 1.FF2, the next 2.FF2.
    const std::string copyPath = WithSeparator(work) + std::to_string(repairedCopies_.size() + 1) + ".FF2";

    std::string lastProgress;
    ff2::RepairCallbacks callbacks;
    // Percentages are rounded, and a line is logged only when the text changes, so 33.2 and 33.4
    // for the same step give one line.
    callbacks.progress = [&](const std::string& step, double percent) {
      std::string text = step + " " + std::to_string(static_cast<long long>(std::llround(percent))) + "%";
      if (text != lastProgress) {
        lastProgress = text;
        LogEvent(ekInformation, text);
      }
    };
    callbacks.error = [&](const ff2::Finding& f) {
      char buf[1024];
      if (f.block >= 0)
        std::snprintf(buf, sizeof buf, "Block %lld (%d): %s", static_cast<long long>(f.block), f.code, f.text.c_str());
      else
        std::snprintf(buf, sizeof buf, "Error %d: %s", f.code, f.text.c_str());
      LogEvent(ekInformation, buf);
    };
    callbacks.fix = [&](const ff2::Finding& f) {
      char buf[1024];
      if (f.block >= 0)
        std::snprintf(buf, sizeof buf, "..Block %lld (%d): %s", static_cast<long long>(f.block), f.code,
                      f.text.c_str());
      else
        std::snprintf(buf, sizeof buf, "..Fix, code %d: %s", f.code, f.text.c_str());
      LogEvent(ekInformation, buf);
    };
    ff2::RepairOptions options;
    options.version = kFlashFilerVersion;
    options.output_path = copyPath;
    auto report = ff2::RepairTable(path, options, callbacks);
    if (!report.ok()) return false;
    // Only a packed result is recorded as the copy to read from. An older copy of the same table,
    // compared case-insensitively, is removed first.
    if (report->packed) {
      for (auto it = repairedCopies_.begin(); it != repairedCopies_.end();)
        it = SameText(it->first, name) ? repairedCopies_.erase(it) : it + 1;
      repairedCopies_.emplace_back(name, copyPath);
    }

    const std::string rule(60, '=');
    std::string summary;
    int found = report->errors_found(), repaired = report->errors_repaired();
    if (found == 0) {
      summary = "Repair complete. No errors were found.";
    } else {
      // The highest action in enum order over all findings sets the summary: an unsalvageable
      // finding marks a failure, and a pack adds a note.
      ff2::RepairAction worst = ff2::RepairAction::kDecide;
      for (const auto& e : report->errors) {
        ff2::RepairAction a = ff2::ActionForCode(e.code);
        if (static_cast<int>(a) > static_cast<int>(worst)) worst = a;
      }
      auto count = [](int n) { return std::to_string(n) + (n == 1 ? " error" : " errors"); };
      // With 1 found and 2 repaired, this reads "Found 1 error and repaired 2 errors."
      std::string sentence = "Found " + count(found) + " and repaired " + count(repaired) + ".";
      if (worst == ff2::RepairAction::kUnsalvageable) {
        summary = "Repair did not complete successfully. " + sentence;
      } else {
        summary = "Repair complete. " + sentence;
        if (worst == ff2::RepairAction::kPack) summary += " The table was packed.";
      }
    }
    LogEvent(ekInformation, rule);
    LogEvent(ekInformation, summary);
    LogEvent(ekInformation, rule);
    // What the repaired copy lacks is a loss of the conversion: count and name it.
    LastRepairLosses.Records = report->records_lost;
    LastRepairLosses.Blobs = report->blobs_lost;
    LastRepairLosses.Indexes = report->indexes_dropped;
    if (report->records_lost > 0)
      LogEvent(ekError, Fmt("Reparatur von \"%s\": ", name) + std::to_string(report->records_lost) +
                            " Datensätze konnten nicht gerettet werden und fehlen im Ziel");
    if (report->blobs_lost > 0)
      LogEvent(ekError, Fmt("Reparatur von \"%s\": ", name) + std::to_string(report->blobs_lost) +
                            " BLOBs waren unlesbar und sind im Ziel leer (NULL)");
    // Only notes containing "dropped" are passed on, as warnings.
    for (const auto& note : report->notes)
      if (note.find("dropped") != std::string::npos) LogEvent(ekWarning, Fmt("Reparatur von \"%s\": ", name) + note);
    return true;
  } catch (...) {
    return false;
  }
}

bool TNxiFlashFilerEngine::OpenTransferTable(const std::string& name) {
  // The same name keeps the open dataset with its options and cursor.
  if (transfer_ && transfer_->name() == name) return true;
  CloseTransferTable();
  if (!transferOpen_) return false;
  std::string repaired;
  // A recorded repaired copy of the table is opened in place of the source file.
  for (const auto& [table, copy] : repairedCopies_)
    if (SameText(table, name)) repaired = copy;
  auto t = repaired.empty() ? ff2::Table::Open(transferFolder_, name) : ff2::Table::Open(repaired);
  if (!t.ok()) return false;
  transfer_ = std::make_unique<Ff2Dataset>(name, std::move(*t));
  return true;
}

void TNxiFlashFilerEngine::CloseTransferTable() { transfer_.reset(); }

void TNxiFlashFilerEngine::ApplyRestrictions() {
  if (!transfer_) return;
  ff2::CursorOptions& o = transfer_->options();
  // Options start from defaults, so no range or filter from an earlier call remains.
  o = ff2::CursorOptions();
  if (UseRange && RangeValues.FieldCount > 0) {
    o.index_name = RangeIndexName;
    o.use_range = true;
    o.range.start_exclusive = RangeValues.StartKeyExclusive;
    o.range.end_exclusive = RangeValues.EndKeyExclusive;
    auto keyText = [](const TNxiFieldRangeValue& f, const std::string& text) {
      // Dates are given in the process-wide short date format "yyyy/mm/dd".
      if (f.FieldType == TFieldType::ftDate || f.FieldType == TFieldType::ftDateTime) {
        std::string t = text;
        for (char& c : t)
          if (c == '/') c = '-';
        return t;
      }
      return text;
    };
    std::vector<ff2::RangeValue> start, end;
    // Range fields are numbered from 1; a missing field leaves both of its ends null.
    for (int i = 1; i <= RangeValues.FieldCount; ++i) {
      const TNxiFieldRangeValue* f = RangeValues.Field(i);
      ff2::RangeValue s, e;
      s.is_null = e.is_null = true;
      if (f) {
        if (!f->StartNull) {
          s.is_null = false;
          s.text = keyText(*f, f->StartValue);
        }
        if (!f->EndNull) {
          e.is_null = false;
          e.text = keyText(*f, f->EndValue);
        }
      }
      start.push_back(s);
      end.push_back(e);
    }
    // One key length for both ends: the highest position that received a value.
    size_t used = static_cast<size_t>(RangeValues.UsedKeyFields());
    start.resize(used);
    end.resize(used);
    o.range.start = start;
    o.range.end = end;
  }
  if (UseFilter) {
    std::string filter;
    // Lines are joined with CRLF, with no trailing break.
    for (size_t i = 0; i < FilterLines.size(); ++i) filter += (i ? "\r\n" : "") + FilterLines[i];
    o.filter = filter;
  }
  // Drops the cursor so the next read reopens it with these options.
  transfer_->Reset();
}

TNxiDataset* TNxiFlashFilerEngine::GetTransferDataset() { return transfer_.get(); }

std::int64_t TNxiFlashFilerEngine::SourceHeaderRecordCount() {
  // Returns -1 when no table is open or a range or filter applies, since the header counts all
  // records.
  if (!transfer_ || transfer_->Restricted()) return -1;
  return transfer_->table()->header().record_count;
}

std::int64_t TNxiFlashFilerEngine::SourceAutoIncValue() {
  // Returns 0 when no transfer table is open.
  return transfer_ ? static_cast<std::int64_t>(transfer_->table()->header().auto_inc_value) : 0;
}

ff2::Table* TNxiFlashFilerEngine::GetTransferTableComponent() { return transfer_ ? transfer_->table() : nullptr; }

}  // namespace qv::converter
