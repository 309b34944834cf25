// UnzipEntry: one entry of a ZIP archive, found by the target's file name, streamed into the target.
// The output path is always the target itself, never a path taken from the archive, so no entry can
// write outside the target's folder; entries whose names climb out (".." or absolute) are refused.
#include <zip.h>

#include <cstdio>
#include <vector>

#include "setupwork/setupwork.h"
#include "setupwork/util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::setupwork {
namespace {

std::FILE* OpenForWrite(const std::string& native) {
#ifdef _WIN32
  int n = MultiByteToWideChar(CP_UTF8, 0, native.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, native.c_str(), -1, &w[0], n);
  return _wfopen(w.c_str(), L"wb");
#else
  return std::fopen(native.c_str(), "wb");
#endif
}

bool UnsafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
  std::string n = name;
  for (auto& c : n) if (c == '\\') c = '/';
  size_t p = 0;
  while (p <= n.size()) {
    size_t e = n.find('/', p);
    if (n.substr(p, e == std::string::npos ? std::string::npos : e - p) == "..") return true;
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return false;
}

}  // namespace

Status ExtractZipEntryNative(const std::string& zip_native, const std::string& entry_name,
                             const std::string& target_native) {
  int err = 0;
  zip_t* z = zip_open(zip_native.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) return Status::Error(kCorrupt, "ZIP-Archiv nicht lesbar (Fehler " + std::to_string(err) + ")");
  zip_int64_t found = -1;
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n && found < 0; ++i) {
    const char* nm = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!nm) continue;
    std::string name = nm;
    if (UnsafeName(name)) continue;
    if (IEquals(FileNamePart(name), entry_name) && (IEquals(name, entry_name) || name.find('/') != std::string::npos ||
                                                    name.find('\\') != std::string::npos))
      found = i;
  }
  if (found < 0) {
    zip_close(z);
    return Status::Error(kNotFound, "Eintrag " + entry_name + " fehlt im ZIP-Archiv");
  }
  zip_file_t* zf = zip_fopen_index(z, static_cast<zip_uint64_t>(found), 0);
  if (!zf) {
    zip_close(z);
    return Status::Error(kCorrupt, "Eintrag " + entry_name + " nicht lesbar");
  }
  std::FILE* out = OpenForWrite(target_native);
  if (!out) {
    zip_fclose(zf);
    zip_close(z);
    return Status::Error(kIoError, "Zieldatei nicht schreibbar: " + entry_name);
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    zip_int64_t r = zip_fread(zf, buf.data(), buf.size());
    if (r < 0) { ok = false; break; }  // includes a CRC mismatch at the end of the entry
    if (r == 0) break;
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(r), out) != static_cast<size_t>(r)) { ok = false; break; }
  }
  ok = std::fclose(out) == 0 && ok;
  zip_fclose(zf);
  zip_close(z);
  if (!ok) {
    std::remove(target_native.c_str());
    return Status::Error(kCorrupt, "Entpacken fehlgeschlagen: " + entry_name);
  }
  return Status::Ok();
}

}  // namespace qv::setupwork
