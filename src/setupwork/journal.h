// The on-disk rollback journal of one installation run (format: JOURNAL.md).
//
// Before the run changes anything it records what it is about to change: a folder it creates, a file it
// creates, a file it overwrites or deletes (the old file is first moved to a backup beside the journal),
// a registry value it writes or deletes (with the old value). Each record is flushed to the disk before
// the change is made, so after a crash, a kill or a power loss the next start of the wizard restores the
// previous state (RecoverInterruptedRun / RecoverAllInterruptedRuns). Commit() ends the run and throws the
// backups away; Rollback() undoes every change in reverse order and restores every backup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "setupwork/host.h"

namespace qv::setupwork {

// Name of the journal file and of its backup folder inside the run's record folder (JournalFolder).
inline constexpr const char* kJournalName = "install.journal";
inline constexpr const char* kBackupFolderName = "install.backup";
// Registry key (HKLM) listing the journals of runs in progress: value name = journal path, value = the
// installation folder of the run.
inline constexpr const char* kPendingKey = "\\SOFTWARE\\Morvane\\Setup\\PendingRollback";

// The record folder of runs into `folder`: Host::RecordFolder() + "Runs\\" + a name derived from the
// folder (so each installation folder has its own), with trailing backslash; empty when the record
// folder is not available. Journal and backups never lie in the installation folder, which every user
// may write to.
std::string JournalFolder(Host& host, const std::string& folder);

class Journal {
 public:
  explicit Journal(Host& host) : host_(host) {}
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Starts a run into the installation folder `folder` (with trailing backslash); its journal lives in
  // JournalFolder(folder). A journal found there from an earlier run is rolled back when the pending list
  // names it and set aside otherwise; a journal an older version left in `folder` itself is handled
  // alike. Creates the folder (and its
  // parents) when missing and records them, so the rollback removes them again.
  // REQUIRES: !active(). Error when the journal cannot be written (nothing has been changed then).
  Status Begin(const std::string& folder);
  bool active() const { return active_; }
  const std::string& folder() const { return folder_; }

  // ---- records; each is durable before it returns. When not active they do the change unjournaled.
  // Creates `dir` and every missing parent, recording each created one.
  Status MakeDirs(const std::string& dir);
  // Call before writing `path`: a missing file is recorded as new, an existing one is moved to the
  // backup folder (so `path` is free afterwards). Error: nothing was changed.
  Status PrepareWrite(const std::string& path);
  // Moves an existing file to the backup (recorded); false when it could not be removed.
  bool RemoveFile(const std::string& path);
  // Copies an existing file to the backup without removing it (for files changed in place, as the
  // settings file). Repeated calls for the same path keep only the first backup.
  Status BackupInPlace(const std::string& path);
  // Records the current state of a registry value (absent or its value), then writes / deletes it.
  Status RegWrite(RegRoot root, const std::string& key, const std::string& name, const RegValue& value);
  Status RegDelete(RegRoot root, const std::string& key, const std::string& name);
  // Records the current value only (the caller changes it itself).
  Status RecordRegValue(RegRoot root, const std::string& key, const std::string& name);

  // Ends the run successfully: backups and journal are removed.
  Status Commit();
  // Undoes the run: every recorded change in reverse order. Never stops on a single failure; returns
  // the paths that could not be restored (empty = exact restore).
  std::vector<std::string> Rollback();

 private:
  Status Append(const std::string& record);
  std::string NextBackupName();

  Host& host_;
  bool active_ = false;
  std::string folder_;
  std::string record_dir_;
  std::string journal_path_;
  int backup_seq_ = 0;
  std::vector<std::string> backed_up_in_place_;
};

// Rolls back an interrupted run into `folder` (with trailing backslash); does nothing when there is no
// journal or when the journal is not listed under kPendingKey (a journal planted anywhere is never
// obeyed; an unlisted one is set aside). Returns true when a run was rolled back.
// Call first thing at wizard start.
bool RecoverInterruptedRun(Host& host, const std::string& folder);
// The same for every journal listed under kPendingKey (a first installation killed before its folder
// was recorded anywhere else). Returns the number of runs rolled back.
int RecoverAllInterruptedRuns(Host& host);

// Rollback of a journal file: used by Rollback and the recovery. Exposed for tests. Backups are taken
// only from the journal's own backup folder and only under the names it gives ("000001.bak"); records
// with other backup names or paths that are not plain absolute paths (installlog::NormalizePath) are
// skipped.
std::vector<std::string> RollbackJournalFile(Host& host, const std::string& journal_path);

// Renames an untrusted journal to "<name>.ignored" (replacing an earlier one), so it is never obeyed and
// stays for inspection; its backup folder is left alone.
void SetJournalAside(Host& host, const std::string& journal_path);

}  // namespace qv::setupwork
