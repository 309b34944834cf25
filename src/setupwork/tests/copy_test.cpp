// Files from archives: the copy decision, dates and attributes, the log lines, deletion, damaged BLOBs
// and the rollback that brings the previous installation back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "setupwork/removal.h"
#include "setupwork/setupwork.h"
#include "setupwork/installed_files.h"
#include "setupwork/test_support.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace {

using testing::FakeArchives;
using testing::MakeZip;
using testing::Row;
using testing::Scratch;

// Record versions that compare above and below any installed file's stamp. A case named "newer
// stamp" means the installed file is the newer one, so its record carries kOlder.
const char* kNewer = "99999999.999999";
const char* kOlder = "00000000.000000";

// Wires a Scratch host, the fake archives, an install log and the view callbacks into one
// WorkContext, with the client folder `<root>App\`. ctx.journal is left unset; tests that check
// rollback call journal.Begin and attach it themselves.
struct Fixture {
  Scratch s;
  FakeArchives archives{s.host()};
  installlog::InstallLog ilog;
  std::vector<std::string> Log() const { return ilog.lines(); }
  std::vector<std::string> trace, errors;
  Journal journal{s.host()};
  WorkContext ctx;
  std::string dir = s.root() + "App\\";
  Fixture() {
    ctx.host = &s.host();
    ctx.log = &ilog;
    ctx.archives = &archives;
    ctx.client_folder = dir;
    ctx.view.trace = [this](const std::string& t) { trace.push_back(t); };
    ctx.view.show_error = [this](const std::string& t) { errors.push_back(t); };
  }
  bool Copy(const std::string& table = "install") {
    // The count argument is nonzero so the table is actually opened (SizeZeroOpensNothing shows
    // that 0 opens nothing). The same folder serves as both base folders.
    return CopyFilesToFolder(ctx, 1, table, dir, dir, "", "kopiere Programmdateien...");
  }
};

// `data` with four bytes appended so that its CRC-32 becomes `want` (what anyone can do to a file).
std::string ForgeCrc(std::string data, uint32_t want) {
  // Computes one entry of the CRC-32 lookup table for byte k, using the reflected polynomial that
  // zlib's crc32 uses.
  auto table = [](uint32_t k) {
    for (int j = 0; j < 8; ++j) k = (k & 1) ? (k >> 1) ^ 0xEDB88320u : k >> 1;
    return k;
  };
  // Works backward from the register value that yields `want` after the final inversion.
  uint32_t r = want ^ 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) {
    uint32_t k = 0;
    while ((table(k) >> 24) != (r >> 24)) ++k;
    // Undoes one byte of the CRC update and keeps k in the low byte. After four rounds r holds the
    // register the four appended bytes must turn into the target.
    r = ((r ^ table(k)) << 8) | k;
  }
  // XORing with the data's current register gives the four bytes to append, which are written
  // least significant first.
  r ^= testing::Crc(data) ^ 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) data += static_cast<char>((r >> (8 * i)) & 0xFF);
  return data;
}

TEST(CopyFilesToFolder, DecidesByStampCrcAndSharedFlag) {
  struct Case {
    const char* name;
    bool installed;
    const char* version;  // of the record
    bool same_content;
    bool shared;
    const char* crc;  // nullptr: the record's real CRC
    bool copied;
    bool planted = false;  // not written by the wizard (no SHA-256 in its record)
  };
  const Case cases[] = {
      {"not installed", false, kOlder, false, false, nullptr, true},
      {"newer stamp, equal crc", true, kOlder, true, false, nullptr, false},
      {"newer stamp, crc forged by padding, not what the wizard wrote", true, kOlder, true, false, nullptr, true, true},
      {"newer stamp, other crc is overwritten by the older file", true, kOlder, false, false, nullptr, true},
      {"older stamp, equal crc", true, kNewer, true, false, nullptr, true},
      {"shared, newer stamp, other crc", true, kOlder, false, true, nullptr, false},
      {"crc above 32 bits never matches", true, kOlder, true, false, "4294967296", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh fixture, so neither files nor the installation record leak into the
    // next case.
    Fixture f;
    {
      // The record is shared by every installation of the machine: the entry of this path is set (the
      // wizard wrote the file) or dropped (it did not) explicitly.
      InstalledFiles record(f.s.host());
      if (c.installed) f.s.Write(f.dir + "a.txt", c.same_content ? "record" : "installed");
      // For the planted case the file is removed before Record, so the record drops the entry; the
      // forged file then appears with a CRC equal to the archive row's.
      if (c.planted) f.s.host().DeleteFileForced(f.dir + "a.txt");
      record.Record(f.dir + "a.txt");
      if (c.planted) f.s.Write(f.dir + "a.txt", ForgeCrc("MZ another program", testing::Crc("record")));
      ASSERT_TRUE(record.Save(nullptr).ok());
    }
    auto row = Row("a.txt", "record", c.version);
    row.row.shared_file = c.shared;
    if (c.crc) row.row.crc = c.crc;
    f.archives.tables["install"] = {row};
    ASSERT_TRUE(f.Copy());
    // The file holds "record" either because it was copied or because it already had that content.
    // Only an uncopied differing file keeps "installed".
    EXPECT_EQ(f.s.Read(f.dir + "a.txt"), c.copied || c.same_content ? "record" : "installed");
    // A copy writes exactly one log line; a skipped file writes none.
    EXPECT_EQ(f.Log().size(), c.copied ? 1u : 0u);
  }
}

TEST(CopyFilesToFolder, SetsDateAttributesAndLogsRelativePaths) {
  Fixture f;
  auto a = Row("\\Sub\\a.txt", "aaa");
  a.row.file_attrib = 0x21;  // read-only + archive
  auto outside = Row("{Sys}\\b.dll", "bbb");
  outside.row.shared_file = true;
  f.archives.tables["install"] = {a, outside};
  std::string sys = f.s.root() + "Windows\\System32\\";
  // substr(6) skips the five characters of `{Sys}` plus the following backslash. Other paths are
  // joined to the base with one leading backslash dropped, so `\Sub\a.txt` becomes
  // `<dir>Sub\a.txt`.
  f.ctx.resolve_file = [&](const std::string& base, const std::string& text) {
    if (text.rfind("{Sys}", 0) == 0) return sys + text.substr(6);
    return base + (text[0] == '\\' ? text.substr(1) : text);
  };
  ASSERT_TRUE(f.Copy());
  EXPECT_EQ(f.s.Read(f.dir + "Sub\\a.txt"), "aaa");
  auto attrs = f.s.host().GetAttributes(f.dir + "Sub\\a.txt");
  ASSERT_TRUE(attrs.ok());
  // The mask checks that the row's bits are set without requiring other bits to be clear.
  EXPECT_EQ(*attrs & 0x21u, 0x21u);
  auto t = f.s.host().GetDosTime(f.dir + "Sub\\a.txt");
  ASSERT_TRUE(t.ok());
  // The DOS time read back must equal the row's packed value unchanged.
  EXPECT_EQ(*t, static_cast<uint32_t>(a.row.file_date));
  EXPECT_EQ(f.s.Read(sys + "b.dll"), "bbb");
  ASSERT_EQ(f.Log().size(), 2u);
  EXPECT_EQ(f.Log()[0], "File Copy: @Sub\\a.txt");
  // Files below the client folder are logged relative, with an `@` prefix; a shared file outside
  // it is logged with its full path.
  EXPECT_EQ(f.Log()[1], "Shared File: " + sys + "b.dll");
  auto counter = f.s.host().RegRead(RegRoot::kLocalMachine,
                                    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", sys + "b.dll");
  ASSERT_TRUE(counter.ok());
  // The SharedDLLs counter for the shared file is 1, stored as four little-endian bytes.
  EXPECT_EQ(counter->data, std::string("\1\0\0\0", 4));
  // The value is removed so a machine-wide counter does not carry over into later runs.
  f.s.host().RegRemoveValue(RegRoot::kLocalMachine, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                            sys + "b.dll");
  // Creating the subfolder is traced with its full path and trailing backslash.
  EXPECT_NE(std::find(f.trace.begin(), f.trace.end(), "ForceDirectories(" + f.dir + "Sub\\)"), f.trace.end());
}

TEST(CopyFilesToFolder, DateThatCannotBeSetIsTracedAndTheRunGoesOn) {
  Fixture f;
  auto a = Row("a.txt", "aaa");
  // Month 0 and day 0 make an invalid date. The copy still succeeds, nothing is shown to the user,
  // and only a trace line records it.
  a.row.file_date = 0;  // month 0, day 0: no valid date
  a.row.file_attrib = 0x20;
  f.archives.tables["install"] = {a, Row("b.txt", "bbb")};
  ASSERT_TRUE(f.journal.Begin(f.dir).ok());
  f.ctx.journal = &f.journal;
  EXPECT_TRUE(f.Copy());
  EXPECT_TRUE(f.errors.empty());
  EXPECT_EQ(f.s.Read(f.dir + "a.txt"), "aaa");
  EXPECT_EQ(f.s.Read(f.dir + "b.txt"), "bbb");
  EXPECT_EQ(f.Log(), (std::vector<std::string>{"File Copy: @a.txt", "File Copy: @b.txt"}));
  EXPECT_NE(std::find_if(f.trace.begin(), f.trace.end(),
                         [](const std::string& t) { return t.rfind("Dateidatum nicht gesetzt: ", 0) == 0; }),
            f.trace.end());
  // Commit succeeding shows the failed date left the journal in a usable state.
  EXPECT_TRUE(f.journal.Commit().ok());
}

TEST(CopyFilesToFolder, DeletedMarkRemovesOnlyInstalledFiles) {
  Fixture f;
  f.s.Write(f.dir + "old.dll", "x");
  // The version "zzz - deleted" marks a row for deletion. Only old.dll exists, so only it is
  // deleted and logged; the missing never.dll produces no line.
  f.archives.tables["install"] = {Row("old.dll", "", "zzz - deleted"), Row("never.dll", "", "zzz - deleted")};
  ASSERT_TRUE(f.Copy());
  EXPECT_FALSE(f.s.host().FileExists(f.dir + "old.dll"));
  EXPECT_EQ(f.Log(), std::vector<std::string>{"File Delete: @old.dll"});
}

// An archive row names a file below its base folder only: a path that leads elsewhere (or that Windows
// would read as a device, a drive or a stream) stops the run with a clear error before anything outside is
// written or deleted; plain relative paths still install.
TEST(CopyFilesToFolder, PathsLeavingTheBaseFolderAreRefused) {
  // Covers parent steps with both separators, drive-absolute and drive-relative paths, device and
  // UNC prefixes, stream suffixes, reserved device names (also with an extension or inside a
  // folder), a trailing dot, an empty name and a bare folder.
  const char* refused[] = {"..\\evil.txt",
                           "sub\\..\\..\\evil.txt",
                           "../evil.txt",
                           "C:\\evil.txt",
                           "C:evil.txt",
                           "\\\\?\\C:\\evil.txt",
                           "\\\\server\\share\\evil.txt",
                           "a.txt:stream",
                           "NUL",
                           "sub\\con.txt",
                           "LPT1.log",
                           "evil.txt.",
                           "..",
                           "",
                           "sub\\"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    // Each path is tried both as a file to copy and as a deletion mark.
    for (const char* version : {kNewer, "zzz - deleted"}) {
      Fixture f;
      // A file planted one level above the client folder would be hit by a path that escapes; it
      // must stay untouched.
      f.s.Write(f.s.root() + "evil.txt", "outside");
      f.s.Write(f.dir + "keep.txt", "inside");
      f.archives.tables["install"] = {Row(path, "new", version)};
      EXPECT_FALSE(f.Copy());
      ASSERT_EQ(f.errors.size(), 1u);
      EXPECT_NE(f.errors[0].find("Ungültiger Dateipfad"), std::string::npos) << f.errors[0];
      EXPECT_EQ(f.s.Read(f.s.root() + "evil.txt"), "outside");
      EXPECT_EQ(f.s.Read(f.dir + "keep.txt"), "inside");
      f.errors.clear();
      // Deletion of the same table must also refuse the path, reporting exactly one error.
      DeleteFilesFromFolder(f.ctx, "install", "", f.dir, f.dir);
      EXPECT_EQ(f.errors.size(), 1u);
      EXPECT_EQ(f.s.Read(f.s.root() + "evil.txt"), "outside");
    }
  }
  Fixture f;
  // A leading backslash, nested folders and dots inside names are still accepted.
  f.archives.tables["install"] = {Row("\\lead.txt", "a", kNewer), Row("sub\\dir\\ok.txt", "b", kNewer),
                                  Row("Daten\\v1.2\\x.y.txt", "c", kNewer)};
  ASSERT_TRUE(f.Copy()) << (f.errors.empty() ? "" : f.errors[0]);
  EXPECT_EQ(f.s.Read(f.dir + "lead.txt"), "a");
  EXPECT_EQ(f.s.Read(f.dir + "sub\\dir\\ok.txt"), "b");
  EXPECT_EQ(f.s.Read(f.dir + "Daten\\v1.2\\x.y.txt"), "c");
}

TEST(CopyFilesToFolder, SizeZeroOpensNothing) {
  Fixture f;
  // With a size of 0 the table is never opened; the nonexistent name shows no lookup is attempted.
  EXPECT_TRUE(CopyFilesToFolder(f.ctx, 0, "instw98", f.dir, f.dir, "", "x"));
  EXPECT_TRUE(f.archives.opened.empty());
}

TEST(CopyFilesToFolder, DamagedBlobStopsAndRollbackRestoresThePreviousInstallation) {
  Fixture f;
  f.s.Write(f.dir + "a.exe", "old a");
  f.s.Write(f.dir + "b.dll", "old b");
  f.s.Write(f.dir + "gone.txt", "old gone");
  auto broken = Row("b.dll", "new b", kNewer);
  // Flipping bits a third of the way in corrupts either the compressed data or the ZIP directory,
  // so unpacking fails.
  broken.data[broken.data.size() / 3] ^= 0x55;  // inside the compressed data or the directory
  auto wrong_name = Row("c.dll", "new c", kNewer);
  wrong_name.data = MakeZip({{"other.dll", "x"}});
  for (auto* bad : {&broken, &wrong_name}) {
    SCOPED_TRACE(bad == &broken ? "damaged" : "entry missing");
    // One fixture serves both iterations. The rollback at the end of the first restores the files
    // the second starts from, and Begin opens a fresh journal.
    f.ilog.Finish();
    ASSERT_TRUE(f.journal.Begin(f.dir).ok());
    f.ctx.journal = &f.journal;
    // The order is: a deletion, a successful copy, the bad row, and a row that must never be
    // reached.
    f.archives.tables["install"] = {Row("gone.txt", "", "zzz - deleted"), Row("a.exe", "new a", kNewer), *bad,
                                    Row("z.txt", "never", kNewer)};
    EXPECT_FALSE(f.Copy());
    EXPECT_FALSE(f.s.host().FileExists(f.dir + "z.txt")) << "records after the failure are not processed";
    // Before rollback the successful copy is in place, so the restore that follows is the
    // rollback's work.
    EXPECT_EQ(f.s.Read(f.dir + "a.exe"), "new a");
    EXPECT_TRUE(f.journal.Rollback().empty());
    EXPECT_EQ(f.s.Read(f.dir + "a.exe"), "old a");
    EXPECT_EQ(f.s.Read(f.dir + "b.dll"), "old b");
    EXPECT_EQ(f.s.Read(f.dir + "gone.txt"), "old gone");
    EXPECT_FALSE(f.s.host().FileExists(f.dir + "c.dll"));
  }
}

// However a run ends, its temporary ZIP file is gone and the view is cleared; a failure is shown once,
// except an entry that cannot be unpacked, which is traced.
TEST(CopyFilesToFolder, EveryEndRemovesTheTemporaryZipAndReportsOnce) {
  auto broken = Row("b.dll", "new b", kNewer);
  broken.data = MakeZip({{"other.dll", "x"}});
  const struct {
    const char* name;
    bool archives;
    const char* table;
    bool ok;
    std::vector<std::string> errors;
    const char* traced;
  } cases[] = {
      {"installed", true, "install", true, {}, ""},
      {"no archives", false, "install", false, {"Installationsarchiv install nicht verfügbar"}, ""},
      {"no table", true, "nope", false, {"Tabelle nope nicht gefunden"}, ""},
      {"entry missing", true, "broken", false, {}, "Entpacken fehlgeschlagen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.archives.tables["install"] = {Row("a.exe", "new a", kNewer)};
    f.archives.tables["broken"] = {Row("a.exe", "new a", kNewer), broken};
    if (!c.archives) f.ctx.archives = nullptr;
    std::vector<std::string> statuses;
    f.ctx.view.status = [&](const std::string& t) { statuses.push_back(t); };
    // The temporary folder may be the system's, shared with other programs: only new files count.
    auto zips = [&f] {
      std::set<std::string> names;
      auto list = f.s.host().ListDir(f.s.host().TempFolder());
      if (list.ok())
        for (const auto& e : *list)
          if (e.name.rfind("ZIP", 0) == 0) names.insert(e.name);
      return names;
    };
    const std::set<std::string> before = zips();
    EXPECT_EQ(c.ok, f.Copy(c.table));
    EXPECT_EQ(c.errors, f.errors);
    bool traced = false;
    // An empty prefix matches any trace line, so those cases only require that something was
    // traced.
    for (const auto& t : f.trace) traced = traced || t.rfind(c.traced, 0) == 0;
    EXPECT_TRUE(traced);
    ASSERT_FALSE(statuses.empty());
    // The last status message is empty, meaning the view was cleared on every kind of end.
    EXPECT_EQ("", statuses.back());
    for (const auto& name : zips()) EXPECT_TRUE(before.count(name)) << name << " was left behind";
  }
}

TEST(CopyFilesToFolder, LockedTargetFailsTheRunAndKeepsTheFile) {
  Fixture f;
  f.s.Write(f.dir + "a.exe", "running");
  f.archives.tables["install"] = {Row("a.exe", "new", kNewer)};
  ASSERT_TRUE(f.journal.Begin(f.dir).ok());
  f.ctx.journal = &f.journal;
  // The target is held open without sharing, so replacing it fails.
  f.s.Lock(f.dir + "a.exe");
  EXPECT_FALSE(f.Copy());
  EXPECT_EQ(f.errors.size(), 1u);
  f.s.Unlock(f.dir + "a.exe");
  // The lock is released first so the rollback can put the original file back.
  f.journal.Rollback();
  EXPECT_EQ(f.s.Read(f.dir + "a.exe"), "running");
}

// Product tables: ".nx1" rows are encrypted in a work folder and copied over the target, ".nxd" rows
// beside an installed ".nx1" are applied to it as difference tables; a failure rolls everything back.
class FakeTables : public TableInstaller {
 public:
  // Each call is logged with its arguments, so tests can check the order and the native paths
  // used.
  std::vector<std::string> calls;
  bool fail_encrypt = false;
  Status EncryptTable(const std::string& table_file, const std::function<void()>& pump) override {
    calls.push_back("encrypt " + table_file);
    // The pump callback is invoked the way a long operation would invoke it.
    if (pump) pump();
    if (fail_encrypt) return Status::Error(kIoError, "Restrukturierung fehlgeschlagen");
    // Appending a marker makes the final file content show which steps ran, in order.
    return Append(table_file, "+enc");
  }
  Status ApplyDiff(const std::string& table_file, const std::string& diff_file) override {
    calls.push_back("diff " + table_file + " < " + diff_file);
    std::ifstream in(diff_file, std::ios::binary);
    std::string diff((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The difference file's content is appended after a "+", so "rows+enc+changes" shows the table
    // was encrypted and then had the difference applied.
    return Append(table_file, "+" + diff);
  }

 private:
  // Works on native paths through std::ofstream, which is why the expected calls are built with
  // NativePath.
  static Status Append(const std::string& native, const std::string& text) {
    std::ofstream out(native, std::ios::binary | std::ios::app);
    out << text;
    return out ? Status::Ok() : Status::Error(kIoError, "nicht schreibbar: " + native);
  }
};

TEST(InstallTableFile, EncryptsTablesAndAppliesDifferenceTables) {
  Fixture f;
  FakeTables tables;
  f.ctx.tables = &tables;
  auto table = Row("Daten\\stamm.nx1", "rows", kNewer);
  table.row.nx_crypt = true;
  f.archives.tables["install"] = {table, Row("Daten\\stamm.nxd", "changes", kNewer)};
  ASSERT_TRUE(f.Copy());
  EXPECT_TRUE(f.errors.empty());
  // Encryption happens in the `MRV` work folder under the host's temp folder, which must be gone
  // afterwards.
  std::string work = f.s.host().TempFolder() + "MRV\\";
  ASSERT_EQ(tables.calls.size(), 2u);
  EXPECT_EQ(tables.calls[0], "encrypt " + f.s.host().NativePath(work + "stamm.nx1"));
  // The .nxd row is saved beside the table as `stamm_diff.nx1` and applied to the installed table;
  // neither intermediate file remains afterwards.
  EXPECT_EQ(tables.calls[1], "diff " + f.s.host().NativePath(f.dir + "Daten\\stamm.nx1") + " < " +
                                 f.s.host().NativePath(f.dir + "Daten\\stamm_diff.nx1"));
  EXPECT_EQ(f.s.Read(f.dir + "Daten\\stamm.nx1"), "rows+enc+changes");
  EXPECT_FALSE(f.s.host().FileExists(f.dir + "Daten\\stamm_diff.nx1"));
  EXPECT_FALSE(f.s.host().FileExists(f.dir + "Daten\\stamm.nxd"));
  EXPECT_FALSE(f.s.host().DirExists(work)) << "the work folder is removed";
}

TEST(InstallTableFile, FailedEncryptionRollsBackThePreviousTable) {
  Fixture f;
  FakeTables tables;
  tables.fail_encrypt = true;
  f.ctx.tables = &tables;
  f.s.Write(f.dir + "stamm.nx1", "old rows");
  auto table = Row("stamm.nx1", "new rows", kNewer);
  table.row.nx_crypt = true;
  f.archives.tables["install"] = {table, Row("z.txt", "never", kNewer)};
  ASSERT_TRUE(f.journal.Begin(f.dir).ok());
  f.ctx.journal = &f.journal;
  EXPECT_FALSE(f.Copy());
  // The failed encryption stops the run, so the later row is not installed and the work folder is
  // still removed.
  EXPECT_FALSE(f.s.host().FileExists(f.dir + "z.txt"));
  EXPECT_FALSE(f.s.host().DirExists(f.s.host().TempFolder() + "MRV\\"));
  EXPECT_TRUE(f.journal.Rollback().empty());
  EXPECT_EQ(f.s.Read(f.dir + "stamm.nx1"), "old rows");
}

TEST(UnzipEntry, TakesOnlyTheEntryNamedLikeTheTarget) {
  Scratch s;
  std::string zip = s.root() + "x.zip";
  // Of the three entries only the plain name can match a target.
  s.Write(zip, MakeZip({{"../a.txt", "evil"}, {"sub/b.txt", "nested"}, {"c.txt", "plain"}}));
  s.host().MakeDir(s.root() + "out\\");
  EXPECT_FALSE(UnzipEntry(s.host(), zip, s.root() + "out\\a.txt").ok()) << "an entry climbing out is refused";
  EXPECT_FALSE(s.host().FileExists(s.root() + "a.txt"));
  EXPECT_FALSE(s.host().FileExists(s.root() + "out\\a.txt"));
  // A folder part in the entry name is refused even though its last component matches the target
  // name.
  EXPECT_FALSE(UnzipEntry(s.host(), zip, s.root() + "out\\b.txt").ok()) << "entries with a folder part are refused";
  EXPECT_FALSE(s.host().FileExists(s.root() + "out\\b.txt"));
  ASSERT_TRUE(UnzipEntry(s.host(), zip, s.root() + "out\\c.txt").ok());
  EXPECT_EQ(s.Read(s.root() + "out\\c.txt"), "plain");
}

TEST(DeleteFilesFromFolder, DeletesAndLogsInstalledFiles) {
  Fixture f;
  f.s.Write(f.dir + "k\\one.txt", "1");
  f.archives.tables["komp"] = {Row("k\\one.txt", "1"), Row("k\\two.txt", "2")};
  DeleteFilesFromFolder(f.ctx, "komp", "", f.dir, f.dir);
  EXPECT_FALSE(f.s.host().FileExists(f.dir + "k\\one.txt"));
  EXPECT_EQ(f.Log(), std::vector<std::string>{"File Delete: @k\\one.txt"});
}

TEST(CopyLocalFiles, TakesOverUserFilesOfThePreviousGeneration) {
  Fixture f;
  std::string old = f.s.root() + "Alt\\";
  f.s.Write(old + "Printer_Standard.dat", "p");
  f.s.Write(old + "Mandantenschreiben\\User\\x\\brief.rtf", "r");
  f.s.Write(old + "Mandantenschreiben\\User\\notiz.txt", "no");
  f.s.Write(old + "ELSTER\\BESCHEID\\2019\\b.xml", "b");
  f.s.Write(old + "Online.ini", "o");
  f.s.Write(f.dir + "Online.ini", "replaced");
  // Attribute 1 is read-only; the copy must replace the file anyway.
  f.s.host().SetAttributes(f.dir + "Online.ini", 1);
  ASSERT_TRUE(CopyLocalFiles(f.ctx, old, f.dir).ok());
  EXPECT_EQ(f.s.Read(f.dir + "Printer_Standard.dat"), "p");
  EXPECT_EQ(f.s.Read(f.dir + "Mandantenschreiben\\User\\x\\brief.rtf"), "r");
  // Loose files directly in `Mandantenschreiben\User` are not taken over; its subfolders are.
  EXPECT_FALSE(f.s.host().FileExists(f.dir + "Mandantenschreiben\\User\\notiz.txt"));
  EXPECT_EQ(f.s.Read(f.dir + "ELSTER\\BESCHEID\\2019\\b.xml"), "b");
  EXPECT_EQ(f.s.Read(f.dir + "Online.ini"), "o");
}

TEST(MinimizeName, ShortensFoldersFromTheLeft) {
  // The fit test is simply the string length, so the expected results can be counted by hand.
  auto width = [](size_t n) { return [n](const std::string& t) { return t.size() <= n; }; };
  const std::string p = "C:\\Programme\\Morvane\\Quarvel\\Daten\\datei.dll";
  EXPECT_EQ(MinimizeName(p, width(100)), p);
  // `C:\` plus `...\` (7), `Quarvel\` (15), `Daten\` (21) and `datei.dll` (30) fits exactly 30.
  EXPECT_EQ(MinimizeName(p, width(30)), "C:\\...\\Quarvel\\Daten\\datei.dll");
  // Keeping `Daten\` would make 22 characters, so at 18 only the file name stays after `C:\...\`,
  // for 16.
  EXPECT_EQ(MinimizeName(p, width(18)), "C:\\...\\datei.dll");
  EXPECT_EQ(MinimizeName(p, width(9)), "datei.dll");
  // Below the file name's 9 characters the name itself is cut from the left, down to "...." plus
  // the extension: 7 characters.
  EXPECT_EQ(MinimizeName(p, width(7)), "....dll");
}

TEST(ReleaseSharedFileRef, CountsDownAndLeavesACounterOfAnotherTypeAlone) {
  Scratch s;
  const std::string key = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  const std::string dll = "C:\\Common\\shared.dll", text = "C:\\Common\\text.dll";
  // A type 4 value holding 2 as four little-endian bytes: two installations use the DLL.
  ASSERT_TRUE(s.host().RegWrite(RegRoot::kLocalMachine, key, dll, {4, std::string("\2\0\0\0", 4)}).ok());
  // A type 1 string value, which ReleaseSharedFileRef must treat as foreign.
  ASSERT_TRUE(s.host().RegWrite(RegRoot::kLocalMachine, key, text, {1, "2"}).ok());
  EXPECT_FALSE(ReleaseSharedFileRef(s.host(), dll)) << "one installation still uses it";
  EXPECT_EQ(s.host().RegRead(RegRoot::kLocalMachine, key, dll)->data, std::string("\1\0\0\0", 4));
  EXPECT_TRUE(ReleaseSharedFileRef(s.host(), dll));
  EXPECT_FALSE(s.host().RegRead(RegRoot::kLocalMachine, key, dll).ok()) << "the last release deletes the value";
  // A string value is nobody's counter of ours: it stays, and so does the file.
  EXPECT_FALSE(ReleaseSharedFileRef(s.host(), text));
  auto kept = s.host().RegRead(RegRoot::kLocalMachine, key, text);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->type, 1u);
  EXPECT_EQ(kept->data, "2");
}

}  // namespace
}  // namespace qv::setupwork
