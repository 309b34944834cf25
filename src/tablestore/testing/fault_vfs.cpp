/*
 * Wraps SQLite's default VFS so tests can fail a chosen write-type call or simulate a crash there.
 * Every file opened through it is listed in g_open with an undo log; while a crash with
 * lose_unsynced is armed and has not fired, xWrite and xTruncate record through RememberBefore
 * what they are about to overwrite or cut off, and a successful xSync empties that file's log.
 * When Inject reaches the crash call, LoseUnsynced replays every log backwards, leaving only
 * synced content, and from then on every write-type call fails without reaching the file.
 */
#include "tablestore/testing/fault_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tablestore/sql.h"

namespace qv::ts::testing {

namespace {

sqlite3_vfs g_vfs;
sqlite3_vfs* g_real = nullptr;
int g_calls = 0;
int g_fail_at = 0;
bool g_sticky = false;
bool g_fired = false;
Fault g_fault = Fault::kIoError;
bool g_crash = false;          // the armed event is a crash
bool g_lose_unsynced = false;  // a crash takes back what no sync made durable

// What a file held before a write that no sync has made durable yet.
struct Undo {
  sqlite3_int64 offset;
  std::string old_bytes;   // the bytes the write replaced (up to the old end of the file)
  sqlite3_int64 old_size;  // file size before the write
};

struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
  std::vector<Undo>* undo;  // since the last xSync
};

// Holds pointers into SQLite-allocated FaultFile records; xClose removes each before its record
// goes away.
std::vector<FaultFile*> g_open;  // files open through this VFS

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

// Takes back every unsynced write of every open file, newest first.
void LoseUnsynced() {
  for (FaultFile* ff : g_open) {
    sqlite3_file* r = ff->real;
    // Newest first: each entry restores the state just before its own call, so the last one
    // replayed leaves the file as it was at the last sync. Example: on a 4096-byte file a 100-byte
    // write at 4000 saved 96 old bytes and size 4096; undo writes the 96 back and truncates the
    // 4-byte overhang.
    for (auto it = ff->undo->rbegin(); it != ff->undo->rend(); ++it) {
      if (!it->old_bytes.empty())
        r->pMethods->xWrite(r, it->old_bytes.data(), static_cast<int>(it->old_bytes.size()), it->offset);
      // A write that extended the file is cut back; a truncate was undone by writing the cut-off bytes.
      r->pMethods->xTruncate(r, it->old_size);
    }
    ff->undo->clear();
  }
}

int Inject(int io_code) {
  ++g_calls;
  // The crash branch comes first and ignores sticky and the fault kind: every call from n on fails
  // with its own I/O code. Only the first failing call replays the logs.
  if (g_fail_at > 0 && g_crash && g_calls >= g_fail_at) {
    if (!g_fired && g_lose_unsynced) LoseUnsynced();
    g_fired = true;
    return io_code;
  }
  // Same rule as a plain fault: only call n fails, or with sticky every call from n on.
  if (g_fail_at > 0 && (g_calls == g_fail_at || (g_sticky && g_calls > g_fail_at))) {
    g_fired = true;
    return g_fault == Fault::kDiskFull ? SQLITE_FULL : io_code;
  }
  return SQLITE_OK;
}

// Remembers what [offset, offset + n) and the file size were, before a write or truncate changes them.
void RememberBefore(FaultFile* ff, sqlite3_int64 offset, sqlite3_int64 n) {
  // Records only while an armed crash may still lose data; after firing nothing reaches the file
  // anyway, and if the size cannot be read the call goes on unrecorded.
  if (!g_crash || !g_lose_unsynced || g_fired) return;
  sqlite3_file* r = ff->real;
  sqlite3_int64 size = 0;
  if (r->pMethods->xFileSize(r, &size) != SQLITE_OK) return;
  Undo u{offset, std::string(), size};
  // Only bytes that existed are saved: a 4096-byte write at offset 4096 into a 4096-byte file
  // saves none and is undone just by cutting back to old_size.
  const sqlite3_int64 end = std::min(size, offset + n);
  if (end > offset) {
    u.old_bytes.resize(static_cast<size_t>(end - offset));
    r->pMethods->xRead(r, &u.old_bytes[0], static_cast<int>(end - offset), offset);
  }
  ff->undo->push_back(std::move(u));
}

int xClose(sqlite3_file* f) {
  FaultFile* ff = reinterpret_cast<FaultFile*>(f);
  int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
  sqlite3_free(Real(f));
  g_open.erase(std::remove(g_open.begin(), g_open.end(), ff), g_open.end());
  // Writes still unsynced at close are dropped with the log, so a later crash cannot take them
  // back.
  delete ff->undo;
  ff->undo = nullptr;
  return rc;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) { return Real(f)->pMethods->xRead(Real(f), p, n, off); }
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  int rc = Inject(SQLITE_IOERR_WRITE);
  if (rc != SQLITE_OK) return rc;
  // Recorded after Inject passed, so a failed call leaves no log entry.
  RememberBefore(reinterpret_cast<FaultFile*>(f), off, n);
  return Real(f)->pMethods->xWrite(Real(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  int rc = Inject(SQLITE_IOERR_TRUNCATE);
  if (rc != SQLITE_OK) return rc;
  sqlite3_int64 old = 0;
  // Only a shrink is recorded: for 8192 to 4096 bytes the cut-off 4096 bytes at offset 4096 are
  // saved with old_size 8192, so undo writes them back.
  if (Real(f)->pMethods->xFileSize(Real(f), &old) == SQLITE_OK && old > size)
    RememberBefore(reinterpret_cast<FaultFile*>(f), size, old - size);
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
  int rc = Inject(SQLITE_IOERR_FSYNC);
  if (rc != SQLITE_OK) return rc;
  rc = Real(f)->pMethods->xSync(Real(f), flags);
  // Only this file's log is emptied, and only when the real sync succeeded.
  if (rc == SQLITE_OK) reinterpret_cast<FaultFile*>(f)->undo->clear();
  return rc;
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int xLock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int xUnlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

const sqlite3_io_methods kMethods = {1,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// undo stays null and the file stays out of g_open unless the real open succeeds, so failed opens
// never reach LoseUnsynced or xClose's cleanup.
int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  FaultFile* ff = reinterpret_cast<FaultFile*>(f);
  ff->base.pMethods = nullptr;
  ff->undo = nullptr;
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
  ff->undo = new std::vector<Undo>();
  g_open.push_back(ff);
  return SQLITE_OK;
}
int xDelete(sqlite3_vfs*, const char* name, int sync) {
  int rc = Inject(SQLITE_IOERR_DELETE);
  if (rc != SQLITE_OK) return rc;
  return g_real->xDelete(g_real, name, sync);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void xDlError(sqlite3_vfs*, int n, char* msg) { g_real->xDlError(g_real, n, msg); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_real->xDlSym(g_real, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int xSleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return g_real->xCurrentTime(g_real, t); }
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return g_real->xCurrentTimeInt64(g_real, t); }

}  // namespace

// Only the first call builds and registers the VFS; szOsFile makes SQLite allocate a whole
// FaultFile, undo pointer included.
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
  // Also leaves crash mode, so RememberBefore stops recording.
  g_crash = false;
}

// Clears g_crash, so ArmCrash must set its flags after calling this.
void ArmFault(int n, Fault fault, bool sticky) {
  g_calls = 0;
  g_fail_at = n;
  g_fault = fault;
  g_sticky = sticky;
  g_fired = false;
  g_crash = false;
}

// Arms a sticky I/O fault and then switches to crash mode; undo logs are emptied so only writes
// made after arming can be lost.
void ArmCrash(int n, bool lose_unsynced) {
  ArmFault(n, Fault::kIoError, true);
  g_crash = true;
  g_lose_unsynced = lose_unsynced;
  for (FaultFile* ff : g_open) ff->undo->clear();  // what happened before counts as durable
}

int WriteCalls() { return g_calls; }
bool FaultFired() { return g_fired; }

}  // namespace qv::ts::testing
