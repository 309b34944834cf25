/*
 * Reads the running executable's own file once into a cached byte image and looks up the records
 * appended to it through exerec; records can then be written out to files. StartRemover copies the
 * program stored in the "RemoverFile" record into the temporary folder, under the name held in
 * "RemoverName", and starts it there with this executable's path. RunStartupProtocol handles
 * self-replacement. A process running as temp0a0.exe overwrites the executable named in its first
 * argument with its own image and starts that executable with "deltemp"; the restarted executable
 * then deletes the temp0a0.exe beside it.
 */
#include "uninstaller/exemod.h"

#include <windows.h>
#include <shellapi.h>

#include "base/text.h"
#include "exerec/exerec.h"
#include "platform/win32/handles.h"
#include "runtime/util.h"
#include "uninstaller/win32_text.h"

namespace qv::uninstaller::exemod {
namespace {

using base::FolderOf;

// The cache lasts for the whole process. g_loaded is set before the read, so a failed read leaves
// the image empty and is not tried again.
Bytes g_image;
bool g_loaded = false;

std::wstring ModulePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result as long as the buffer means the path was cut off. For a 260-character path in a
    // 260-character buffer, n is 260, so the buffer grows to 520 and the call is repeated.
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Deletes `path`, clearing its read-only attribute and waiting 10 ms (with messages) between attempts,
// until it is gone or `limit_ms` have passed.
void DeleteWithRetries(const std::wstring& path, int limit_ms) {
  const DWORD start = GetTickCount();
  while (!DeleteFileW(path.c_str())) {
    // Subtracting DWORD tick counts still gives the right elapsed time when GetTickCount wraps
    // around.
    if (!Exists(path) || GetTickCount() - start >= static_cast<DWORD>(limit_ms)) return;
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    }
    runtime::WaitTicks(10);
  }
}

std::vector<std::wstring> Arguments() {
  int argc = 0;
  const platform::win32::LocalMemory<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  std::vector<std::wstring> args;
  for (int i = 0; argv && i < argc; ++i) args.emplace_back(argv.get()[i]);
  return args;
}

}  // namespace

const Bytes& LoadImage() {
  if (g_loaded) return g_image;
  g_loaded = true;
  const platform::win32::Handle h(CreateFileW(ModulePath().c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return g_image;
  LARGE_INTEGER size{};
  // Only files of at least 1 byte and under 1 GiB are read; any other size leaves the image empty.
  // The loop reads in chunks until the end of the file or an error, and resize(done) keeps only
  // the bytes that were actually read.
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 30)) {
    g_image.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    size_t done = 0;
    while (done < g_image.size() &&
           ReadFile(h.get(), g_image.data() + done, static_cast<DWORD>(g_image.size() - done), &got, nullptr) &&
           got > 0) {
      done += got;
    }
    g_image.resize(done);
  }
  return g_image;
}

std::optional<Bytes> ReadRecord(const std::string& name) { return exerec::ReadRecord(LoadImage(), name); }

bool SaveBytes(const Bytes& bytes, const std::wstring& file_name) {
  if (bytes.empty()) return false;
  // Makes a relative file_name resolve against the executable's own folder.
  SetCurrentDirectoryW(FolderOf(ModulePath()).c_str());
  const platform::win32::Handle h(
      CreateFileW(file_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  DWORD written = 0;
  return WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool ExtractRecord(const std::string& name, const std::wstring& file_name) {
  const std::optional<Bytes> data = ReadRecord(name);
  return data && !data->empty() && SaveBytes(*data, file_name);
}

RemoverStart StartRemover(const std::wstring& app_title) {
  wchar_t temp_buf[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, temp_buf);
  // A return value above MAX_PATH is the buffer size that would be needed, so the path did not
  // fit.
  if (n == 0 || n > MAX_PATH) return RemoverStart::kFailed;
  std::wstring temp(temp_buf, n);
  if (temp.back() != L'\\') temp += L'\\';

  const Bytes& image = LoadImage();
  if (!exerec::HasRecordsMark(image)) return RemoverStart::kNoRecords;
  const std::optional<Bytes> name_bytes = ReadRecord("RemoverName");
  if (!name_bytes || name_bytes->empty()) return RemoverStart::kFailed;
  const std::wstring name = W(std::string(name_bytes->begin(), name_bytes->end()));
  // The name comes from our own file; still, it must stay a plain file name inside the temporary folder.
  if (name.find_first_of(L"\\/:") != std::wstring::npos || name == L"." || name == L"..") {
    return RemoverStart::kFailed;
  }
  const std::wstring remover = temp + name;
  if (!ExtractRecord("RemoverFile", remover)) return RemoverStart::kFailed;
  const std::wstring params = L"\"" + ModulePath() + L"\" \"" + app_title + L"\"";
  const HINSTANCE r = ShellExecuteW(nullptr, L"open", remover.c_str(), params.c_str(), temp.c_str(), SW_SHOWNORMAL);
  // ShellExecuteW returns a value above 32 on success and an error code of 32 or less on failure.
  return reinterpret_cast<INT_PTR>(r) > 32 ? RemoverStart::kStarted : RemoverStart::kFailed;
}

bool RunStartupProtocol(int retry_limit_ms) {
  const std::wstring self = ModulePath();
  const std::wstring folder = FolderOf(self);
  SetCurrentDirectoryW(folder.c_str());
  const std::vector<std::wstring> args = Arguments();
  // The restarted executable gets "deltemp" and first removes the temp0a0.exe copy that started
  // it.
  if (args.size() > 1 && args[1] == L"deltemp") DeleteWithRetries(folder + L"temp0a0.exe", retry_limit_ms);

  const std::wstring own_name = self.substr(folder.size());
  // The file name is compared ordinally and without regard to case. Any other name means this is
  // the normal uninstaller, which goes on with its start-up.
  if (CompareStringOrdinal(own_name.c_str(), -1, L"TEMP0A0.EXE", -1, TRUE) != CSTR_EQUAL) return false;
  // This is the copy: replace the executable named by argument 1 with our image and restart it.
  if (args.size() < 2 || args[1].empty()) return true;
  const Bytes image = LoadImage();
  const std::wstring target = args[1];
  // The target is deleted with retries because its file cannot be deleted while the process that
  // started this copy is still running from it.
  DeleteWithRetries(target, retry_limit_ms);
  if (SaveBytes(image, target)) {
    ShellExecuteW(nullptr, L"open", target.c_str(), L"deltemp", FolderOf(target).c_str(), SW_SHOWNORMAL);
  }
  return true;
}

}  // namespace qv::uninstaller::exemod
