// ff2dump: shows what is inside a FlashFiler 2 table without FlashFiler.
//
//   ff2dump [options] TABLE.FF2
//     --dict            the file header and the data dictionary (default when no other output is chosen)
//     --csv             the records as CSV (UTF-8, header line with the field names, ';'-free RFC 4180)
//     --index NAME      records in the order of this index
//     --filter EXPR     only records matching a filter expression
//     --blobs DIR       writes each non-empty BLOB to DIR/<record#>_<field>.bin (record# from 1)
//     --verify          the verify report (steps, findings, summary); exit code 1 when errors were found
//     --repair          verifies and, when needed, rebuilds the table (stamped --version N, default 21301);
//                       --keep-backup keeps the original as TABLE.FF2.bak
//     --aliases         treats the argument as a server configuration folder and lists its aliases
// Exit codes: 0 ok, 1 verify found errors, 2 usage, 3 the table cannot be read.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ff2/repair.h"
#include "ff2/table.h"

namespace {

using namespace qv::ff2;

// Prints the three accepted command forms to stderr and returns 2, the usage exit code, so every
// caller can write `return Usage();` when an argument is wrong.
int Usage() {
  std::fprintf(stderr,
               "usage: ff2dump [--dict] [--csv] [--index NAME] [--filter EXPR] [--blobs DIR] [--verify] TABLE.FF2\n"
               "       ff2dump --repair [--version N] [--keep-backup] TABLE.FF2\n"
               "       ff2dump --aliases CONFIG-FOLDER\n");
  return 2;
}

// Quotes a CSV cell only when it holds a comma, a double quote, CR or LF, and doubles inner
// quotes. For example, say "hi" becomes "say ""hi""" in quotes, while Meier stays as it is.
// Semicolons are not quoted.
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Prints the file header, any warnings from opening, and the file, field and index tables of the
// dictionary. Key fields are printed by name, so each IndexField::field is used as an index into
// d.fields.
void PrintDictionary(const Table& t) {
  const FileHeader& h = t.header();
  const Dictionary& d = t.dictionary();
  std::printf("Table: %s\n", t.path().c_str());
  std::printf(
      "FFVersion %d, block size %u, %u blocks, %d records (%d deleted slots), record length %d, "
      "%d per block, auto-increment %u, %u BLOBs\n",
      h.version, h.block_size, h.used_blocks, h.record_count, h.deleted_record_count, h.record_length,
      h.records_per_block, h.auto_inc_value, h.blob_count);
  for (const std::string& w : t.warnings()) std::printf("Warning: %s\n", w.c_str());
  std::printf("Files:\n");
  for (size_t i = 0; i < d.files.size(); ++i)
    std::printf("  %zu  %-24s .%-3s  block size %d  type %d\n", i, d.files[i].description.c_str(),
                d.files[i].extension.c_str(), d.files[i].block_size, d.files[i].type);
  std::printf("Fields:\n");
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDef& f = d.fields[i];
    std::printf("  %2zu  %-31s %-13s units %d dec %d  offset %d length %d%s", i, f.name.c_str(), FieldTypeName(f.type),
                f.units, f.decimals, f.offset, f.length, f.required ? "  required" : "");
    // The default is shown in its client text form, and only when default_raw is present.
    if (f.default_raw) std::printf("  default '%s'", f.default_text.c_str());
    if (!f.description.empty()) std::printf("  -- %s", f.description.c_str());
    std::printf("\n");
  }
  std::printf("Indexes:\n");
  for (const IndexDef& ix : d.indexes) {
    std::printf("  %2d  %-31s file %d key length %d%s%s%s%s  fields:", ix.number, ix.name.c_str(), ix.file,
                ix.key_length, ix.allow_duplicates ? "  duplicates" : "", ix.ascending ? "" : "  descending",
                ix.case_insensitive ? "  case-insensitive" : "", ix.user_defined ? "  user-defined" : "");
    for (const IndexField& k : ix.fields)
      std::printf(" %s%s", d.fields[static_cast<size_t>(k.field)].name.c_str(),
                  k.helper.empty() ? "" : (" (" + k.helper + ")").c_str());
    std::printf("\n");
  }
}

// Walks the cursor and turns every field of every record into text. It prints CSV lines when `csv`
// is set, otherwise only a final record count. BLOBs are read and saved even without CSV, so
// --blobs alone still writes the files. Returns 3 when the cursor cannot be opened or stops with
// an error.
int Records(Table& t, const CursorOptions& opt, bool csv, const std::string& blob_dir) {
  const Dictionary& d = t.dictionary();
  auto c = t.OpenCursor(opt);
  if (!c.ok()) {
    std::fprintf(stderr, "ff2dump: %s\n", c.status().ToString().c_str());
    return 3;
  }
  if (csv) {
    for (size_t i = 0; i < d.fields.size(); ++i) std::printf("%s%s", i ? "," : "", CsvField(d.fields[i].name).c_str());
    std::printf("\n");
  }
  int64_t n = 0;
  while ((*c)->Next()) {
    // n is incremented before the fields are read, so record numbers in BLOB file names start at 1
    // and follow the cursor order, not physical slots.
    ++n;
    std::string line;
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const Value v = (*c)->Get(static_cast<int>(i));
      std::string text;
      if (v.kind == ValueKind::kBlob) {
        // For a BLOB field the Value's integer holds the BLOB number passed to ReadBlob.
        auto b = t.ReadBlob(static_cast<uint64_t>(v.i));
        if (!b.ok()) {
          text = "<" + b.status().message() + ">";
        } else {
          // Memo BLOBs appear in the CSV as their text; all other BLOB types appear as a size
          // placeholder such as <120 bytes>.
          text = d.fields[i].type == FieldType::kBlobMemo ? *b : "<" + std::to_string(b->size()) + " bytes>";
          // Empty BLOBs are skipped, so no zero-length files are written. A write failure is
          // reported per file but does not change the exit code.
          if (!blob_dir.empty() && !b->empty()) {
            const std::filesystem::path p =
                std::filesystem::u8path(blob_dir) /
                std::filesystem::u8path(std::to_string(n) + "_" + d.fields[i].name + ".bin");
            std::ofstream out(p, std::ios::binary);
            out.write(b->data(), static_cast<std::streamsize>(b->size()));
            if (!out) std::fprintf(stderr, "ff2dump: cannot write %s\n", p.u8string().c_str());
          }
        }
      } else {
        text = ValueToText(v);
      }
      if (csv) line += (i ? "," : "") + CsvField(text);
    }
    if (csv) std::printf("%s\n", line.c_str());
  }
  // Next() returning false can mean either the end or an error, so the cursor status is checked
  // afterwards to tell them apart.
  if (!(*c)->status().ok()) {
    std::fprintf(stderr, "ff2dump: %s\n", (*c)->status().ToString().c_str());
    return 3;
  }
  if (!csv) std::printf("%lld records\n", static_cast<long long>(n));
  return 0;
}

// Builds the callbacks shared by --verify and --repair: progress lines, found errors and, prefixed
// with "..", applied fixes. Findings with a block number of 0 or more name the block.
RepairCallbacks Reporter() {
  RepairCallbacks cb;
  // The last text sits behind a shared_ptr so that every copy of the lambda sees the same state.
  // Because the percentage is rounded to whole numbers, 12.3 and 12.4 both give "12%", and only
  // the first is printed.
  auto last = std::make_shared<std::string>();  // progress lines are printed when their text changes
  cb.progress = [last](const std::string& step, double pct) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %.0f%%", step.c_str(), pct);
    if (*last != buf) std::printf("%s\n", buf);
    *last = buf;
  };
  cb.error = [](const Finding& f) {
    if (f.block >= 0)
      std::printf("Block %lld (%d): %s\n", static_cast<long long>(f.block), f.code, f.text.c_str());
    else
      std::printf("Error %d: %s\n", f.code, f.text.c_str());
  };
  cb.fix = [](const Finding& f) {
    if (f.block >= 0)
      std::printf("..Block %lld (%d): %s\n", static_cast<long long>(f.block), f.code, f.text.c_str());
    else
      std::printf("..Fix, code %d: %s\n", f.code, f.text.c_str());
  };
  return cb;
}

// Runs RepairTable with the shared reporter. It returns 3 when the repair cannot run at all, and 1
// only when the most severe action is kUnsalvageable. Salvage counts are printed only when the
// table was packed.
int Repair(const std::string& path, const RepairOptions& o) {
  auto r = RepairTable(path, o, Reporter());
  if (!r.ok()) {
    std::fprintf(stderr, "ff2dump: %s\n", r.status().ToString().c_str());
    return 3;
  }
  std::printf("%s\n", r->Summary().c_str());
  for (const std::string& n : r->notes) std::printf("Note: %s\n", n.c_str());
  if (r->packed)
    std::printf("%lld records salvaged, %lld lost, %lld BLOBs lost\n", static_cast<long long>(r->records_salvaged),
                static_cast<long long>(r->records_lost), static_cast<long long>(r->blobs_lost));
  return r->most_severe == RepairAction::kUnsalvageable ? 1 : 0;
}

// Returns 0 when no errors were found, 1 when any were found, and 3 when verification could not
// run.
int Verify(const std::string& path) {
  auto r = VerifyTable(path, Reporter());
  if (!r.ok()) {
    std::fprintf(stderr, "ff2dump: %s\n", r.status().ToString().c_str());
    return 3;
  }
  // The names are looked up by the integer value of most_severe, so their order has to follow
  // RepairAction's values.
  static const char* kActions[] = {"decide", "self-repair", "pack", "cannot be repaired"};
  if (r->errors.empty())
    std::printf("Verify complete. No errors were found.\n");
  else
    std::printf("Verify complete. Found %d error%s; most severe action: %s.\n", r->errors_found(),
                r->errors_found() == 1 ? "" : "s", kActions[static_cast<int>(r->most_severe)]);
  return r->errors.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool dict = false, csv = false, verify = false, aliases = false, repair = false;
  RepairOptions repair_options;
  std::string blob_dir, path;
  CursorOptions opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // next() consumes the option's argument by advancing i, so a value such as an index name is
    // never taken as the table path. It returns false when the option is the last argument.
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--dict")
      dict = true;
    else if (a == "--csv")
      csv = true;
    else if (a == "--verify")
      verify = true;
    else if (a == "--aliases")
      aliases = true;
    else if (a == "--repair")
      repair = true;
    else if (a == "--keep-backup")
      repair_options.keep_backup = true;
    else if (a == "--version") {
      std::string v;
      if (!next(&v)) return Usage();
      // atoi yields 0 for text that is not a number, so such input fails the range check and ends
      // in Usage.
      repair_options.version = std::atoi(v.c_str());
      if (repair_options.version < 20000 || repair_options.version > 29999) return Usage();
    } else if (a == "--index") {
      if (!next(&opt.index_name)) return Usage();
    } else if (a == "--filter") {
      if (!next(&opt.filter)) return Usage();
    } else if (a == "--blobs") {
      if (!next(&blob_dir)) return Usage();
    } else if (!a.empty() && a[0] == '-')
      return Usage();
    else if (path.empty())
      path = a;
    else
      return Usage();
  }
  // The single positional argument is required in every mode. The modes take precedence in this
  // order: --aliases, then --repair, then --verify, then the table dump.
  if (path.empty()) return Usage();
  if (aliases) {
    qv::Status err;
    for (const auto& p : ReadFF2Aliases(path, &err)) std::printf("%s=%s\n", p.first.c_str(), p.second.c_str());
    if (!err.ok()) {
      std::fprintf(stderr, "ff2dump: %s\n", err.ToString().c_str());
      return 3;
    }
    return 0;
  }
  if (repair) return Repair(path, repair_options);
  if (verify) return Verify(path);
  auto t = Table::Open(path);
  if (!t.ok()) {
    std::fprintf(stderr, "ff2dump: %s\n", t.status().ToString().c_str());
    return 3;
  }
  // --dict is implied unless CSV or BLOB output was asked for. --index or --filter alone therefore
  // prints the dictionary followed by the matching record count.
  if (!csv && blob_dir.empty()) dict = true;
  if (dict) PrintDictionary(**t);
  if (csv || !blob_dir.empty() || !opt.filter.empty() || !opt.index_name.empty()) {
    if (!blob_dir.empty()) {
      std::error_code ec;
      // A failure to create the directory is ignored here and shows up later as per-file write
      // errors.
      std::filesystem::create_directories(std::filesystem::u8path(blob_dir), ec);
    }
    return Records(**t, opt, csv, blob_dir);
  }
  return 0;
}
