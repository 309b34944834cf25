/*
 * Provides an SQLite VFS, registered as "qv_crypt", that stores a table's database and rollback
 * journal encrypted on the VFS named by VfsName(). The database file starts with the
 * kCipherHeaderSize-byte cipher header, and every page after it is sealed by PageCipher together
 * with its page number. In the journal only the page images are sealed; journal headers, page
 * numbers and checksums pass through. Every other file SQLite asks for is kept in memory. Keys
 * travel through PendingKeys: the opener sets a thread-local pointer, the database open takes the
 * keys and publishes them in g_open_keys, and the journal open of the same database looks them up
 * there.
 */
#include "tablestore/crypt_vfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "tablestore/sql.h"

namespace qv::ts::internal {

namespace {

// Example with 4096-byte pages: database offset 8192 (page 3) lies at file offset 12288.
constexpr sqlite3_int64 kShift = kCipherHeaderSize;  // file offset of the database's byte 0

// Keys of the database files open through the VFS, by the database name pointer SQLite hands to xOpen
// (journals find theirs through sqlite3_filename_database).
std::mutex g_mutex;
// Keyed by pointer value, not string content. xOpen inserts under the name pointer it got for the
// database, a journal looks up the pointer that sqlite3_filename_database returns for its own
// name, and xClose removes the entry.
std::map<const char*, std::shared_ptr<const FileKeys>> g_open_keys;
// Keys for the next database file this thread opens, owned by the caller's PendingKeys. A plain pointer:
// with the MinGW runtime a thread_local object with a destructor is destroyed after its thread's storage
// was freed, which corrupts the heap of a server that runs a thread per connection.
thread_local const std::shared_ptr<const FileKeys>* t_pending = nullptr;

// The VFS below, looked up on every call rather than cached.
sqlite3_vfs* Base() { return sqlite3_vfs_find(VfsName()); }

// kMemory files never reach the VFS below; the other two roles wrap a file opened there.
enum class Role { kDatabase, kJournal, kMemory };

// SQLite allocates szOsFile raw bytes for each file and hands them to xOpen, so every C++ object
// is held by pointer, created in xOpen and deleted in xClose.
struct CryptFile {
  sqlite3_file head;  // must come first
  Role role;
  sqlite3_file* base;   // kDatabase, kJournal: the file of the VFS below
  const char* db_name;  // kDatabase: key of g_open_keys
  // A heap-held shared_ptr, so the keys stay alive while the file is open, even after the caller's
  // PendingKeys is gone.
  std::shared_ptr<const FileKeys>* keys;
  PageCipher* cipher;
  // One page of working space: the sealed image on write, the decrypted page on a partial read.
  std::vector<unsigned char>* scratch;
  std::vector<unsigned char>* memory;  // kMemory: the content
};

// Valid because head is the first member of CryptFile.
CryptFile* C(sqlite3_file* f) { return reinterpret_cast<CryptFile*>(f); }

uint32_t PageSize(CryptFile* c) { return (*c->keys)->page_size; }

// Big-endian, the byte order in which the pager stores journal page numbers.
uint32_t Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// ---------------------------------------------------------------------------------------- common methods

int xClose(sqlite3_file* f) {
  // Serves every role. base, keys, cipher and scratch are null for memory files, memory is null
  // for the others, and deleting null does nothing.
  CryptFile* c = C(f);
  int rc = SQLITE_OK;
  if (c->base) {
    if (c->base->pMethods) rc = c->base->pMethods->xClose(c->base);
    std::free(c->base);
  }
  // Only a database file registered a name, and the entry is removed under the same lock xOpen and
  // journal lookups take.
  if (c->role == Role::kDatabase && c->db_name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open_keys.erase(c->db_name);
  }
  delete c->keys;
  delete c->cipher;
  delete c->scratch;
  delete c->memory;
  return rc;
}

int xSync(sqlite3_file* f, int flags) { return C(f)->base->pMethods->xSync(C(f)->base, flags); }
int xLock(sqlite3_file* f, int l) { return C(f)->base->pMethods->xLock(C(f)->base, l); }
int xUnlock(sqlite3_file* f, int l) { return C(f)->base->pMethods->xUnlock(C(f)->base, l); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return C(f)->base->pMethods->xCheckReservedLock(C(f)->base, out); }
int xSectorSize(sqlite3_file* f) { return C(f)->base->pMethods->xSectorSize(C(f)->base); }
int xDeviceCharacteristics(sqlite3_file* f) {
  // Atomic-write and safe-append promises of the file below do not hold for what SQLite sees through us.
  return C(f)->base->pMethods->xDeviceCharacteristics(C(f)->base) &
         ~(SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K | SQLITE_IOCAP_ATOMIC2K |
           SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K | SQLITE_IOCAP_ATOMIC16K | SQLITE_IOCAP_ATOMIC32K |
           SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_SAFE_APPEND | SQLITE_IOCAP_BATCH_ATOMIC);
}

// ---------------------------------------------------------------------------------------- database file

int DbRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  // Maps a read of database bytes onto the whole sealed page that holds them, since a page can
  // only be verified as a unit; a read must stay inside one page. Whole-page reads decrypt in the
  // caller's buffer. Partial reads, such as a 100-byte read at offset 0, decrypt in scratch and
  // copy out the requested part.
  CryptFile* c = C(f);
  const sqlite3_int64 ps = PageSize(c);
  const sqlite3_int64 page = off / ps, inner = off % ps;
  if (amt <= 0 || inner + amt > ps) return SQLITE_IOERR_READ;
  const bool whole = inner == 0 && amt == ps;
  unsigned char* p = whole ? static_cast<unsigned char*>(buf) : c->scratch->data();
  int rc = c->base->pMethods->xRead(c->base, p, static_cast<int>(ps), kShift + page * ps);
  // A file that stops at or before the page start means the page does not exist yet, reported as a
  // zero-filled short read. A file that ends inside the page is corrupt.
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    if (c->base->pMethods->xFileSize(c->base, &size) != SQLITE_OK) return SQLITE_IOERR_READ;
    if (size > kShift + page * ps) return SQLITE_CORRUPT;  // a cut-off page
    std::memset(buf, 0, static_cast<size_t>(amt));
    return SQLITE_IOERR_SHORT_READ;
  }
  if (rc != SQLITE_OK) return rc;
  // Pages are numbered from 1, so offset 4096 with 4096-byte pages is page 2. A sealed page copied
  // to another position fails to open because its number is bound in.
  if (!c->cipher->Open(p, static_cast<size_t>(ps), PageCipher::kDatabase, static_cast<uint32_t>(page + 1)))
    return SQLITE_CORRUPT;
  if (!whole) std::memcpy(buf, p + inner, static_cast<size_t>(amt));
  return SQLITE_OK;
}

int DbWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  CryptFile* c = C(f);
  const sqlite3_int64 ps = PageSize(c);
  if (amt != ps || off % ps != 0) return SQLITE_IOERR_WRITE;  // SQLite writes whole pages in rollback mode
  // Sealing into scratch leaves the caller's buffer unchanged.
  unsigned char* out = c->scratch->data();
  if (!c->cipher->Seal(static_cast<const unsigned char*>(buf), out, static_cast<size_t>(ps), PageCipher::kDatabase,
                       static_cast<uint32_t>(off / ps + 1)))
    return SQLITE_IOERR_WRITE;
  return c->base->pMethods->xWrite(c->base, out, amt, kShift + off);
}

// The header is kept: truncating the database to 0 bytes leaves a file of kCipherHeaderSize bytes.
int DbTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return C(f)->base->pMethods->xTruncate(C(f)->base, kShift + size);
}

// A file that holds only the header, or less, reports an empty database.
int DbFileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_int64 raw = 0;
  int rc = C(f)->base->pMethods->xFileSize(C(f)->base, &raw);
  *size = raw > kShift ? raw - kShift : 0;
  return rc;
}

int DbFileControl(sqlite3_file* f, int op, void* arg) {
  CryptFile* c = C(f);
  // The hint counts database bytes, so it grows by the header size for the file below.
  if (op == SQLITE_FCNTL_SIZE_HINT) {
    sqlite3_int64 hint = *static_cast<sqlite3_int64*>(arg) + kShift;
    return c->base->pMethods->xFileControl(c->base, op, &hint);
  }
  // Declining memory mapping keeps every read on DbRead; a mapping would expose the sealed bytes
  // of the file below.
  if (op == SQLITE_FCNTL_MMAP_SIZE) return SQLITE_NOTFOUND;
  return c->base->pMethods->xFileControl(c->base, op, arg);
}

// ---------------------------------------------------------------------------------------- rollback journal

// The pager writes each journal record as page number (4 bytes), page image, checksum; the page image is
// the only write of exactly one page whose offset is 4 modulo 8 (headers sit at sector boundaries).
bool IsJournalPage(CryptFile* c, int amt, sqlite3_int64 off) {
  // Each record is ps + 8 bytes and ps is a multiple of 8, so once the first image sits at 4
  // modulo 8, every later one does too. Example with a 512-byte header sector and 4096-byte pages:
  // images at 516, 4620, 8724.
  return amt == static_cast<int>(PageSize(c)) && off >= 4 && off % 8 == 4;
}

// Reads the 4-byte page number stored just before the image. A journal that ends before it counts
// as corrupt.
int JournalPageNumber(CryptFile* c, sqlite3_int64 off, uint32_t* pgno) {
  unsigned char b[4];
  int rc = c->base->pMethods->xRead(c->base, b, 4, off - 4);
  if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_CORRUPT : rc;
  *pgno = Be32(b);
  return SQLITE_OK;
}

// Non-page reads (headers, page numbers, checksums) are returned as stored. A page image is opened
// as kJournal with its record's page number, so a database page cannot pass for a journal image or
// the reverse. The pager sees plaintext images both when writing and when reading.
int JrnRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  CryptFile* c = C(f);
  int rc = c->base->pMethods->xRead(c->base, buf, amt, off);
  if (rc != SQLITE_OK || !IsJournalPage(c, amt, off)) return rc;
  uint32_t pgno = 0;
  rc = JournalPageNumber(c, off, &pgno);
  if (rc != SQLITE_OK) return rc;
  if (!c->cipher->Open(static_cast<unsigned char*>(buf), static_cast<size_t>(amt), PageCipher::kJournal, pgno))
    return SQLITE_CORRUPT;
  return SQLITE_OK;
}

int JrnWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  CryptFile* c = C(f);
  // Writes that are not page images go through unchanged. A page image needs its page number
  // already written at off - 4, which the record order provides; without it the write fails.
  if (!IsJournalPage(c, amt, off)) return c->base->pMethods->xWrite(c->base, buf, amt, off);
  uint32_t pgno = 0;
  int rc = JournalPageNumber(c, off, &pgno);
  if (rc != SQLITE_OK) return SQLITE_IOERR_WRITE;
  unsigned char* out = c->scratch->data();
  if (!c->cipher->Seal(static_cast<const unsigned char*>(buf), out, static_cast<size_t>(amt), PageCipher::kJournal,
                       pgno))
    return SQLITE_IOERR_WRITE;
  return c->base->pMethods->xWrite(c->base, out, amt, off);
}

// The journal has no header shift, so sizes and offsets pass through.
int JrnTruncate(sqlite3_file* f, sqlite3_int64 size) { return C(f)->base->pMethods->xTruncate(C(f)->base, size); }
int JrnFileSize(sqlite3_file* f, sqlite3_int64* size) { return C(f)->base->pMethods->xFileSize(C(f)->base, size); }
int JrnFileControl(sqlite3_file* f, int op, void* arg) {
  return C(f)->base->pMethods->xFileControl(C(f)->base, op, arg);
}

// ---------------------------------------------------------------------------------------- temporary files

int MemRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  // Bytes past the end read as zero and return SQLITE_IOERR_SHORT_READ, which is what SQLite
  // expects from a read beyond the end of a file.
  std::vector<unsigned char>& m = *C(f)->memory;
  if (off < 0 || amt < 0) return SQLITE_IOERR_READ;
  size_t have = off < static_cast<sqlite3_int64>(m.size()) ? m.size() - static_cast<size_t>(off) : 0;
  size_t n = std::min(have, static_cast<size_t>(amt));
  if (n) std::memcpy(buf, m.data() + off, n);
  if (n < static_cast<size_t>(amt)) {
    std::memset(static_cast<unsigned char*>(buf) + n, 0, static_cast<size_t>(amt) - n);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int MemWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  std::vector<unsigned char>& m = *C(f)->memory;
  if (off < 0 || amt < 0) return SQLITE_IOERR_WRITE;
  // A write past the end grows the buffer with zeros. An allocation failure becomes SQLITE_NOMEM
  // rather than an exception escaping through SQLite's C code.
  size_t end = static_cast<size_t>(off) + static_cast<size_t>(amt);
  try {
    if (end > m.size()) m.resize(end);
  } catch (...) {
    return SQLITE_NOMEM;
  }
  std::memcpy(m.data() + off, buf, static_cast<size_t>(amt));
  return SQLITE_OK;
}

int MemTruncate(sqlite3_file* f, sqlite3_int64 size) {
  // Only shrinks; a larger size leaves the content as it is.
  if (size < static_cast<sqlite3_int64>(C(f)->memory->size())) C(f)->memory->resize(static_cast<size_t>(size));
  return SQLITE_OK;
}
int MemSync(sqlite3_file*, int) { return SQLITE_OK; }
int MemFileSize(sqlite3_file* f, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(C(f)->memory->size());
  return SQLITE_OK;
}
// Locks do nothing here: each open creates its own vector, which no other connection sees.
int MemLock(sqlite3_file*, int) { return SQLITE_OK; }
int MemCheckReservedLock(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int MemFileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int MemSectorSize(sqlite3_file*) { return 4096; }
int MemDeviceCharacteristics(sqlite3_file*) { return 0; }

sqlite3_io_methods MakeMethods(Role role) {
  // Zeroed first so that every method not set below stays null; iVersion 1 keeps SQLite from
  // calling the later methods.
  sqlite3_io_methods m;
  std::memset(&m, 0, sizeof m);
  m.iVersion = 1;  // no shared memory (no WAL), no memory mapping
  m.xClose = xClose;
  if (role == Role::kMemory) {
    m.xRead = MemRead;
    m.xWrite = MemWrite;
    m.xTruncate = MemTruncate;
    m.xSync = MemSync;
    m.xFileSize = MemFileSize;
    m.xLock = MemLock;
    m.xUnlock = MemLock;
    m.xCheckReservedLock = MemCheckReservedLock;
    m.xFileControl = MemFileControl;
    m.xSectorSize = MemSectorSize;
    m.xDeviceCharacteristics = MemDeviceCharacteristics;
    return m;
  }
  const bool db = role == Role::kDatabase;
  m.xRead = db ? DbRead : JrnRead;
  m.xWrite = db ? DbWrite : JrnWrite;
  m.xTruncate = db ? DbTruncate : JrnTruncate;
  m.xSync = xSync;
  m.xFileSize = db ? DbFileSize : JrnFileSize;
  m.xLock = xLock;
  m.xUnlock = xUnlock;
  m.xCheckReservedLock = xCheckReservedLock;
  m.xFileControl = db ? DbFileControl : JrnFileControl;
  m.xSectorSize = xSectorSize;
  m.xDeviceCharacteristics = xDeviceCharacteristics;
  return m;
}

// Built during static initialisation; xOpen points each file's head at one of these tables.
const sqlite3_io_methods g_db_methods = MakeMethods(Role::kDatabase);
const sqlite3_io_methods g_journal_methods = MakeMethods(Role::kJournal);
const sqlite3_io_methods g_memory_methods = MakeMethods(Role::kMemory);

// ---------------------------------------------------------------------------------------- the VFS

// Opens the file below; on failure everything is released and f->pMethods stays null.
int OpenBase(CryptFile* c, sqlite3_filename name, int flags, int* out_flags) {
  // The base file's size is known only to the base VFS, so it is allocated separately with calloc
  // rather than inside CryptFile.
  sqlite3_vfs* base = Base();
  c->base = static_cast<sqlite3_file*>(std::calloc(1, static_cast<size_t>(base->szOsFile)));
  if (!c->base) return SQLITE_NOMEM;
  int rc = base->xOpen(base, name, c->base, flags, out_flags);
  if (rc != SQLITE_OK) {
    // A failed xOpen may still have set pMethods, and then the file must be closed before it is
    // freed.
    if (c->base->pMethods) c->base->pMethods->xClose(c->base);
    std::free(c->base);
    c->base = nullptr;
  }
  return rc;
}

// A database file: write the header into a new file, check it in an existing one.
int PrepareDatabase(CryptFile* c, int flags) {
  // A new, empty file opened for writing gets the keys' header as its first bytes. Any other file
  // must begin with exactly that header, or the open fails with SQLITE_NOTADB; a file shorter than
  // the header fails the same way.
  const FileKeys& k = **c->keys;
  sqlite3_int64 size = 0;
  int rc = c->base->pMethods->xFileSize(c->base, &size);
  if (rc != SQLITE_OK) return rc;
  if (size == 0 && (flags & SQLITE_OPEN_READWRITE))
    return c->base->pMethods->xWrite(c->base, k.header.data(), static_cast<int>(k.header.size()), 0);
  std::string head(static_cast<size_t>(kCipherHeaderSize), '\0');
  rc = c->base->pMethods->xRead(c->base, &head[0], kCipherHeaderSize, 0);
  if (rc != SQLITE_OK || head != k.header) return SQLITE_NOTADB;
  return SQLITE_OK;
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  CryptFile* c = C(f);
  // SQLite hands in uninitialised memory. Zeroing it leaves head.pMethods null, which tells SQLite
  // after any failed return that there is nothing to close.
  std::memset(c, 0, sizeof *c);
  // WAL and super journals are refused, since the methods provide no shared memory.
  if (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL)) return SQLITE_CANTOPEN;
  if (!(flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL))) {
    // Statement journals, sorter files, temporary tables: in memory.
    c->role = Role::kMemory;
    c->memory = new std::vector<unsigned char>();
    if (out_flags) *out_flags = flags;
    c->head.pMethods = &g_memory_methods;
    return SQLITE_OK;
  }
  std::shared_ptr<const FileKeys> keys;
  if (flags & SQLITE_OPEN_MAIN_DB) {
    c->role = Role::kDatabase;
    // The pending keys serve one database open only. The pointer is cleared whether or not it was
    // set, so a second open on this thread without a new PendingKeys fails.
    if (t_pending) keys = *t_pending;
    t_pending = nullptr;
  } else {
    c->role = Role::kJournal;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A journal is opened after its database, so the database's entry exists by then.
    auto it = g_open_keys.find(sqlite3_filename_database(name));
    if (it != g_open_keys.end()) keys = it->second;
  }
  // Without keys, or with a null name (a temporary database), the file cannot be opened here.
  if (!keys || !name) return SQLITE_CANTOPEN;
  c->keys = new std::shared_ptr<const FileKeys>(keys);
  c->cipher = new PageCipher(*keys);
  c->scratch = new std::vector<unsigned char>(keys->page_size);
  // A cipher that failed to set up ends the open before any file is touched.
  int rc = c->cipher->ok() ? OpenBase(c, name, flags, out_flags) : SQLITE_CANTOPEN;
  if (rc == SQLITE_OK && c->role == Role::kDatabase) rc = PrepareDatabase(c, flags);
  // Cleans up in reverse; db_name is not set yet, so no map entry has to be removed.
  if (rc != SQLITE_OK) {
    if (c->base) {
      c->base->pMethods->xClose(c->base);
      std::free(c->base);
      c->base = nullptr;
    }
    delete c->keys;
    delete c->cipher;
    delete c->scratch;
    return rc;
  }
  if (c->role == Role::kDatabase) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The name pointer stays valid while the file is open, which is exactly as long as the entry
    // exists.
    c->db_name = name;
    g_open_keys[name] = keys;
  }
  c->head.pMethods = c->role == Role::kDatabase ? &g_db_methods : &g_journal_methods;
  return SQLITE_OK;
}

// Name operations go straight to the VFS below; deleting or probing a journal needs no keys.
int xDelete(sqlite3_vfs*, const char* name, int sync) { return Base()->xDelete(Base(), name, sync); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return Base()->xAccess(Base(), name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return Base()->xFullPathname(Base(), name, n, out);
}
// Extension loading through this VFS always fails: xDlOpen returns null and xDlError gives an
// empty message.
void* xDlOpen(sqlite3_vfs*, const char*) { return nullptr; }
void xDlError(sqlite3_vfs*, int n, char* msg) {
  if (n > 0) msg[0] = '\0';
}
void (*xDlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void xDlClose(sqlite3_vfs*, void*) {}
int xRandomness(sqlite3_vfs*, int n, char* out) { return Base()->xRandomness(Base(), n, out); }
int xSleep(sqlite3_vfs*, int us) { return Base()->xSleep(Base(), us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return Base()->xCurrentTime(Base(), t); }
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  sqlite3_vfs* b = Base();
  // The VFS below may have no xGetLastError.
  return b->xGetLastError ? b->xGetLastError(b, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return Base()->xCurrentTimeInt64(Base(), t); }

}  // namespace

// Registers the VFS once, not as the default, and returns the name under which connections are
// opened with it. The default VFS is asked only for mxPathname; iVersion 2 makes xCurrentTimeInt64
// available.
const char* CryptVfsName() {
  static sqlite3_vfs vfs;
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_initialize();
    sqlite3_vfs* def = sqlite3_vfs_find(nullptr);
    std::memset(&vfs, 0, sizeof vfs);
    vfs.iVersion = 2;
    // SQLite allocates this many bytes for each open file and passes them to xOpen.
    vfs.szOsFile = static_cast<int>(sizeof(CryptFile));
    vfs.mxPathname = def->mxPathname;
    vfs.zName = "qv_crypt";
    vfs.xOpen = xOpen;
    vfs.xDelete = xDelete;
    vfs.xAccess = xAccess;
    vfs.xFullPathname = xFullPathname;
    vfs.xDlOpen = xDlOpen;
    vfs.xDlError = xDlError;
    vfs.xDlSym = xDlSym;
    vfs.xDlClose = xDlClose;
    vfs.xRandomness = xRandomness;
    vfs.xSleep = xSleep;
    vfs.xCurrentTime = xCurrentTime;
    vfs.xGetLastError = xGetLastError;
    vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 0);
  });
  return vfs.zName;
}

// Publishes the keys for the next database open on this thread. The object must live until that
// open returns, because t_pending points into it; the destructor clears the pointer in case no
// open took the keys.
PendingKeys::PendingKeys(std::shared_ptr<const FileKeys> keys) : keys_(std::move(keys)) { t_pending = &keys_; }
PendingKeys::~PendingKeys() { t_pending = nullptr; }

}  // namespace qv::ts::internal
