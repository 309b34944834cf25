/*
 * Provides the test fixtures for the setup work: a per-test scratch folder with a host to reach
 * it, in-memory ZIP building, CRC-32 and file-row helpers, and an archive source served from
 * in-memory tables. On Windows the scratch folder lives in the real temp folder and the default
 * host is used. Elsewhere a native temp folder backs a RootedPlatform, and the tests still see the
 * Windows-style root `C:\t\`. Tests write and read through Scratch, build rows with Row (which
 * calls MakeZip and Crc), and fill FakeArchives.tables, whose Open hands a FakeCursor over the
 * matching rows.
 */
#include "setupwork/test_support.h"

#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "setupwork/util.h"

#include "platform/posix/rooted_platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qv::setupwork::testing {

namespace {
// Incremented once per Scratch, so several fixtures in one process get distinct folder names; the
// process id in the name separates concurrent test processes.
std::atomic<int> g_seq{0};
#ifdef _WIN32
// Deletes depth-first: files and subfolders first, then the folder itself. `dir` must end in a
// backslash because names are appended to it directly.
void RemoveTreeWin(const std::string& dir) {
  auto list = DefaultHost().ListDir(dir);
  if (list.ok())
    for (auto& e : *list) {
      if (e.is_dir)
        RemoveTreeWin(dir + e.name + "\\");
      else
        DefaultHost().DeleteFileForced(dir + e.name);
    }
  DefaultHost().RemoveDir(dir);
}
#endif
}  // namespace

Scratch::Scratch() {
#ifdef _WIN32
  host_ = &DefaultHost();
  root_ = host_->TempFolder() + "qvsw" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++g_seq) + "\\";
  // Clearing first makes sure each Scratch starts with an empty folder even if the name collides
  // with a leftover.
  RemoveTreeWin(root_);  // a folder left by an earlier run (Wine reuses process ids)
  host_->MakeDir(root_);
#else
  native_root_ =
      (std::filesystem::temp_directory_path() / ("qvsw" + std::to_string(getpid()) + "_" + std::to_string(++g_seq)))
          .string();
  std::filesystem::remove_all(native_root_);
  // The `C/t` folder is created beneath the native root before the RootedPlatform is built on it;
  // root_ below is the matching Windows-style path the tests use.
  std::filesystem::create_directories(native_root_ + "/C/t");
  rooted_ = std::make_unique<platform::RootedPlatform>(native_root_);
  owned_ = MakePlatformHost(*rooted_);
  // host_ points into owned_, which is declared after rooted_. Destruction therefore releases the
  // host before the platform it wraps.
  host_ = owned_.get();
  root_ = "C:\\t\\";
#endif
}

Scratch::~Scratch() {
#ifdef _WIN32
  // Open lock handles are closed before the tree is removed, because a file held without sharing
  // would resist deletion.
  for (auto& l : locks_) CloseHandle(static_cast<HANDLE>(l.second));
#endif
  // The error_code overload keeps remove_all from throwing out of a destructor.
  std::error_code ec;
#ifdef _WIN32
  RemoveTreeWin(root_);
#else
  std::filesystem::remove_all(native_root_, ec);
#endif
}

void Scratch::Write(const std::string& path, const std::string& bytes) {
  // A Journal with no Begin is used here only to create the parent folders.
  Journal plain(*host_);
  plain.MakeDirs(base::FolderOf(path));
  // An existing file is deleted before writing, so Write replaces a file instead of depending on
  // how WriteFile treats one that is already there.
  if (host_->FileExists(path)) host_->DeleteFileForced(path);
  Status s = host_->WriteFile(path, bytes);
  // Fixture setup failing is a test error, so it throws instead of returning a Status.
  if (!s.ok()) throw std::runtime_error(s.ToString());
}

std::string Scratch::Read(const std::string& path) {
  auto r = host_->ReadFile(path);
  // The `<missing>` sentinel lets EXPECT_EQ on file contents report a readable mismatch when the
  // file is absent.
  return r.ok() ? *r : std::string("<missing>");
}

void Scratch::Lock(const std::string& path) {
#ifdef _WIN32
  std::wstring w(path.begin(), path.end());
  // A share mode of 0 opens the file exclusively, so other opens, deletes and moves fail until the
  // handle is closed in Unlock or the destructor.
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  locks_[path] = h;
#else
  rooted_->SetLocked(path, true);
  // The null entry only records that the path is locked; on this platform the lock lives in the
  // RootedPlatform flag.
  locks_[path] = nullptr;
#endif
}

void Scratch::Unlock(const std::string& path) {
#ifdef _WIN32
  CloseHandle(static_cast<HANDLE>(locks_[path]));
#else
  rooted_->SetLocked(path, false);
#endif
  locks_.erase(path);
}

std::vector<std::string> Scratch::Started() {
  std::vector<std::string> out;
#ifndef _WIN32
  // Each started program's command line is split back into its parts. For `"C:\a.exe" -x` the
  // closing quote is at 9 and the size is 13, so params becomes `-x` (from 11) and exe becomes
  // `C:\a.exe`. A line without a leading quote stays whole as exe with empty params.
  for (const auto& p : rooted_->started) {
    // "\"exe\" params" back into exe and params.
    std::string exe = p.command_line, params;
    if (!exe.empty() && exe[0] == '"') {
      size_t end = exe.find('"', 1);
      // When the closing quote is the last character, end + 1 equals the size and params stays
      // empty.
      params = end + 1 < exe.size() ? exe.substr(end + 2) : std::string();
      exe = exe.substr(1, end - 1);
    }
    out.push_back(exe + "|" + params + "|" + p.directory);
  }
#endif
  return out;
}

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  // The buffer source is empty and growable. zip_source_keep holds an extra reference so the
  // source survives zip_close, which writes the finished archive into it.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& e : entries) {
    // With 0 as the free flag the entry buffers are borrowed, not copied. They only need to live
    // until zip_close below, which they do because `entries` outlives the call.
    zip_source_t* s = zip_source_buffer(za, e.second.data(), e.second.size(), 0);
    // ZIP_FL_OVERWRITE makes a later entry with the same name replace the earlier one.
    zip_file_add(za, e.first.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  }
  zip_close(za);
  std::string out;
  // The closed archive's bytes are read back by seeking to the end for the length, then reading
  // from the start.
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t n = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out.resize(static_cast<size_t>(n));
    zip_source_read(src, &out[0], static_cast<zip_uint64_t>(n));
    zip_source_close(src);
  }
  zip_source_free(src);
  return out;
}

uint32_t Crc(const std::string& b) {
  // Uses zlib crc32 with a starting value of 0, giving the plain CRC-32 of the bytes.
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

FakeRow Row(const std::string& rel, const std::string& content, const std::string& version) {
  FakeRow r;
  r.row.rel_path_file = rel;
  r.row.version = version;
  // The CRC is stored as a decimal string, the form the archive rows use.
  r.row.crc = std::to_string(Crc(content));
  // A fixed DOS date-time: the date fields (year since 1980, month, day) sit in the high 16 bits
  // and the time fields (hour, minute, seconds / 2) in the low 16.
  r.row.file_date = static_cast<int32_t>((uint32_t{(2020 - 1980) << 9 | 5 << 5 | 17} << 16) | (10 << 11 | 30 << 5 | 4));
  r.row.file_attrib = 0x20;
  r.row.file_size = static_cast<int32_t>(content.size());
  // The BLOB is a ZIP holding a single entry named after the last path component, so UnzipEntry
  // can find it by the target's file name.
  r.data = MakeZip({{base::FileNameOf(rel), content}});
  return r;
}

namespace {
// Hands out the given rows in order. SaveData writes the BLOB of the row last returned by Next, so
// it must follow a Next that returned true.
class FakeCursor : public ArchiveCursor {
 public:
  FakeCursor(Host& host, std::vector<const FakeRow*> rows) : host_(host), rows_(std::move(rows)) {}
  int64_t Count() override { return static_cast<int64_t>(rows_.size()); }
  Result<bool> Next(FileRow* row) override {
    if (pos_ >= rows_.size()) return false;
    cur_ = rows_[pos_++];
    *row = cur_->row;
    return true;
  }
  Status SaveData(const std::string& path) override { return host_.WriteFile(path, cur_->data); }

 private:
  Host& host_;
  std::vector<const FakeRow*> rows_;
  size_t pos_ = 0;
  const FakeRow* cur_ = nullptr;
};
}  // namespace

Result<std::unique_ptr<ArchiveCursor>> FakeArchives::Open(const std::string& table, const std::string& group) {
  // Every call is recorded, including ones that fail, so tests can check whether a table was
  // opened at all.
  opened.push_back(table + "[" + group + "]");
  auto it = tables.find(table);
  // The German message is what callers show; EveryEndRemovesTheTemporaryZipAndReportsOnce expects
  // it verbatim.
  if (it == tables.end()) return Status::Error(kNotFound, "Tabelle " + table + " nicht gefunden");
  std::vector<const FakeRow*> rows;
  for (const auto& r : it->second)
    if (group.empty() || r.row.komponente == group) rows.push_back(&r);
  // The cursor holds pointers into `tables`, so that table must not be changed while the cursor is
  // in use.
  return std::unique_ptr<ArchiveCursor>(new FakeCursor(host_, rows));
}

}  // namespace qv::setupwork::testing
