/*
 * Reads the fixed file version of a PE image held in memory. It walks from the DOS header to the
 * PE header, then to the optional header's data directories, the section table, the three levels
 * of the resource tree and finally the VS_VERSIONINFO block, checking every read against the
 * buffer. Reader supplies little-endian reads that yield zero past the end, so each range is
 * checked with Has before its values count. RvaToOffset maps a relative virtual address to a file
 * offset through the section table, and DirEntry picks one entry of a resource directory.
 * ReadPeVersionFile loads the whole file and hands it to ReadPeVersion.
 */
#include "base/peversion.h"

#include "base/file_read.h"

namespace qv::base {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  // Checks off first and then compares n with size - off, so off + n is never computed and cannot
  // wrap for huge offsets such as 0xFFFFFFF0.
  bool Has(uint64_t off, uint64_t n) const { return off <= b_.size() && n <= b_.size() - off; }
  uint16_t U16(uint64_t off) const { return static_cast<uint16_t>(Byte(off) | Byte(off + 1) << 8); }
  uint32_t U32(uint64_t off) const {
    return static_cast<uint32_t>(Byte(off)) | static_cast<uint32_t>(Byte(off + 1)) << 8 |
           static_cast<uint32_t>(Byte(off + 2)) << 16 | static_cast<uint32_t>(Byte(off + 3)) << 24;
  }

 private:
  // A read past the end yields 0 instead of faulting; such a value means nothing unless Has
  // covered the range.
  unsigned Byte(uint64_t off) const { return off < b_.size() ? static_cast<unsigned char>(b_[off]) : 0; }
  std::string_view b_;
};

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;

struct Section {
  // Fields of one section header, filled in this order from offsets 12, 8, 20 and 16 of its 40
  // bytes.
  uint32_t va, vsize, raw_ptr, raw_size;
};

// File offset of an RVA, or UINT64_MAX.
uint64_t RvaToOffset(const Reader& r, uint64_t sec_table, unsigned nsec, uint32_t rva, uint32_t len) {
  for (unsigned i = 0; i < nsec; ++i) {
    uint64_t s = sec_table + 40ull * i;
    if (!r.Has(s, 40)) return UINT64_MAX;
    Section sec{r.U32(s + 12), r.U32(s + 8), r.U32(s + 20), r.U32(s + 16)};
    // A section counts as covering the larger of its virtual and raw sizes; the mapped bytes must
    // still lie in the file, which the Has check below enforces.
    uint64_t extent = sec.vsize > sec.raw_size ? sec.vsize : sec.raw_size;
    // The sums are done in 64 bits so rva + len cannot wrap. Example: va 0x1000, extent 0x100,
    // raw_ptr 0x200; rva 0x1058 with len 92 fits and gives offset 0x258.
    if (rva >= sec.va && static_cast<uint64_t>(rva) + len <= static_cast<uint64_t>(sec.va) + extent) {
      uint64_t off = static_cast<uint64_t>(sec.raw_ptr) + (rva - sec.va);
      if (!r.Has(off, len)) return UINT64_MAX;
      return off;
    }
  }
  return UINT64_MAX;
}

// First entry of a resource directory matching `id` (or the first entry when id == 0); returns the
// entry's offset-to-data field, or -1.
int64_t DirEntry(const Reader& r, uint64_t rsrc, uint64_t rsrc_size, uint64_t dir, uint32_t id) {
  // dir is relative to the start of the resource directory. The 16-byte header must fit inside
  // both the clamped directory size and the file.
  if (dir + 16 > rsrc_size || !r.Has(rsrc + dir, 16)) return -1;
  // Named entries come before id entries, and the loop scans both counts as one run of 8-byte
  // records.
  unsigned named = r.U16(rsrc + dir + 12), ids = r.U16(rsrc + dir + 14);
  uint64_t first = rsrc + dir + 16;
  for (unsigned i = 0; i < named + ids; ++i) {
    uint64_t e = first + 8ull * i;
    if (!r.Has(e, 8)) return -1;
    uint32_t name = r.U32(e);
    // When the high bit is set the name field refers to a string, so such an entry never matches a
    // numeric id.
    bool is_id = (name & 0x80000000u) == 0;
    // id 0 takes the very first entry, named or not; that is how the name and language levels are
    // chosen.
    if (id == 0 || (is_id && name == id)) return r.U32(e + 4);
  }
  return -1;
}

}  // namespace

FixedFileVersion ReadPeVersion(std::string_view image) {
  FixedFileVersion none;
  Reader r(image);
  // 64 bytes cover the DOS header, whose field at 0x3C holds the offset of the PE header.
  if (!r.Has(0, 64) || image[0] != 'M' || image[1] != 'Z') return none;
  uint64_t pe = r.U32(0x3C);
  // 24 bytes hold the signature and the file header, with the section count at +6 and the optional
  // header size at +20.
  if (!r.Has(pe, 24) || r.U32(pe) != 0x00004550) return none;
  unsigned nsec = r.U16(pe + 6);
  unsigned opt_size = r.U16(pe + 20);
  uint64_t opt = pe + 24;
  if (!r.Has(opt, opt_size) || opt_size < 2) return none;
  unsigned magic = r.U16(opt);
  uint64_t dirs;  // offset of the data directory array
  uint64_t ndirs_off;
  // PE32 and PE32+ optional headers keep the data directory count and array at different offsets.
  if (magic == 0x10B) {
    dirs = opt + 96;
    ndirs_off = opt + 92;
  } else if (magic == 0x20B) {
    dirs = opt + 112;
    ndirs_off = opt + 108;
  } else {
    return none;
  }
  // The resource directory is the third data directory (bytes 16..23 of the array). At least three
  // entries are needed, and that entry must lie inside the optional header.
  if (ndirs_off + 4 > opt + opt_size || r.U32(ndirs_off) < 3 || dirs + 24 > opt + opt_size) return none;
  uint32_t rsrc_rva = r.U32(dirs + 16), rsrc_size = r.U32(dirs + 20);
  if (rsrc_rva == 0 || rsrc_size < 16) return none;
  // The section table starts right after the optional header.
  uint64_t sec_table = opt + opt_size;
  uint64_t rsrc = RvaToOffset(r, sec_table, nsec, rsrc_rva, 16);
  if (rsrc == UINT64_MAX) return none;
  // Clamp the directory's size to what the file holds.
  uint64_t avail = image.size() - rsrc;
  // avail cannot underflow, because RvaToOffset confirmed 16 bytes at rsrc.
  uint64_t size = rsrc_size < avail ? rsrc_size : avail;

  // Type RT_VERSION -> first name -> first language -> data entry. Subdirectory entries have the high bit.
  int64_t e = DirEntry(r, rsrc, size, 0, kRtVersion);
  // The type and name levels must lead to subdirectories; the language level (checked below) must
  // lead to a data entry without the high bit.
  if (e < 0 || !(e & 0x80000000)) return none;
  e = DirEntry(r, rsrc, size, e & 0x7FFFFFFF, 0);
  if (e < 0 || !(e & 0x80000000)) return none;
  e = DirEntry(r, rsrc, size, e & 0x7FFFFFFF, 0);
  if (e < 0 || (e & 0x80000000)) return none;
  uint64_t data_entry = rsrc + static_cast<uint64_t>(e);
  // A data entry is 16 bytes, of which only the RVA and the size are used.
  if (static_cast<uint64_t>(e) + 16 > size || !r.Has(data_entry, 16)) return none;
  uint32_t data_rva = r.U32(data_entry), data_size = r.U32(data_entry + 4);
  // Six bytes cover the three leading WORDs read below.
  if (data_size < 6) return none;
  uint64_t vi = RvaToOffset(r, sec_table, nsec, data_rva, data_size);
  if (vi == UINT64_MAX) return none;

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0", pad to 4, VS_FIXEDFILEINFO.
  unsigned length = r.U16(vi), value_length = r.U16(vi + 2);
  // wLength counts only up to the resource size, so the key and fixed-info checks stay inside the
  // bytes that RvaToOffset mapped.
  if (length > data_size) length = data_size;
  static const char kKey[] = "VS_VERSION_INFO";
  uint64_t p = vi + 6;
  // sizeof kKey counts the terminating zero, so the zero unit is compared too and p ends just past
  // the key.
  for (size_t i = 0; i < sizeof kKey; ++i, p += 2) {
    if (p + 2 > vi + length) return none;
    if (r.U16(p) != static_cast<unsigned char>(kKey[i])) return none;
  }
  // Rounds the offset from vi up to a multiple of 4. The key ends at 6 + 32 = 38, so the fixed
  // info starts at 40.
  p = vi + ((p - vi + 3) & ~uint64_t(3));
  // The fixed info is 52 bytes; after the signature comes the structure version, then the four
  // version DWORDs at +8 to +20.
  if (value_length < 52 || p + 52 > vi + length) return none;
  if (r.U32(p) != kFixedSignature) return none;
  FixedFileVersion v;
  v.file_version_ms = r.U32(p + 8);
  v.file_version_ls = r.U32(p + 12);
  v.product_version_ms = r.U32(p + 16);
  v.product_version_ls = r.U32(p + 20);
  v.present = true;
  return v;
}

Result<FixedFileVersion> ReadPeVersionFile(const std::string& path) {
  std::string data;
  Status s = ReadFileBlocks(
      path, [&](const unsigned char* block, size_t size) { data.append(reinterpret_cast<const char*>(block), size); });
  // A read failure is returned as its Status; any file that can be read yields a value, with
  // present set or not.
  if (!s.ok()) return s;
  return ReadPeVersion(data);
}

}  // namespace qv::base
