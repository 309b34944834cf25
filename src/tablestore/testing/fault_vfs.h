// Fault injection for table store tests: a SQLite VFS that wraps the default one and fails the n-th
// write-type call (xWrite, xTruncate, xSync) with an I/O error or "disk full".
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
// Write-type calls seen since the last ArmFault.
int WriteCalls();
// Whether the armed fault has fired.
bool FaultFired();

}  // namespace qv::ts::testing
