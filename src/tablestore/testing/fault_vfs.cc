/*
 * Wraps SQLite's default VFS so tests can make a chosen write-type call fail. InstallFaultVfs
 * captures the default VFS once and registers a copy named "qv_fault" whose file and system entry
 * points forward to it. xWrite, xTruncate, xSync and xDelete first pass through Inject, which
 * counts calls since the last ArmFault and may return an error instead of forwarding. The fault
 * state lives in file-level globals, so one armed fault spans every file opened through this VFS.
 */
#include "tablestore/testing/fault_vfs.h"

#include <sqlite3.h>

#include <cstring>

#include "tablestore/sql.h"

namespace qv::ts::testing {

namespace {

sqlite3_vfs g_vfs;
// Set on the first install; while non-null, later installs skip building and registering the VFS.
sqlite3_vfs* g_real = nullptr;
int g_calls = 0;
// 1-based number of the call that fails; 0 disarms, but Inject still counts calls.
int g_fail_at = 0;
bool g_sticky = false;
bool g_fired = false;
Fault g_fault = Fault::kIoError;

// SQLite allocates szOsFile = sizeof(FaultFile) bytes per open file; base comes first so the
// sqlite3_file* SQLite passes in can be cast back, and real points to a separately allocated file
// of the default VFS.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

// With n = 3, calls 1 and 2 pass and call 3 fails; without sticky call 4 passes again, with sticky
// every call from 3 on fails. Disk full makes any failing call return SQLITE_FULL, otherwise the
// caller's own I/O error code comes back.
int Inject(int io_code) {
  ++g_calls;
  if (g_fail_at > 0 && (g_calls == g_fail_at || (g_sticky && g_calls > g_fail_at))) {
    g_fired = true;
    return g_fault == Fault::kDiskFull ? SQLITE_FULL : io_code;
  }
  return SQLITE_OK;
}

// Closes the inner file only if its open set methods, then frees its allocation.
int xClose(sqlite3_file* f) {
  int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
  sqlite3_free(Real(f));
  return rc;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) { return Real(f)->pMethods->xRead(Real(f), p, n, off); }
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  int rc = Inject(SQLITE_IOERR_WRITE);
  if (rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xWrite(Real(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  int rc = Inject(SQLITE_IOERR_TRUNCATE);
  if (rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
  int rc = Inject(SQLITE_IOERR_FSYNC);
  if (rc != SQLITE_OK) return rc;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int xLock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int xUnlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

const sqlite3_io_methods kMethods = {
    1, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock, xFileControl,
    xSectorSize, xDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// base.pMethods is cleared first so a failed open leaves SQLite nothing to close on this wrapper;
// the inner file is zeroed before the default xOpen and released on failure. Opens are neither
// counted nor failed.
int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  FaultFile* ff = reinterpret_cast<FaultFile*>(f);
  ff->base.pMethods = nullptr;
  ff->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_real->szOsFile));
  if (!ff->real) return SQLITE_NOMEM;
  std::memset(ff->real, 0, static_cast<size_t>(g_real->szOsFile));
  int rc = g_real->xOpen(g_real, name, ff->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (ff->real->pMethods) ff->real->pMethods->xClose(ff->real);
    sqlite3_free(ff->real);
    ff->real = nullptr;
    return rc;
  }
  ff->base.pMethods = &kMethods;
  return SQLITE_OK;
}
int xDelete(sqlite3_vfs*, const char* name, int sync) {
  int rc = Inject(SQLITE_IOERR_DELETE);
  if (rc != SQLITE_OK) return rc;
  return g_real->xDelete(g_real, name, sync);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return g_real->xFullPathname(g_real, name, n, out); }
void* xDlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void xDlError(sqlite3_vfs*, int n, char* msg) { g_real->xDlError(g_real, n, msg); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_real->xDlSym(g_real, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int xSleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return g_real->xCurrentTime(g_real, t); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : 0; }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return g_real->xCurrentTimeInt64(g_real, t); }

}  // namespace

// Only the first call builds and registers the VFS; the memset leaves fields past version 2 zero,
// and passing 0 keeps SQLite's own default VFS as the process default.
void InstallFaultVfs() {
  if (!g_real) {
    g_real = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(sizeof(FaultFile));
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "qv_fault";
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    sqlite3_vfs_register(&g_vfs, 0);
  }
  internal::SetVfsName("qv_fault");
}

void UninstallFaultVfs() {
  internal::SetVfsName(nullptr);
  g_fail_at = 0;
}

// Resets the counter so n counts from this call; n = 0 only counts, which gives a dry run.
void ArmFault(int n, Fault fault, bool sticky) {
  g_calls = 0;
  g_fail_at = n;
  g_fault = fault;
  g_sticky = sticky;
  g_fired = false;
}

int WriteCalls() { return g_calls; }
bool FaultFired() { return g_fired; }

}  // namespace qv::ts::testing
