// System locations and file helpers of the shared runtime. Paths are Windows paths; folder results end
// with a backslash. Operations documented as raising throw EMVError with the German message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace qv::runtime {

using base::PathWithBackslash;

// ---- locations ----
// The file name part as the file system reports it (resolves "~" short names); "" when Path does not
// exist or is a folder.
std::string LongFileName(const std::string& path);
// Raises "Systemverzeichnis konnte nicht ermittelt werden".
std::string SystemFolder();
// Raises "Windowsverzeichnis konnte nicht ermittelt werden".
std::string WindowsFolder();
// HKLM "\Software\Microsoft\Windows\CurrentVersion" "ProgramFilesDir" / "CommonFilesDir"; "\" when missing.
std::string ProgramFilesFolder();
std::string CommonFilesFolder();
// Kinds 0..3: the four above; 4..10: the shell folders (Desktop, Start Menu, Programs, Startup, Personal,
// My Pictures, AppData) under HKLM when all_users, else HKCU. Raises "Kann Registry nicht lesen!" when
// the shell-folder key cannot be opened.
enum SpecialFolderKind {
  kSystemFolder = 0,
  kWindowsFolder,
  kProgramFilesFolder,
  kCommonFilesFolder,
  kDesktopFolder,
  kStartMenuFolder,
  kProgramsFolder,
  kStartupFolder,
  kDocumentsFolder,
  kPicturesFolder,
  kAppDataFolder
};
std::string SpecialFolder(int kind, bool all_users);
// The folders where the installation puts shell links: desktop, start menu, programs, startup and quick
// launch, of all users ("Common ..." values) and of the current user, from the "Shell Folders" key (those
// that can be read; with trailing backslash).
std::vector<std::string> StandardLinkFolders();

// ---- waiting ----
// Returns after at least `ms` milliseconds; window messages keep being processed meanwhile.
void WaitMs(uint32_t ms);
// Processes window messages until the tick count has advanced by `ms` (the uninstaller's busy wait).
void WaitTicks(uint32_t ms);

// ---- files ----
// False when missing; clears read-only; deletes; then waits (100 ms steps, at most 10) until it is gone.
bool DeleteFileForced(const std::string& file_name);
// Clears read-only of `old_name`, renames, restores read-only on `new_name`; the rename's result.
bool MoveFileForced(const std::string& old_name, const std::string& new_name);
// Deletes every file and subfolder below `folder` (with trailing backslash); failures are ignored. A
// subfolder that is a link or junction is removed as the link; its target is never entered. An empty or
// blank `folder` is refused (nothing happens): it is not the root of the current drive.
void ClearFolder(const std::string& folder);
// ClearFolder, then removes `folder` itself; an empty or blank `folder` is refused likewise.
void DeleteFolder(const std::string& folder);
// Appends Folder + name of every file with the extension ("*" = all) below `folder`, the deepest folders
// first; hidden and system files are not found, folders starting with "." are not entered.
void FindFilesByExt(const std::string& folder, const std::string& extension, std::vector<std::string>* list);
// The temporary folder + name; for an empty name a new unique empty file ("TMP" prefix). Raises the
// system error (code and text) when the temporary folder or file cannot be had.
std::string TempName(const std::string& name);

// ---- checksums ----
uint32_t CrcOfText(const std::string& text);  // the text's bytes as given
// The whole stream from position 0 in 1024-byte blocks; the position is restored. Raises
// "CRC-Summe nicht ermittelbar!" when the stream cannot be read.
uint32_t CrcOfStream(platform::FileReader& stream);
// Opens read-only (sharing allowed) and returns CrcOfStream. Raises "CRC-Summe nicht ermittelbar!".
uint32_t CrcOfFile(const std::string& file_name);

// An in-memory stream for CrcOfStream.
class MemoryStream : public platform::FileReader {
 public:
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(void* buffer, size_t size) override;
  Result<uint64_t> Size() override { return static_cast<uint64_t>(data_.size()); }
  uint64_t Position() const override { return pos_; }
  Status Seek(uint64_t position) override;

 private:
  std::string data_;
  uint64_t pos_ = 0;
};

// ---- versions ----
// The fixed file version's two halves; both 0 when the file has none (or does not exist).
void GetFileVersion(const std::string& file_name, uint32_t* ms, uint32_t* ls);
// "002.010.000.123" for a versioned file, else the modification time "ddmmyyyy.hhnnss"; "" when missing.
std::string FileVersionStamp(const std::string& file_name);

// ---- shared files (the counters of platform/shared_files.h, on the current Platform) ----
// Increments the counter (a missing one counts as 0); true when it was written.
bool AddSharedFileRef(const std::string& file_name);
// Decrements; true when no installation uses the file any more (the value is then deleted). A value
// that is no DWORD is left alone and the file counts as in use.
bool ReleaseSharedFileRef(const std::string& file_name);

// ---- firewall ----
// Enters the running program in the firewall's list of authorised applications; every error is ignored.
void AllowThroughFirewall();

}  // namespace qv::runtime
