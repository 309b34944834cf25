// The real platform: Win32 W functions, UTF-16 at the boundary.
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "base/encoding.h"
#include "platform/platform.h"
#include "platform/win32/firewall.h"
#include "platform/win32/handles.h"
#include "platform/win32/registry_view.h"
#include "platform/win32/wide.h"

namespace qv::platform {
namespace {

using win32::U;
using win32::W;

// Empty strings become null, which the W calls take as "not given": the default folder, no
// parameters, or any class or title.
const wchar_t* OrNull(const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); }

// What CreateProcess and CreateProcessWithToken take: a writable command line, the folder, the window.
struct StartParts {
  // CreateProcessW may write into its command-line buffer, so the command is copied into a vector
  // that carries its own NUL terminator.
  StartParts(const std::string& command_line, const std::string& folder, int show_command) : directory(W(folder)) {
    std::wstring cmd = W(command_line);
    command.assign(cmd.begin(), cmd.end());
    command.push_back(L'\0');
    // cb must hold the structure's size. STARTF_USESHOWWINDOW makes the child's first ShowWindow
    // use show_command.
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESHOWWINDOW;
    info.wShowWindow = static_cast<WORD>(show_command);
  }
  std::vector<wchar_t> command;
  std::wstring directory;
  STARTUPINFOW info{};
};

// Builds a status from GetLastError. A zero error becomes ERROR_GEN_FAILURE, so a failure never
// carries code 0.
Status LastErr(const char* what) {
  DWORD e = GetLastError();
  return WindowsError(e ? e : ERROR_GEN_FAILURE, what);
}

// Registry functions return their error code instead of setting GetLastError, so the code is
// passed on directly.
Status RegErr(LONG code, const char* what) { return WindowsError(static_cast<uint32_t>(code), what); }

using win32::Handle;
using win32::RegKey;

HKEY RootHandle(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegRoot::kCurrentUser:
      return HKEY_CURRENT_USER;
    case RegRoot::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RegRoot::kUsers:
      return HKEY_USERS;
  }
  // An enum value outside the four cases falls back to HKEY_CURRENT_USER.
  return HKEY_CURRENT_USER;
}

// Strips leading and trailing backslashes, because the registry takes the subkey relative to the
// root: "\\Software\\X\\" becomes "Software\\X".
std::wstring KeyPath(const std::string& key) {
  std::string k = key;
  while (!k.empty() && k[0] == '\\') k.erase(0, 1);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return W(k);
}

// Every open ORs in kRegView, so on a 64-bit Windows every key is reached in the 32-bit view
// whatever the build.
LONG OpenKey(RegRoot root, const std::string& key, REGSAM access, RegKey& h) {
  return RegOpenKeyExW(RootHandle(root), KeyPath(key).c_str(), 0, access | win32::kRegView, h.put());
}

// Creates the key and any missing parents, or opens it when it exists, always with read and write
// access in the 32-bit view.
LONG CreateKey(RegRoot root, const std::string& key, RegKey& h) {
  return RegCreateKeyExW(RootHandle(root), KeyPath(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_READ | KEY_WRITE | win32::kRegView, nullptr, h.put(), nullptr);
}

// Converts the UTC file time to local time first, then splits it into calendar fields.
LocalTime FromFileTime(const FILETIME& ft) {
  FILETIME local;
  SYSTEMTIME st{};
  FileTimeToLocalFileTime(&ft, &local);
  FileTimeToSystemTime(&local, &st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

// String types lose trailing NULs, and their length is the byte size over two: "ab" stored with
// its NUL has size 6, so n is 3, trimmed to 2. REG_MULTI_SZ keeps its inner NULs, a DWORD becomes
// decimal text, and other types become the empty string.
std::string ValueText(DWORD type, const std::vector<BYTE>& data, DWORD size) {
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    size_t n = size / sizeof(wchar_t);
    const wchar_t* p = reinterpret_cast<const wchar_t*>(data.data());
    while (n > 0 && p[n - 1] == L'\0') --n;
    return U(p, n);
  }
  // At least four bytes must be present before the memcpy reads them.
  if (type == REG_DWORD && size >= 4) {
    DWORD v;
    std::memcpy(&v, data.data(), 4);
    return std::to_string(v);
  }
  return std::string();
}

// A sequential reader over an owned handle. pos_ tracks the offset itself instead of asking the
// system.
class Win32Reader : public FileReader {
 public:
  explicit Win32Reader(Handle h) : h_(std::move(h)) {}
  Result<size_t> Read(void* buffer, size_t size) override {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so one call reads at most 0x40000000 bytes. Callers loop until
    // Read returns 0, which means end of file.
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::ReadFile(h_.get(), buffer, want, &got, nullptr)) return LastErr("ReadFile");
    pos_ += got;
    return static_cast<size_t>(got);
  }
  Result<uint64_t> Size() override {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(h_.get(), &li)) return LastErr("GetFileSizeEx");
    return static_cast<uint64_t>(li.QuadPart);
  }
  uint64_t Position() const override { return pos_; }
  Status Seek(uint64_t position) override {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(h_.get(), li, nullptr, FILE_BEGIN)) return LastErr("SetFilePointerEx");
    // pos_ changes only after the system accepted the absolute position.
    pos_ = position;
    return Status::Ok();
  }

 private:
  Handle h_;
  uint64_t pos_ = 0;
};

// Owns only the process handle. StartProcess closes the thread handle at once.
class Win32Process : public Process {
 public:
  Win32Process(Handle h, DWORD id) : h_(std::move(h)), id_(id) {}
  uint32_t Id() const override { return id_; }
  Result<uint32_t> Wait() override {
    // INFINITE waits until the process ends, so only WAIT_FAILED is an error.
    if (WaitForSingleObject(h_.get(), INFINITE) == WAIT_FAILED) return LastErr("WaitForSingleObject");
    DWORD code = 0;
    if (!GetExitCodeProcess(h_.get(), &code)) return LastErr("GetExitCodeProcess");
    return static_cast<uint32_t>(code);
  }
  // Returns false on timeout or a failed wait. exit_code may be null and is written only once the
  // process has ended.
  bool WaitFor(uint32_t ms, uint32_t* exit_code) override {
    if (WaitForSingleObject(h_.get(), ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(h_.get(), &code);
    if (exit_code) *exit_code = code;
    return true;
  }

 private:
  Handle h_;
  DWORD id_;
};

// Builds the binary form of one entry.
std::string AceBytes(const Ace& a) {
  // A preset raw form is used as it is, such as an entry that GetFileDacl kept unsplit.
  if (!a.raw.empty()) return a.raw;
  // The type byte, flags byte and 16-bit total size plus the 32-bit mask make 8 bytes before the
  // SID: a 12-byte SID gives a 20-byte entry.
  std::string b(8 + a.sid.size(), '\0');
  uint16_t size = static_cast<uint16_t>(b.size());
  b[0] = static_cast<char>(a.type);
  b[1] = static_cast<char>(a.flags);
  std::memcpy(&b[2], &size, 2);
  std::memcpy(&b[4], &a.mask, 4);
  std::memcpy(&b[8], a.sid.data(), a.sid.size());
  return b;
}

// Implements Platform with the W functions. UTF-8 strings are converted with W and U at each call,
// registry keys go through the 32-bit view, and failures become WindowsError statuses that carry
// the system code.
class Win32Platform : public Platform {
 public:
  // ---- registry ----
  bool RegKeyExists(RegRoot root, const std::string& key) override {
    RegKey h;
    // A key counts as existing only if it can be opened for reading, so a key without read access
    // counts as missing.
    return OpenKey(root, key, KEY_READ, h) == ERROR_SUCCESS;
  }
  Status RegEnsureKey(RegRoot root, const std::string& key) override {
    RegKey h;
    // Creates missing keys along the path. The handle closes as soon as h goes out of scope.
    LONG r = CreateKey(root, key, h);
    return r == ERROR_SUCCESS ? Status::Ok() : RegErr(r, "RegCreateKeyEx");
  }
  Result<std::string> RegReadString(RegRoot root, const std::string& key, const std::string& name) override {
    DWORD type = 0;
    std::vector<BYTE> data;
    DWORD size = 0;
    Status s = Query(root, key, name, &type, &data, &size);
    if (!s.ok()) return s;
    // REG_MULTI_SZ is refused here even though ValueText could render it.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return WindowsError(kErrInvalidData, "RegQueryValueEx: not a string");
    // REG_EXPAND_SZ comes back unexpanded.
    return ValueText(type, data, size);
  }
  Result<uint32_t> RegReadDword(RegRoot root, const std::string& key, const std::string& name) override {
    DWORD type = 0;
    std::vector<BYTE> data;
    DWORD size = 0;
    Status s = Query(root, key, name, &type, &data, &size);
    if (!s.ok()) return s;
    // A DWORD must be exactly four bytes, so a string value read here fails with
    // ERROR_INVALID_DATA.
    if (type != REG_DWORD || size != 4) return WindowsError(kErrInvalidData, "RegQueryValueEx: not a DWORD");
    DWORD v;
    std::memcpy(&v, data.data(), 4);
    return static_cast<uint32_t>(v);
  }
  Status RegWriteString(RegRoot root, const std::string& key, const std::string& name,
                        const std::string& value) override {
    RegKey h;
    // Writing creates the key path if it is missing.
    LONG r = CreateKey(root, key, h);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegCreateKeyEx");
    std::wstring v = W(value);
    r = RegSetValueExW(h.get(), W(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    return r == ERROR_SUCCESS ? Status::Ok() : RegErr(r, "RegSetValueEx");
  }
  Status RegWriteDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value) override {
    RegKey h;
    LONG r = CreateKey(root, key, h);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegCreateKeyEx");
    DWORD v = value;
    r = RegSetValueExW(h.get(), W(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    return r == ERROR_SUCCESS ? Status::Ok() : RegErr(r, "RegSetValueEx");
  }
  Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) override {
    RegKey h;
    // KEY_WRITE is needed for RegDeleteValue. A missing key or value fails with the registry's
    // code.
    LONG r = OpenKey(root, key, KEY_READ | KEY_WRITE, h);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegOpenKeyEx");
    r = RegDeleteValueW(h.get(), W(name).c_str());
    return r == ERROR_SUCCESS ? Status::Ok() : RegErr(r, "RegDeleteValue");
  }
  Status RegRemoveKey(RegRoot root, const std::string& key) override {
    std::wstring path = KeyPath(key);
    // A path that is empty after the backslashes are stripped would mean the root itself, which is
    // refused.
    if (path.empty()) return WindowsError(kErrInvalidParameter, "SHDeleteKey: root key");
    // Deletes the whole subtree, values included, inside the 32-bit view.
    LONG r = win32::DeleteTreeInView(RootHandle(root), path);
    return r == ERROR_SUCCESS ? Status::Ok() : RegErr(r, "SHDeleteKey");
  }
  Result<std::vector<RegValue>> RegEnumValues(RegRoot root, const std::string& key) override {
    RegKey h;
    LONG r = OpenKey(root, key, KEY_READ, h);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegOpenKeyEx");
    DWORD count = 0, max_name = 0, max_data = 0;
    r = RegQueryInfoKeyW(h.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &max_name, &max_data,
                         nullptr, nullptr);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegQueryInfoKey");
    std::vector<RegValue> out;
    for (DWORD i = 0; i < count; ++i) {
      // The buffers are sized from the maxima queried once, with a few spare units because
      // max_name excludes the terminator.
      std::vector<wchar_t> name(max_name + 2);
      std::vector<BYTE> data(max_data + 4);
      DWORD nlen = static_cast<DWORD>(name.size()), dlen = static_cast<DWORD>(data.size()), type = 0;
      // On return nlen holds characters without the terminator and dlen holds bytes.
      r = RegEnumValueW(h.get(), i, name.data(), &nlen, nullptr, &type, data.data(), &dlen);
      // ERROR_NO_MORE_ITEMS ends the loop early if values were removed after the count was taken.
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS) return RegErr(r, "RegEnumValue");
      RegValue v;
      v.name = U(name.data(), nlen);
      // The five known types keep their REG_ number as the enum value, and any other type maps to
      // kOther.
      v.type =
          (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_BINARY || type == REG_DWORD || type == REG_MULTI_SZ)
              ? static_cast<RegValue::Type>(type)
              : RegValue::kOther;
      v.text = ValueText(type, data, dlen);
      // For a DWORD both the text and the number are filled in.
      if (type == REG_DWORD && dlen >= 4) std::memcpy(&v.dword, data.data(), 4);
      out.push_back(std::move(v));
    }
    return out;
  }
  Result<std::vector<std::string>> RegEnumSubkeys(RegRoot root, const std::string& key) override {
    RegKey h;
    LONG r = OpenKey(root, key, KEY_READ, h);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegOpenKeyEx");
    std::vector<std::string> out;
    // Runs until ERROR_NO_MORE_ITEMS. Registry key names are at most 255 characters, so 256 holds
    // any name with its terminator.
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD len = 256;
      r = RegEnumKeyExW(h.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS) return RegErr(r, "RegEnumKeyEx");
      out.push_back(U(name, len));
    }
    return out;
  }

  // ---- files ----
  bool FileExists(const std::string& path) override {
    DWORD a = GetFileAttributesW(W(path).c_str());
    // Any path whose attributes can be read and that is not a folder counts as a file.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }
  bool DirectoryExists(const std::string& path) override {
    DWORD a = GetFileAttributesW(W(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }
  Result<uint32_t> GetAttributes(const std::string& path) override {
    DWORD a = GetFileAttributesW(W(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastErr("GetFileAttributes");
    return static_cast<uint32_t>(a);
  }
  Status SetAttributes(const std::string& path, uint32_t attributes) override {
    // An attribute value of 0 is sent as FILE_ATTRIBUTE_NORMAL.
    return SetFileAttributesW(W(path).c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL)
               ? Status::Ok()
               : LastErr("SetFileAttributes");
  }
  Status RemoveFile(const std::string& path) override {
    return ::DeleteFileW(W(path).c_str()) ? Status::Ok() : LastErr("DeleteFile");
  }
  Status RemoveFolder(const std::string& path) override {
    // RemoveDirectory removes only an empty folder.
    return ::RemoveDirectoryW(W(path).c_str()) ? Status::Ok() : LastErr("RemoveDirectory");
  }
  Status MakeFolder(const std::string& path) override {
    return ::CreateDirectoryW(W(path).c_str(), nullptr) ? Status::Ok() : LastErr("CreateDirectory");
  }
  // Slashes become backslashes and trailing backslashes are cut down to no fewer than three
  // characters, keeping "C:\\". Each missing element is then created in turn: for "C:\\a\\b" the
  // scan starts at index 3 and creates "C:\\a", then "C:\\a\\b".
  Status MakeFolders(const std::string& path) override {
    std::string p = path;
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    while (p.size() > 3 && p.back() == '\\') p.pop_back();
    if (DirectoryExists(p)) return Status::Ok();
    // Skip the drive ("C:\") or the server and share of a UNC path.
    size_t start = 0;
    // For "\\\\srv\\share\\x" start becomes 11, the backslash after the share, because server and
    // share cannot be created.
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
      start = p.find('\\', 2);
      start = start == std::string::npos ? p.size() : p.find('\\', start + 1);
      if (start == std::string::npos) start = p.size();
    } else if (p.size() >= 3 && p[1] == ':') {
      start = 3;
    }
    // Letting i reach p.size() treats the end as one more separator, so the full path is created
    // too.
    for (size_t i = start; i <= p.size(); ++i) {
      if (i == p.size() || p[i] == '\\') {
        std::string part = p.substr(0, i);
        if (part.empty() || DirectoryExists(part)) continue;
        // ERROR_ALREADY_EXISTS is tolerated, for instance when another process created the element
        // meanwhile.
        if (!::CreateDirectoryW(W(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
          return LastErr("CreateDirectory");
        }
      }
    }
    // The final check also catches an element that exists as a file, which is reported as path not
    // found.
    return DirectoryExists(p) ? Status::Ok() : WindowsError(kErrPathNotFound, "CreateDirectory");
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    // MoveFileW fails when the target exists. ReplaceFile is the overwriting form.
    return ::MoveFileW(W(from).c_str(), W(to).c_str()) ? Status::Ok() : LastErr("MoveFile");
  }
  Status CopyFileTo(const std::string& from, const std::string& to, bool overwrite) override {
    // CopyFileW's third argument means "fail if it exists", the inverse of overwrite.
    return ::CopyFileW(W(from).c_str(), W(to).c_str(), overwrite ? FALSE : TRUE) ? Status::Ok() : LastErr("CopyFile");
  }
  Status ReplaceFile(const std::string& from, const std::string& to) override {
    // Replaces an existing target, and the write-through flag makes the call return only after the
    // move is on disk.
    return ::MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? Status::Ok()
               : LastErr("MoveFileEx");
  }
  Result<std::vector<FindEntry>> FindFiles(const std::string& pattern) override {
    WIN32_FIND_DATAW fd;
    win32::FindHandle h(FindFirstFileW(W(pattern).c_str(), &fd));
    std::vector<FindEntry> out;
    if (!h) {
      DWORD e = GetLastError();
      // A pattern that matches nothing yields an empty list, not an error.
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES) return out;
      return WindowsError(e, "FindFirstFile");
    }
    do {
      // A folder's "." and ".." entries are skipped.
      if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
      FindEntry e;
      e.name = U(fd.cFileName, std::wcslen(fd.cFileName));
      e.attributes = fd.dwFileAttributes;
      // The 64-bit size is assembled from its two 32-bit halves.
      e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      e.modified = FromFileTime(fd.ftLastWriteTime);
      out.push_back(std::move(e));
    } while (FindNextFileW(h.get(), &fd));
    return out;
  }
  Result<std::unique_ptr<FileReader>> OpenRead(const std::string& path) override {
    // All share modes are granted, so a file held open by a writer or deleter can still be read.
    Handle h(CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h) return LastErr("CreateFile");
    return std::unique_ptr<FileReader>(new Win32Reader(std::move(h)));
  }
  Result<std::string> ReadWholeFile(const std::string& path) override {
    Result<std::unique_ptr<FileReader>> f = OpenRead(path);
    if (!f.ok()) return f.status();
    std::string data;
    // Reads in 64 KiB pieces until Read reports 0 bytes.
    char buf[65536];
    while (true) {
      Result<size_t> n = (*f)->Read(buf, sizeof buf);
      if (!n.ok()) return n.status();
      if (*n == 0) break;
      data.append(buf, *n);
    }
    return data;
  }
  Status WriteWholeFile(const std::string& path, const std::string& bytes) override {
    // CREATE_ALWAYS creates the file or truncates it. Nobody else may open it while it is written.
    Handle h(CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return LastErr("CreateFile");
    return WriteAll(h.get(), bytes);
  }
  Status AppendToFile(const std::string& path, const std::string& bytes) override {
    // OPEN_EXISTING makes appending to a missing file fail with file-not-found instead of creating
    // it. FILE_APPEND_DATA puts each write at the end.
    Handle h(CreateFileW(W(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return LastErr("CreateFile");
    return WriteAll(h.get(), bytes);
  }
  Result<LocalTime> GetModifiedTime(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &d)) return LastErr("GetFileAttributesEx");
    return FromFileTime(d.ftLastWriteTime);
  }
  Status SetModifiedTime(const std::string& path, const LocalTime& t) override {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    st.wMilliseconds = static_cast<WORD>(t.millisecond);
    FILETIME local, utc;
    // The given time is local. It becomes a file time and then UTC, which is what SetFileTime
    // stores.
    if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) {
      return LastErr("SystemTimeToFileTime");
    }
    // FILE_FLAG_BACKUP_SEMANTICS lets the handle open a folder as well as a file, and only
    // attribute-write access is asked for.
    Handle h(CreateFileW(W(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return LastErr("CreateFile");
    // Only the last-write time changes. Creation and access times are passed as null and kept.
    return SetFileTime(h.get(), nullptr, nullptr, &utc) ? Status::Ok() : LastErr("SetFileTime");
  }
  Result<std::string> GetLongName(const std::string& path) override {
    std::wstring p = W(path);
    // The first call returns the buffer size needed, terminator included. The second returns the
    // length written, without it.
    DWORD n = GetLongPathNameW(p.c_str(), nullptr, 0);
    if (n == 0) return LastErr("GetLongPathName");
    std::vector<wchar_t> buf(n + 1);
    n = GetLongPathNameW(p.c_str(), buf.data(), n + 1);
    if (n == 0) return LastErr("GetLongPathName");
    // Only the last element of the long path is returned.
    return NameOf(U(buf.data(), n));
  }
  Result<base::FixedFileVersion> GetFileVersion(const std::string& path) override {
    std::wstring p = W(path);
    base::FixedFileVersion v;
    DWORD dummy = 0;
    DWORD size = GetFileVersionInfoSizeW(p.c_str(), &dummy);
    // A size of 0 means there is no version resource or no file. Only a missing file is an error,
    // otherwise v comes back with present false.
    if (size == 0) {
      if (GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES) return LastErr("GetFileVersionInfoSize");
      return v;
    }
    std::vector<BYTE> data(size);
    // A resource that cannot be read is not an error either, and present stays false.
    if (!GetFileVersionInfoW(p.c_str(), 0, size, data.data())) return v;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // The root block "\\" is the fixed version information and must be at least as large as the
    // structure.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info || len < sizeof *info) {
      return v;
    }
    v.file_version_ms = info->dwFileVersionMS;
    v.file_version_ls = info->dwFileVersionLS;
    v.product_version_ms = info->dwProductVersionMS;
    v.product_version_ls = info->dwProductVersionLS;
    v.present = true;
    return v;
  }
  Result<std::string> TempPath() override {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // n excludes the terminator. When the buffer is too small, n is the size needed, which exceeds
    // MAX_PATH + 1 and is treated as an error here.
    if (n == 0 || n > MAX_PATH + 1) return LastErr("GetTempPath");
    return U(buf, n);
  }
  Result<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) override {
    wchar_t buf[MAX_PATH];
    // With unique number 0 the system picks a free name and creates the empty file. Only the
    // prefix's first three characters are used.
    if (!GetTempFileNameW(W(folder).c_str(), W(prefix).c_str(), 0, buf)) return LastErr("GetTempFileName");
    return U(buf, std::wcslen(buf));
  }

  // ---- profile files ----
  Result<std::string> ProfileRead(const std::string& file, const std::string& section,
                                  const std::string& key) override {
    // The sentinel default lets a missing key be told apart from a key that is present but empty.
    static const wchar_t kMissing[] = L"\x01\x02\x03missing";
    std::wstring f = W(file), s = W(section), k = W(key);
    std::vector<wchar_t> buf(2048);
    while (true) {
      DWORD n = GetPrivateProfileStringW(s.c_str(), k.c_str(), kMissing, buf.data(), static_cast<DWORD>(buf.size()),
                                         f.c_str());
      // A count of size - 1 or more may mean the value was cut off, so the buffer grows fourfold
      // (2048, 8192, 32768, ...) for as long as it is under 1 Mi characters.
      if (n + 1 >= buf.size() && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 4);
        continue;
      }
      std::wstring v(buf.data(), n);
      // The sentinel coming back means the key is absent, reported as file-not-found.
      if (v == kMissing) return WindowsError(kErrFileNotFound, "GetPrivateProfileString");
      return U(v);
    }
  }
  Status ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) override {
    // WritePrivateProfileString creates the file and the section when they are missing.
    return WritePrivateProfileStringW(W(section).c_str(), W(key).c_str(), W(value).c_str(), W(file).c_str())
               ? Status::Ok()
               : LastErr("WritePrivateProfileString");
  }
  Status ProfileDeleteKey(const std::string& file, const std::string& section, const std::string& key) override {
    // A null value deletes the key.
    return WritePrivateProfileStringW(W(section).c_str(), W(key).c_str(), nullptr, W(file).c_str())
               ? Status::Ok()
               : LastErr("WritePrivateProfileString");
  }
  Status ProfileEraseSection(const std::string& file, const std::string& section) override {
    // A null key removes the whole section.
    return WritePrivateProfileStringW(W(section).c_str(), nullptr, nullptr, W(file).c_str())
               ? Status::Ok()
               : LastErr("WritePrivateProfileString");
  }
  Result<std::vector<std::string>> ProfileSections(const std::string& file) override {
    // Section names arrive as NUL-terminated names followed by one more NUL.
    return MultiString([&](wchar_t* b, DWORD n) { return GetPrivateProfileSectionNamesW(b, n, W(file).c_str()); });
  }
  Result<std::vector<std::string>> ProfileKeys(const std::string& file, const std::string& section) override {
    return MultiString([&](wchar_t* b, DWORD n) {
      // A null key asks for every key name of the section, in the same double-NUL form.
      return GetPrivateProfileStringW(W(section).c_str(), nullptr, L"", b, n, W(file).c_str());
    });
  }

  // ---- system ----
  Result<std::string> SystemDirectory() override {
    // SystemFolder32 yields the 32-bit folder, which is the WOW64 folder in a 64-bit process.
    std::wstring dir = win32::SystemFolder32();
    if (dir.empty()) return LastErr("GetSystemDirectory");
    return U(dir);
  }
  Result<std::string> WindowsDirectory() override {
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
    // An n above MAX_PATH is the size needed for a buffer that was too small.
    if (n == 0 || n > MAX_PATH) return LastErr("GetWindowsDirectory");
    return U(buf, n);
  }
  std::string ModulePath() override {
    std::vector<wchar_t> buf(MAX_PATH);
    while (true) {
      // GetModuleFileNameW truncates and returns the buffer size when the path does not fit, so
      // the buffer doubles until n is smaller.
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n < buf.size()) return U(buf.data(), n);
      buf.resize(buf.size() * 2);
    }
  }
  std::string CommandLine() override {
    const wchar_t* c = GetCommandLineW();
    return U(c, std::wcslen(c));
  }
  OsVersion GetOsVersion() override {
    OsVersion v;
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion is looked up at run time. When it is missing or fails, v keeps its default
    // values.
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    // RtlGetVersion returns 0, STATUS_SUCCESS, on success.
    if (fn && fn(&info) == 0) {
      v.major = info.dwMajorVersion;
      v.minor = info.dwMinorVersion;
      v.build = info.dwBuildNumber;
      v.nt = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    }
    return v;
  }

  // ---- time ----
  uint32_t TickCount() override { return GetTickCount(); }
  LocalTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
  }
  std::string ShortDate(const LocalTime& t) override {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    wchar_t buf[80];
    // n counts the terminator, so 1 or less means no text, and then the base class's format is
    // used.
    int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, 80);
    if (n <= 1) return Platform::ShortDate(t);
    return U(buf, static_cast<size_t>(n - 1));
  }
  void WaitPumping(uint32_t ms) override {
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    // The wait is counted in performance-counter ticks: 250 ms at 10,000,000 ticks per second is
    // 2,500,000 ticks.
    const long double need = static_cast<long double>(ms) * freq.QuadPart / 1000.0L;
    while (true) {
      QueryPerformanceCounter(&now);
      long double elapsed = static_cast<long double>(now.QuadPart - start.QuadPart);
      if (elapsed >= need) break;
      // The ticks left are turned back into milliseconds, plus one, so rounding down never gives a
      // zero timeout.
      DWORD left = static_cast<DWORD>((need - elapsed) * 1000.0L / freq.QuadPart) + 1;
      // Sleeps until the time left has passed or input arrives. MWMO_INPUTAVAILABLE also wakes it
      // for input already waiting in the queue.
      MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      // WM_QUIT ends the wait early, and Pump has already posted it again.
      if (!Pump()) break;
    }
  }
  void PumpMessages() override { Pump(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
  void DebugOutput(const std::string& text) override { OutputDebugStringW(W(text).c_str()); }
  uint32_t LastError() override { return GetLastError(); }
  std::string ErrorText(uint32_t code) override {
    win32::LocalMemory<wchar_t*> buf;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(buf.put()), 0, nullptr);
    // n counts characters without the terminator. With no system text the result is "Fehler"
    // followed by the number. Trailing CR, LF and spaces are then trimmed.
    std::string text = n && buf ? U(buf.get(), n) : "Fehler " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // ---- processes ----
  Result<std::unique_ptr<Process>> StartProcess(const std::string& command_line, const std::string& directory,
                                                int show_command) override {
    StartParts start(command_line, directory, show_command);
    PROCESS_INFORMATION pi{};
    // The application name is null, so the first token of the command line names the program, and
    // a path with spaces must be quoted. No handles are inherited.
    if (!CreateProcessW(nullptr, start.command.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        OrNull(start.directory), &start.info, &pi)) {
      return LastErr("CreateProcess");
    }
    // The thread handle is not needed. Handing it to an owner closes it when this scope ends.
    Handle thread(pi.hThread);
    return std::unique_ptr<Process>(new Win32Process(Handle(pi.hProcess), pi.dwProcessId));
  }
  int ShellOpen(const std::string& verb, const std::string& file, const std::string& parameters,
                const std::string& directory, int show_command) override {
    std::wstring v = W(verb), f = W(file), p = W(parameters), d = W(directory);
    HINSTANCE r = ShellExecuteW(nullptr, OrNull(v), f.c_str(), OrNull(p), OrNull(d), show_command);
    // ShellExecute's HINSTANCE is only a result code: above 32 means success, and 32 or less is an
    // error code such as 2 for a missing file.
    return static_cast<int>(reinterpret_cast<INT_PTR>(r));
  }

  Result<bool> ProcessElevated() override {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return LastErr("OpenProcessToken");
    TOKEN_ELEVATION e{};
    DWORD size = 0;
    // TokenElevation needs Vista or later. On older systems the call fails and its error is
    // returned.
    if (!GetTokenInformation(token.get(), TokenElevation, &e, sizeof e, &size)) return LastErr("GetTokenInformation");
    return e.TokenIsElevated != 0;
  }
  // Starts the program with the token of the desktop shell's process, so it runs as the logged-on
  // user in that user's session.
  Status StartWithShellToken(const std::string& command_line, const std::string& directory, int show_command) override {
    HWND shell = GetShellWindow();
    DWORD pid = 0;
    // Without a shell window there is no token to borrow.
    if (!shell || !GetWindowThreadProcessId(shell, &pid) || !pid)
      return WindowsError(kErrNotSupported, "GetShellWindow: no desktop shell");
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return LastErr("OpenProcess");
    Handle token, primary;
    if (!OpenProcessToken(process.get(), TOKEN_DUPLICATE, token.put())) return LastErr("OpenProcessToken");
    // The shell's token is duplicated as a primary token with these rights, because
    // CreateProcessWithToken needs a primary token.
    if (!DuplicateTokenEx(
            token.get(),
            TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
            nullptr, SecurityImpersonation, TokenPrimary, primary.put())) {
      return LastErr("DuplicateTokenEx");
    }
    StartParts start(command_line, directory, show_command);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessWithTokenW(primary.get(), 0, nullptr, start.command.data(), 0, nullptr, OrNull(start.directory),
                                 &start.info, &pi)) {
      return LastErr("CreateProcessWithToken");
    }
    // Both handles close when the function returns, and the caller gets only the status.
    Handle started_thread(pi.hThread), started_process(pi.hProcess);
    return Status::Ok();
  }

  // ---- windows ----
  uintptr_t FindTopWindow(const std::string& class_name, const std::string& title) override {
    std::wstring c = W(class_name), t = W(title);
    // An empty class or title matches any window.
    return reinterpret_cast<uintptr_t>(FindWindowW(OrNull(c), OrNull(t)));
  }
  intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    return SendMessageW(reinterpret_cast<HWND>(window), message, wparam, lparam);
  }
  bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    return PostMessageW(reinterpret_cast<HWND>(window), message, wparam, lparam) != 0;
  }
  bool BringToForeground(uintptr_t window) override {
    HWND h = reinterpret_cast<HWND>(window);
    // A minimised window is restored before it is brought forward.
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    return SetForegroundWindow(h) != 0;
  }
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
    // The calling thread's active window, if any, owns the box.
    return MessageBoxW(GetActiveWindow(), W(text).c_str(), W(caption).c_str(), flags);
  }

  // ---- security ----
  Result<bool> IsAdminMember() override {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return LastErr("OpenProcessToken");
    DWORD size = 0;
    // The first call only learns the size needed, so its failure is expected. A size of 0 means it
    // failed for another reason.
    GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
    if (size == 0) return LastErr("GetTokenInformation");
    std::vector<BYTE> buf(size);
    if (!GetTokenInformation(token.get(), TokenGroups, buf.data(), size, &size)) {
      return LastErr("GetTokenInformation");
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    win32::AllocatedSid admins;
    // Builds the BUILTIN Administrators SID from two subauthorities to compare against each group.
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  admins.put())) {
      return LastErr("AllocateAndInitializeSid");
    }
    const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(buf.data());
    bool found = false;
    // Group attributes are not looked at, so a group that is present but disabled or deny-only
    // still counts as membership.
    for (DWORD i = 0; i < groups->GroupCount && !found; ++i) found = EqualSid(groups->Groups[i].Sid, admins.get());
    return found;
  }
  Status LogonAndImpersonate(const std::string& user, const std::string& password) override {
    std::wstring u = W(user);
    // Every copy of the password is overwritten before its memory is released.
    std::u16string p16 = base::Utf8ToUtf16(password);
    std::wstring p(p16.begin(), p16.end());
    if (!p16.empty()) SecureZeroMemory(&p16[0], p16.size() * sizeof(char16_t));
    Handle token;
    BOOL ok =
        LogonUserW(u.c_str(), nullptr, p.c_str(), LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_WINNT50, token.put());
    // The error is taken right after LogonUserW, before other calls can change it.
    DWORD err = GetLastError();
    if (!p.empty()) SecureZeroMemory(&p[0], p.size() * sizeof(wchar_t));
    if (!ok) return WindowsError(err, "LogonUser");
    // The impersonation applies to the calling thread until RevertImpersonation.
    if (!ImpersonateLoggedOnUser(token.get())) return LastErr("ImpersonateLoggedOnUser");
    return Status::Ok();
  }
  Status RevertImpersonation() override { return ::RevertToSelf() ? Status::Ok() : LastErr("RevertToSelf"); }
  Result<Sid> LookupAccount(const std::string& account) override {
    std::wstring a = W(account);
    DWORD sid_size = 0, dom_size = 0;
    SID_NAME_USE use;
    // The first call, without buffers, fails with ERROR_INSUFFICIENT_BUFFER and fills in both
    // sizes. Any other error ends the lookup.
    if (!LookupAccountNameW(nullptr, a.c_str(), nullptr, &sid_size, nullptr, &dom_size, &use) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      return LastErr("LookupAccountName Error=");
    }
    std::string sid(sid_size, '\0');
    std::vector<wchar_t> dom(dom_size + 1);
    if (!LookupAccountNameW(nullptr, a.c_str(), &sid[0], &sid_size, dom.data(), &dom_size, &use)) {
      return LastErr("LookupAccountName Error=");
    }
    // The buffer is cut down to the SID's real length.
    sid.resize(GetLengthSid(&sid[0]));
    return sid;
  }
  Result<Sid> EveryoneSid() override {
    // SECURITY_MAX_SID_SIZE bytes hold any SID, and size comes back as the real length.
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::string sid(size, '\0');
    if (!CreateWellKnownSid(WinWorldSid, nullptr, &sid[0], &size)) return LastErr("CreateWellKnownSid");
    sid.resize(size);
    return sid;
  }
  Result<Dacl> GetFileDacl(const std::string& path) override {
    std::wstring p = W(path);
    DWORD need = 0;
    // A size query first. need stays 0 when the call failed for another reason.
    GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    if (need == 0) return LastErr("GetFileSecurity Error=");
    std::vector<BYTE> sd(need);
    if (!GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need)) {
      return LastErr("GetFileSecurity Error=");
    }
    Dacl d;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted)) {
      return LastErr("GetSecurityDescriptorDacl Error=");
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd.data(), &control, &revision)) {
      // Only the three inheritance control bits are kept, the same bits that BuildDescriptor sets.
      d.control = control & (kSeDaclAutoInheritReq | kSeDaclAutoInherited | kSeDaclProtected);
    }
    // A missing DACL and a null DACL both count as not present, and the entry list stays empty.
    d.present = present && acl;
    if (!d.present) return d;
    ACL_SIZE_INFORMATION info{};
    if (!GetAclInformation(acl, &info, sizeof info, AclSizeInformation)) return LastErr("GetAclInformation ");
    for (DWORD i = 0; i < info.AceCount; ++i) {
      void* raw = nullptr;
      if (!GetAce(acl, i, &raw)) return LastErr("GetAce ");
      const ACE_HEADER* h = static_cast<const ACE_HEADER*>(raw);
      Ace a;
      a.type = h->AceType;
      a.flags = h->AceFlags;
      // Types 0 to 3 share the layout of header, mask and SID. Other types, and entries too short
      // for a SID, are kept as raw bytes that AceBytes writes back unchanged.
      if (h->AceType <= 3 && h->AceSize >= 8 + 8) {
        std::memcpy(&a.mask, static_cast<const BYTE*>(raw) + 4, 4);
        a.sid.assign(static_cast<const char*>(raw) + 8, h->AceSize - 8);
        // An entry may have padding after the SID, so the copy is cut down to GetLengthSid.
        a.sid.resize(GetLengthSid(static_cast<BYTE*>(raw) + 8));
      } else {
        a.raw.assign(static_cast<const char*>(raw), h->AceSize);
      }
      d.aces.push_back(std::move(a));
    }
    return d;
  }
  Status SetFileDacl(const std::string& path, const Dacl& dacl) override {
    // sd points into acl_buf, so both must live until SetFileSecurityW returns.
    SECURITY_DESCRIPTOR sd;
    std::vector<BYTE> acl_buf;
    Status s = BuildDescriptor(dacl, &sd, &acl_buf);
    if (!s.ok()) return s;
    if (!SetFileSecurityW(W(path).c_str(), DACL_SECURITY_INFORMATION, &sd)) return LastErr("SetFileSecurity ");
    return Status::Ok();
  }

  // ---- what the installation work needs besides ----
  Status WriteWholeFileDurable(const std::string& path, const std::string& bytes) override {
    Handle h(CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return LastErr("CreateFile");
    Status s = WriteAll(h.get(), bytes);
    if (!s.ok()) return s;
    // FlushFileBuffers returns only once the data has reached the disk, so success means the
    // content is durable.
    return FlushFileBuffers(h.get()) ? Status::Ok() : LastErr("FlushFileBuffers");
  }
  Status AppendDurable(const std::string& path, const std::string& bytes) override {
    // OPEN_ALWAYS creates a missing file, unlike AppendToFile. Others may read but not write while
    // it is open.
    Handle h(CreateFileW(W(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return LastErr("CreateFile");
    Status s = WriteAll(h.get(), bytes);
    if (!s.ok()) return s;
    return FlushFileBuffers(h.get()) ? Status::Ok() : LastErr("FlushFileBuffers");
  }
  Result<RawRegValue> RegReadRaw(RegRoot root, const std::string& key, const std::string& name) override {
    DWORD type = 0;
    std::vector<BYTE> data;
    DWORD size = 0;
    Status s = Query(root, key, name, &type, &data, &size);
    if (!s.ok()) return s;
    RawRegValue v;
    v.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // String types come back as UTF-8 with trailing NULs trimmed. Every other type comes back as
      // its raw bytes, with the size taken from the query.
      v.data = ValueText(type, data, size);
    } else {
      v.data.assign(reinterpret_cast<const char*>(data.data()), size);
    }
    return v;
  }
  Status RegWriteRaw(RegRoot root, const std::string& key, const std::string& name, const RawRegValue& value) override {
    RegKey h;
    LONG r = CreateKey(root, key, h);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegCreateKeyEx");
    // String types are converted to UTF-16 and stored with their NUL. Other types are written as
    // the bytes given.
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
      std::wstring w = W(value.data);
      r = RegSetValueExW(h.get(), W(name).c_str(), 0, value.type, reinterpret_cast<const BYTE*>(w.c_str()),
                         static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    } else {
      r = RegSetValueExW(h.get(), W(name).c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                         static_cast<DWORD>(value.data.size()));
    }
    if (r != ERROR_SUCCESS) return RegErr(r, "RegSetValueEx");
    // RegFlushKey writes the key to disk before returning. Its result is not checked.
    RegFlushKey(h.get());
    return Status::Ok();
  }
  Result<std::string> CommonAppDataFolder() override {
    wchar_t buf[MAX_PATH + 1];
    // CSIDL_FLAG_CREATE creates the folder when it is missing.
    HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buf);
    if (FAILED(hr)) return WindowsError(static_cast<uint32_t>(HRESULT_CODE(hr)), "SHGetFolderPath");
    std::string dir = U(buf, std::wcslen(buf));
    // The result always ends with a backslash.
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir;
  }
  Status MakeSecuredFolder(const std::string& path, const Sid& owner, const Dacl& dacl) override {
    SECURITY_DESCRIPTOR sd;
    std::vector<BYTE> acl_buf;
    Status s = BuildDescriptor(dacl, &sd, &acl_buf);
    if (!s.ok()) return s;
    // A non-const copy is made because PSID is a non-const pointer.
    std::string owner_copy = owner;
    PSID owner_sid = owner_copy.empty() ? nullptr : static_cast<PSID>(&owner_copy[0]);
    if (owner_sid && !SetSecurityDescriptorOwner(&sd, owner_sid, FALSE)) return LastErr("SetSecurityDescriptorOwner");
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    std::wstring w = W(path);
    while (w.size() > 3 && w.back() == L'\\') w.pop_back();
    // Trailing backslashes are cut, keeping "C:\\". An existing folder is accepted and still gets
    // the descriptor below, because SECURITY_ATTRIBUTES apply only when the folder is created.
    if (!CreateDirectoryW(w.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS) return LastErr("CreateDirectory");
    PACL acl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    // Fetches back the list built in acl_buf, or null when the dacl is absent.
    GetSecurityDescriptorDacl(&sd, &present, &acl, &defaulted);
    // PROTECTED_DACL_SECURITY_INFORMATION stops entries from being inherited from the parent
    // folder.
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (owner_sid ? OWNER_SECURITY_INFORMATION : 0) |
                                ((dacl.control & kSeDaclProtected) ? PROTECTED_DACL_SECURITY_INFORMATION : 0);
    DWORD e = SetNamedSecurityInfoW(&w[0], SE_FILE_OBJECT, what, owner_sid, nullptr, acl, nullptr);
    return e == ERROR_SUCCESS ? Status::Ok() : WindowsError(e, "SetNamedSecurityInfo");
  }
  Result<uint64_t> FreeDiskSpace(const std::string& folder) override {
    ULARGE_INTEGER free_bytes;
    // Reports the free bytes available to the caller, which quotas can make smaller than the
    // disk's total free space.
    if (!GetDiskFreeSpaceExW(W(folder).c_str(), &free_bytes, nullptr, nullptr)) return LastErr("GetDiskFreeSpaceEx");
    return static_cast<uint64_t>(free_bytes.QuadPart);
  }
  // The high bit of GetKeyState means the key is down, as of the last message this thread read.
  bool IsKeyDown(int virtual_key) override { return (GetKeyState(virtual_key) & 0x8000) != 0; }
  Result<std::string> EnvironmentVariable(const std::string& name) override {
    std::wstring n = W(name);
    // Without a buffer the result is the size needed including the terminator, so 0 means the
    // variable is not set.
    DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (size == 0) return WindowsError(kErrFileNotFound, "GetEnvironmentVariable " + name);
    std::vector<wchar_t> buf(size + 1);
    DWORD got = GetEnvironmentVariableW(n.c_str(), buf.data(), size + 1);
    // got excludes the terminator. A value above size means the variable grew between the two
    // calls.
    if (got == 0 || got > size) return WindowsError(kErrFileNotFound, "GetEnvironmentVariable " + name);
    return U(buf.data(), got);
  }
  Status AddFirewallRule(const FirewallRule& rule) override { return win32::AddFirewallRuleCom(rule); }
  Status RemoveFirewallRule(const std::string& name) override { return win32::RemoveFirewallRuleCom(name); }
  Status WriteShellLink(const std::string& path, const ShellLink& d) override {
    const win32::ComInit com;  // released after the interfaces below
    win32::ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.put()));
    if (SUCCEEDED(hr) && link) {
      link.get()->SetArguments(W(d.arguments).c_str());
      link.get()->SetPath(W(d.target).c_str());
      link.get()->SetWorkingDirectory(W(d.working_dir).c_str());
      link.get()->SetDescription(W(d.description).c_str());
      link.get()->SetShowCmd(d.show_cmd);
      win32::ComPtr<IPersistFile> file;
      hr = link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
      // Save writes the link file to path.
      if (SUCCEEDED(hr) && file) hr = file.get()->Save(W(path).c_str(), FALSE);
    } else if (SUCCEEDED(hr)) {
      // A null interface reported with success is treated as E_FAIL.
      hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) return Status::Ok();
    // An HRESULT without a Win32 code part falls back to ERROR_GEN_FAILURE.
    const uint32_t code = HRESULT_CODE(hr) ? static_cast<uint32_t>(HRESULT_CODE(hr)) : ERROR_GEN_FAILURE;
    return WindowsError(code, "IShellLink (HRESULT " + std::to_string(static_cast<unsigned long>(hr)) + ")");
  }

 private:
  // A security descriptor with `dacl` (and its kSeDacl control bits); the list lives in `acl_buf`.
  static Status BuildDescriptor(const Dacl& dacl, SECURITY_DESCRIPTOR* sd, std::vector<BYTE>* acl_buf) {
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) {
      return LastErr("InitializeSecurityDescriptor Error=");
    }
    std::vector<std::string> entries;
    // The list size is the ACL header plus every entry, rounded up to a multiple of four: 8 + 20 +
    // 22 = 50 becomes 52.
    DWORD size = sizeof(ACL);
    DWORD revision = ACL_REVISION;
    for (const Ace& a : dacl.aces) {
      entries.push_back(AceBytes(a));
      size += static_cast<DWORD>(entries.back().size());
      // Types 5 to 8 are object entries, which need the DS revision for the whole list.
      if (a.type >= 5 && a.type <= 8) revision = ACL_REVISION_DS;
    }
    size = (size + 3) & ~3u;
    acl_buf->assign(size, 0);
    PACL acl = reinterpret_cast<PACL>(acl_buf->data());
    if (dacl.present) {
      if (!InitializeAcl(acl, size, revision)) return LastErr("InitializeAcl ");
      for (std::string& e : entries) {
        // MAXDWORD appends each entry at the end, so the given order is kept.
        if (!AddAce(acl, revision, MAXDWORD, &e[0], static_cast<DWORD>(e.size()))) return LastErr("AddAce ");
      }
    }
    // An absent dacl sets no list at all.
    if (!SetSecurityDescriptorDacl(sd, dacl.present, dacl.present ? acl : nullptr, FALSE)) {
      return LastErr("SetSecurityDescriptorDacl ");
    }
    SECURITY_DESCRIPTOR_CONTROL bits = kSeDaclAutoInheritReq | kSeDaclAutoInherited | kSeDaclProtected;
    // Only the three inheritance bits change, and they are set to what the dacl asks for.
    if (!SetSecurityDescriptorControl(sd, bits, dacl.control & bits)) {
      return LastErr("SetSecurityDescriptorControl ");
    }
    return Status::Ok();
  }
  static Status Query(RegRoot root, const std::string& key, const std::string& name, DWORD* type,
                      std::vector<BYTE>* data, DWORD* size) {
    RegKey h;
    LONG r = OpenKey(root, key, KEY_READ, h);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegOpenKeyEx");
    std::wstring n = W(name);
    *size = 0;
    // The first query only learns the size. The buffer then gets four spare zero bytes, so a
    // string stored without its NUL still ends in zeros.
    r = RegQueryValueExW(h.get(), n.c_str(), nullptr, type, nullptr, size);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegQueryValueEx");
    data->assign(*size + 4, 0);
    r = RegQueryValueExW(h.get(), n.c_str(), nullptr, type, data->data(), size);
    if (r != ERROR_SUCCESS) return RegErr(r, "RegQueryValueEx");
    return Status::Ok();
  }
  static Status WriteAll(HANDLE h, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      // WriteFile may write less than asked, so the loop goes on from the count written, in pieces
      // of at most 1 MiB.
      DWORD chunk = bytes.size() - done > 0x100000 ? 0x100000 : static_cast<DWORD>(bytes.size() - done);
      if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) return LastErr("WriteFile");
      done += n;
    }
    return Status::Ok();
  }
  // Dispatches waiting messages; false when WM_QUIT arrived (it is posted again for the main loop).
  static bool Pump() {
    MSG msg;
    // Drains every waiting message without blocking.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // WM_QUIT is posted again with its exit code, so the main loop still sees it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      HWND top = GetAncestor(msg.hwnd, GA_ROOT);
      // Messages go through IsDialogMessage for their top-level window first, so keyboard
      // navigation works in dialogs.
      if (top && IsDialogMessageW(top, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return true;
  }
  template <class F>
  static Result<std::vector<std::string>> MultiString(F get) {
    std::vector<wchar_t> buf(4096);
    DWORD n;
    // The fill function returns size - 2 when the list was cut off, so the buffer grows fourfold
    // while it is under 4 Mi characters.
    while ((n = get(buf.data(), static_cast<DWORD>(buf.size()))) + 2 >= buf.size() && buf.size() < (1u << 22)) {
      buf.resize(buf.size() * 4);
    }
    std::vector<std::string> out;
    size_t i = 0;
    // Walks the NUL-separated names, and an empty name marks the end of the list.
    while (i < n) {
      size_t len = std::wcslen(buf.data() + i);
      if (len == 0) break;
      out.push_back(U(buf.data() + i, len));
      i += len + 1;
    }
    return out;
  }
};

}  // namespace

Platform& DefaultPlatform() {
  // One instance for the process, built on first use.
  static Win32Platform platform;
  return platform;
}

}  // namespace qv::platform
