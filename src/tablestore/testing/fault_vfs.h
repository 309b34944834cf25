// Fault injection for table store tests: a SQLite VFS that wraps the default one and fails the n-th
// write-type call (xWrite, xTruncate, xSync, xDelete) with an I/O error or "disk full", or crashes there.
#pragma once

namespace qv::ts::testing {

enum class Fault { kIoError, kDiskFull };

// Registers the VFS (once) and routes every table store connection through it.
void InstallFaultVfs();
// Routes connections back to SQLite's default VFS.
void UninstallFaultVfs();
// The n-th write-type call from now on fails (n >= 1); 0 = no fault. With sticky, every later call fails
// as well (a disk that stays full).
void ArmFault(int n, Fault fault, bool sticky = false);
// A crash at the n-th write-type call from now on (n >= 1): that call and every later one does nothing and
// fails, as if the process had ended there; reads go on. With lose_unsynced, writes that no xSync had
// made durable yet are taken back from the files at that moment, as a power failure would lose them
// (files closed in between count as synced).
void ArmCrash(int n, bool lose_unsynced);
// Write-type calls seen since the last ArmFault/ArmCrash.
int WriteCalls();
// Whether the armed fault or crash has fired.
bool FaultFired();

}  // namespace qv::ts::testing
