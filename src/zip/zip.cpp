/*
 * Builds and reads one-entry ZIP archives through libzip, in memory or on disk. Packing reads the
 * source file into an archive held in a memory buffer; ZipFileToFile then writes those bytes out.
 * Unpacking wraps a file or a memory block as a libzip source and opens it read-only with
 * consistency checks. ExtractFrom then picks the entry named like the target and streams it to a
 * temporary file, which is renamed onto the target only after a clean read and close. Failures
 * come back as Status values with German messages; nothing here throws.
 */
#include "zip/zip.h"

#include "base/file_read.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace qv::zip {
namespace {

namespace fs = std::filesystem;

// With char8_t the bytes are wrapped as a u8string, so the path is read as UTF-8 instead of the
// native narrow encoding; older compilers use u8path for the same effect.
fs::path U8Path(const std::string& p) {
#if defined(__cpp_char8_t)
  return fs::path(std::u8string(p.begin(), p.end()));
#else
  return fs::u8path(p);
#endif
}

FILE* OpenFile(const std::string& path, const char* mode) { return base::OpenFile(path, mode); }

std::string FileNameOf(const std::string& path) {
  // Splits on both slash kinds but not on ':', so "C:a.dat" stays whole and is then rejected by
  // IsPlainFileName.
  std::size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ZipErrorText(const zip_error_t* e) {
  // zip_error_strerror needs a non-const error; copy it.
  zip_error_t copy;
  // The message is built from a fresh error that carries only the libzip code of `e`.
  zip_error_init_with_code(&copy, zip_error_code_zip(e));
  std::string text = zip_error_strerror(&copy);
  zip_error_fini(&copy);
  return text;
}

std::string ArchiveErrorText(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Only A to Z are folded, so non-ASCII bytes such as UTF-8 umlauts must match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The last path component of an entry name, whatever separator it uses.
std::string LeafOf(const std::string& name) {
  // Also splits on ':', so "C:data.bin" and "..\\data.bin" both yield "data.bin" and can be
  // recognised as unsafe look-alikes of the target.
  std::size_t pos = name.find_last_of("/\\:");
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

// Opens an archive over `src` (which the archive takes over on success).
Result<ZipPtr> OpenArchive(zip_source_t* src, const std::string& what) {
  zip_error_t err;
  zip_error_init(&err);
  // ZIP_CHECKCONS makes libzip reject an archive whose directory is inconsistent at open time, not
  // during extraction.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    // When zip_open_from_source fails, the source stays with the caller, so it is freed here; on
    // success the archive owns it.
    zip_source_free(src);
    std::string text = ZipErrorText(&err);
    zip_error_fini(&err);
    return Status(kCorrupt, "ZIP-Archiv " + what + " ist beschädigt oder kein ZIP-Archiv (" + text + ")");
  }
  zip_error_fini(&err);
  return ZipPtr(za);
}

Status ExtractFrom(zip_t* za, const std::string& what, const std::string& target_path) {
  const std::string want = FileNameOf(target_path);
  if (!IsPlainFileName(want)) return Status(kInvalidArgument, "Ungültiger Zieldateiname: " + target_path);
  zip_int64_t n = zip_get_num_entries(za, 0);
  zip_int64_t exact = -1, folded = -1;
  std::string unsafe;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    std::string name = raw;
    if (!IsPlainFileName(name)) {
      // Only the first unsafe entry whose leaf matches is kept; it is reported only when no plain
      // entry matches.
      if (EqualsIgnoringCase(LeafOf(name), want) && unsafe.empty()) unsafe = name;
      continue;
    }
    // An exact match wins over a case-folded one: with entries "Data.bin" then "data.bin" and want
    // "data.bin", exact is 1 and folded is 0, so entry 1 is extracted.
    if (name == want && exact < 0) exact = i;
    if (EqualsIgnoringCase(name, want) && folded < 0) folded = i;
  }
  zip_int64_t index = exact >= 0 ? exact : folded;
  if (index < 0) {
    if (!unsafe.empty())
      return Status(kUnsafeEntryName, "ZIP-Archiv " + what + ": der Eintrag \"" + unsafe +
                                          "\" würde außerhalb des Zielordners entpackt und wird abgelehnt");
    return Status(kEntryNotFound, "ZIP-Archiv " + what + " enthält keine Datei \"" + want + "\"");
  }
  const auto idx = static_cast<zip_uint64_t>(index);
  zip_file_t* zf = zip_fopen_index(za, idx, 0);
  if (!zf)
    return Status(kCorrupt, "ZIP-Archiv " + what + ": Eintrag \"" + want + "\" kann nicht gelesen werden (" +
                                ArchiveErrorText(za) + ")");
  // The temporary file sits beside the target, e.g. "C:\\x\\a.dat.~qvzip", so the final rename
  // stays in the same folder.
  const std::string temp_path = target_path + ".~qvzip";
  FILE* out = OpenFile(temp_path, "wb");
  if (!out) {
    int e = errno;
    zip_fclose(zf);
    return Status(kIoError, "Datei " + temp_path + " kann nicht angelegt werden: " + std::strerror(e));
  }
  std::vector<char> buf(1 << 16);
  Status st;
  for (;;) {
    zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
    // A negative read ends the loop with kCorrupt; zero means the entry is exhausted.
    if (got < 0) {
      st = Status(kCorrupt, "ZIP-Archiv " + what + ": Eintrag \"" + want + "\" ist beschädigt (" +
                                zip_error_strerror(zip_file_get_error(zf)) + ")");
      break;
    }
    if (got == 0) break;
    if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got)) {
      st = Status(kIoError, "Schreibfehler in " + temp_path + ": " + std::strerror(errno));
      break;
    }
  }
  // The first error wins: a failing zip_fclose is reported as a checksum error only when reading
  // and writing went through.
  if (zip_fclose(zf) != 0 && st.ok())
    st = Status(kCorrupt, "ZIP-Archiv " + what + ": Eintrag \"" + want + "\" ist beschädigt (Prüfsumme)");
  if (std::fclose(out) != 0 && st.ok())
    st = Status(kIoError, "Schreibfehler in " + temp_path + ": " + std::strerror(errno));
  std::error_code ec;
  if (!st.ok()) {
    // Any failure deletes the partial temporary file and leaves the target untouched.
    fs::remove(U8Path(temp_path), ec);
    return st;
  }
  fs::rename(U8Path(temp_path), U8Path(target_path), ec);
  if (ec) {
    // Some platforms refuse to rename over an existing file; the caller has already decided to
    // replace it.
    std::error_code ec2;
    fs::remove(U8Path(target_path), ec2);
    ec.clear();
    fs::rename(U8Path(temp_path), U8Path(target_path), ec);
  }
  // Reached when both rename attempts failed; the temporary file is removed, and the target may
  // already be gone after the removal attempt above.
  if (ec) {
    std::error_code ec3;
    fs::remove(U8Path(temp_path), ec3);
    return Status(kIoError, "Datei " + target_path + " kann nicht geschrieben werden: " + ec.message());
  }
  return Status::Ok();
}

// Builds the archive into a memory buffer and returns its bytes.
Result<Bytes> BuildArchive(const std::string& source_path, const std::string& entry_name,
                           std::optional<std::uint32_t> dos_time) {
  // An empty entry_name takes the source's file name, e.g. "C:\\in\\setup.dat" becomes
  // "setup.dat".
  const std::string name = entry_name.empty() ? FileNameOf(source_path) : entry_name;
  if (!IsPlainFileName(name)) return Status(kInvalidArgument, "Ungültiger Name im ZIP-Archiv: \"" + name + "\"");
  FILE* in = OpenFile(source_path, "rb");
  if (!in) {
    int e = errno;
    // A missing source maps to kNotFound; any other open error maps to kIoError.
    return Status(e == ENOENT ? kNotFound : kIoError,
                  "Datei " + source_path + " kann nicht gelesen werden: " + std::strerror(e));
  }
  zip_error_t err;
  zip_error_init(&err);
  // Offset 0 and length -1 read the whole file; on success the source owns `in` and closes it,
  // which is why `in` is closed by hand only on failure.
  zip_source_t* file_src = zip_source_filep_create(in, 0, -1, &err);
  if (!file_src) {
    std::fclose(in);
    std::string text = ZipErrorText(&err);
    zip_error_fini(&err);
    return Status(kIoError, "Datei " + source_path + " kann nicht gelesen werden: " + text);
  }
  zip_source_t* buf_src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!buf_src) {
    zip_source_free(file_src);
    zip_error_fini(&err);
    return Status(kInternal, "Kein Speicher für das ZIP-Archiv");
  }
  zip_source_keep(buf_src);  // survives zip_close so its bytes can be read
  // ZIP_TRUNCATE starts a fresh archive in the empty buffer.
  zip_t* za = zip_open_from_source(buf_src, ZIP_TRUNCATE, &err);
  zip_error_fini(&err);
  if (!za) {
    zip_source_free(file_src);
    zip_source_free(buf_src);
    zip_source_free(buf_src);
    return Status(kInternal, "ZIP-Archiv kann nicht angelegt werden");
  }
  auto fail = [&](const std::string& text) {
    zip_discard(za);
    zip_source_free(buf_src);
    return Status(kIoError, "ZIP-Archiv für " + source_path + " kann nicht erstellt werden: " + text);
  };
  // On success the archive takes over file_src; on failure the caller still owns it, hence the
  // free below.
  zip_int64_t idx = zip_file_add(za, name.c_str(), file_src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(file_src);
    return fail(ArchiveErrorText(za));
  }
  const auto uidx = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, uidx, ZIP_CM_DEFLATE, 0) != 0) return fail(ArchiveErrorText(za));
  if (dos_time) {
    // The packed value is split into halves, e.g. 0x5A2B6C3D gives time 0x6C3D and date 0x5A2B.
    auto dtime = static_cast<zip_uint16_t>(*dos_time & 0xFFFF);
    auto ddate = static_cast<zip_uint16_t>(*dos_time >> 16);
    if (zip_file_set_dostime(za, uidx, dtime, ddate, 0) != 0) return fail(ArchiveErrorText(za));
  }
  // A plain file for every system: MS-DOS host, archive attribute.
  if (zip_file_set_external_attributes(za, uidx, 0, ZIP_OPSYS_DOS, 0x20) != 0) return fail(ArchiveErrorText(za));
  // Compression and writing happen only here: zip_close deflates the source file into buf_src.
  if (zip_close(za) != 0) return fail(ArchiveErrorText(za));

  Bytes out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The size is only a hint for reserve; the read loop below works without it.
  if (zip_source_stat(buf_src, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) out.reserve(st.size);
  // The kept buffer source is reopened to read back the finished archive bytes in 64 KiB chunks.
  if (zip_source_open(buf_src) != 0) {
    zip_source_free(buf_src);
    return Status(kInternal, "ZIP-Archiv für " + source_path + " kann nicht gelesen werden");
  }
  char chunk[1 << 16];
  for (;;) {
    zip_int64_t got = zip_source_read(buf_src, chunk, sizeof chunk);
    if (got < 0) {
      zip_source_close(buf_src);
      zip_source_free(buf_src);
      return Status(kInternal, "ZIP-Archiv für " + source_path + " kann nicht gelesen werden");
    }
    if (got == 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  zip_source_close(buf_src);
  zip_source_free(buf_src);
  return out;
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Bytes of 128 and above pass, so UTF-8 names are accepted; only control bytes and the three
  // separators are refused.
  for (unsigned char c : name)
    if (c < 32 || c == '/' || c == '\\' || c == ':') return false;
  char last = name.back();
  // Trailing blanks and points are refused, e.g. "a.txt." and "a.txt " both give false.
  return last != ' ' && last != '.';
}

Result<Bytes> ZipFileToBytes(const std::string& source_path, const std::string& entry_name,
                             std::optional<std::uint32_t> dos_time) {
  return BuildArchive(source_path, entry_name, dos_time);
}

Status ZipFileToFile(const std::string& source_path, const std::string& zip_path, const std::string& entry_name,
                     std::optional<std::uint32_t> dos_time) {
  Result<Bytes> bytes = BuildArchive(source_path, entry_name, dos_time);
  if (!bytes.ok()) return bytes.status();
  // The whole archive is built in memory first, so an unreadable source never creates or truncates
  // `zip_path`.
  FilePtr out(OpenFile(zip_path, "wb"));
  if (!out) return Status(kIoError, "Datei " + zip_path + " kann nicht angelegt werden: " + std::strerror(errno));
  if (std::fwrite(bytes->data(), 1, bytes->size(), out.get()) != bytes->size())
    return Status(kIoError, "Schreibfehler in " + zip_path + ": " + std::strerror(errno));
  // release() hands the FILE to fclose directly, so its result can be checked and the deleter does
  // not close it a second time.
  if (std::fclose(out.release()) != 0)
    return Status(kIoError, "Schreibfehler in " + zip_path + ": " + std::strerror(errno));
  return Status::Ok();
}

Status UnzipEntry(const std::string& zip_path, const std::string& target_path) {
  FILE* in = OpenFile(zip_path, "rb");
  if (!in) {
    int e = errno;
    return Status(e == ENOENT ? kNotFound : kIoError,
                  "ZIP-Archiv " + zip_path + " kann nicht geöffnet werden: " + std::strerror(e));
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_filep_create(in, 0, -1, &err);
  // The error text is not used; a failed source only yields a generic kIoError.
  zip_error_fini(&err);
  if (!src) {
    std::fclose(in);
    return Status(kIoError, "ZIP-Archiv " + zip_path + " kann nicht gelesen werden");
  }
  Result<ZipPtr> za = OpenArchive(src, zip_path);
  // OpenArchive has already freed the source on failure, so only the status is passed on.
  if (!za.ok()) return za.status();
  return ExtractFrom(za->get(), zip_path, target_path);
}

Status UnzipEntryFromBytes(const void* data, std::size_t size, const std::string& target_path) {
  zip_error_t err;
  zip_error_init(&err);
  // A zero size passes a null pointer, so `data` is never touched for an empty block.
  zip_source_t* src = zip_source_buffer_create(size ? data : nullptr, size, 0, &err);
  zip_error_fini(&err);
  if (!src) return Status(kInternal, "Kein Speicher für das ZIP-Archiv");
  Result<ZipPtr> za = OpenArchive(src, "(Datenfeld)");
  if (!za.ok()) return za.status();
  return ExtractFrom(za->get(), "(Datenfeld)", target_path);
}

Result<std::vector<EntryInfo>> ListEntries(const void* data, std::size_t size) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(size ? data : nullptr, size, 0, &err);
  zip_error_fini(&err);
  if (!src) return Status(kInternal, "Kein Speicher für das ZIP-Archiv");
  Result<ZipPtr> za = OpenArchive(src, "(Datenfeld)");
  if (!za.ok()) return za.status();
  std::vector<EntryInfo> list;
  zip_int64_t n = zip_get_num_entries(za->get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Entries that cannot be stat-ed are skipped, so the list can be shorter than the entry count.
    if (zip_stat_index(za->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0) continue;
    EntryInfo e;
    e.name = st.name ? st.name : "";
    e.size = st.size;
    e.crc = st.crc;
    // The compression method is narrowed to 16 bits, the width the format uses for it.
    e.method = static_cast<std::uint16_t>(st.comp_method);
    list.push_back(std::move(e));
  }
  return list;
}

}  // namespace qv::zip
