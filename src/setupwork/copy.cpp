// Files from the installation archives: CopyFilesToFolder, DeleteFilesFromFolder, UnzipEntry,
// InstallTableFile, CopyLocalFiles, shared-file counters. Nothing here throws: every step returns a
// Status, and CopyFilesToFolder reports a failure once, at its single way out. The view's callbacks must
// not throw either.
#include <memory>

#include "installlog/install_log.h"
#include "medium/medium.h"
#include "setupwork/setupwork.h"
#include "setupwork/installed_files.h"
#include "setupwork/util.h"
#include "zip/zip.h"

namespace qv::setupwork {

namespace {

void Trace(WorkContext& ctx, const std::string& s) {
  if (ctx.view.trace) ctx.view.trace(s);
}
void ShowError(WorkContext& ctx, const std::string& s) {
  Trace(ctx, "Fehler: " + s);
  if (ctx.view.show_error) ctx.view.show_error(s);
}
void Log(WorkContext& ctx, const std::string& line) {
  if (ctx.log) ctx.log->AddLine(line);
}

// The file an archive row names: its "RelPathFile" below the base folder (or the folder of its leading
// placeholder). A path that would lead anywhere else is refused (medium::CheckRelPathFile).
Result<std::string> FileOfRow(WorkContext& ctx, const std::string& base, const std::string& rel_path_file) {
  QV_RETURN_IF_ERROR(medium::CheckRelPathFile(rel_path_file));
  if (ctx.resolve_file) return ctx.resolve_file(base, rel_path_file);
  std::string rest = rel_path_file;
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.erase(0, 1);
  return base + rest;
}

Status MakeDirs(WorkContext& ctx, const std::string& dir) {
  Trace(ctx, "ForceDirectories(" + dir + ")");
  if (ctx.journal) return ctx.journal->MakeDirs(dir);
  Journal plain(*ctx.host);  // inactive: makes the folders without records
  return plain.MakeDirs(dir);
}

Status PrepareWrite(WorkContext& ctx, const std::string& path) {
  if (ctx.journal) return ctx.journal->PrepareWrite(path);
  if (ctx.host->FileExists(path) && !ctx.host->DeleteFileForced(path))
    return Status::Error(kAccessDenied, "Datei nicht löschbar: " + path);
  return Status::Ok();
}

bool DeleteTracked(WorkContext& ctx, const std::string& path) {
  if (ctx.journal) return ctx.journal->RemoveFile(path);
  return ctx.host->DeleteFileForced(path);
}

}  // namespace

Status UnzipEntry(Host& host, const std::string& zip_file, const std::string& target) {
  return qv::zip::UnzipEntry(host.NativePath(zip_file), host.NativePath(target));
}

Status UnzipEntry(const std::string& zip_file, const std::string& target) {
  return UnzipEntry(DefaultHost(), zip_file, target);
}

bool AddSharedFileRef(WorkContext& ctx, const std::string& file) {
  HostCounterStore store(*ctx.host, ctx.journal);
  return platform::AddSharedFileRef(store, file);
}

Status InstallTableFile(WorkContext& ctx, const std::string& zip_file, const std::string& target) {
  Host& host = *ctx.host;
  bool is_nx1 = base::EndsWithIgnoreCase(target, ".nx1") && target.find_first_of("*?") == std::string::npos;
  if (is_nx1 && ctx.tables) {
    std::string work = host.TempFolder() + "MRV\\";
    Status s = host.MakeDir(work);
    if (!s.ok()) return s;
    std::string work_file = work + base::FileNameOf(target);
    s = UnzipEntry(host, zip_file, work_file);
    if (s.ok()) {
      s = ctx.tables->EncryptTable(
          host.NativePath(work_file), ctx.view.pump ? ctx.view.pump : [] {});
      if (s.ok()) s = host.CopyFileTo(work_file, target);
      if (!s.ok()) s = s.WithMessage("Tabelle " + target + " nicht installierbar: " + s.message());
    }
    host.DeleteFileForced(work_file);
    host.DeleteFileForced(work + "nxTrans.cfg");
    host.RemoveDir(work);
    return s;
  }
  Status s = UnzipEntry(host, zip_file, target);
  if (!s.ok()) return s;
  if (base::EndsWithIgnoreCase(target, ".nxd") && ctx.tables) {
    std::string stem = target.substr(0, target.size() - 4);
    std::string table = stem + ".nx1";
    if (host.FileExists(table)) {
      std::string diff = stem + "_diff.nx1";
      s = PrepareWrite(ctx, diff);
      if (s.ok()) s = host.MoveFileTo(target, diff);
      if (s.ok() && ctx.journal) s = ctx.journal->BackupInPlace(table);
      if (s.ok()) s = ctx.tables->ApplyDiff(host.NativePath(table), host.NativePath(diff));
      host.DeleteFileForced(diff);
      if (!s.ok()) return s.WithMessage("Differenzen-Tabelle " + target + ": " + s.message());
    }
  }
  return Status::Ok();
}

namespace {

// What CopyFilesToFolder copies from one archive table. A failure ends the run at that row; `unpacked`
// is false when an entry could not be unpacked (that failure is traced, not shown). `tmp` is the
// temporary ZIP file every "Data" BLOB is streamed to, once it was created.
struct CopyRun {
  WorkContext& ctx;
  InstalledFiles& installed_files;
  const std::string& table;
  const std::string& log_base;
  const std::string& base_folder;
  const std::string& group;
  const std::string& status_text;
  bool unpacked = true;
  std::string tmp;
};

// Installs one row that is not skipped: the file, its date and attributes, the log line, shortcuts of
// a "LINK.DAT".
Status CopyRow(CopyRun& run, ArchiveCursor& cursor, const FileRow& row, const std::string& target,
               const std::string& tmp) {
  WorkContext& ctx = run.ctx;
  Host& host = *ctx.host;
  if (ctx.view.item) ctx.view.item(target);
  QV_RETURN_IF_ERROR(cursor.SaveData(tmp));
  QV_RETURN_IF_ERROR(PrepareWrite(ctx, target));
  QV_RETURN_IF_ERROR(MakeDirs(ctx, base::FolderOf(target)));
  Status s = row.nx_crypt || base::EndsWithIgnoreCase(target, ".nxd") ? InstallTableFile(ctx, tmp, target)
                                                                      : UnzipEntry(host, tmp, target);
  if (!s.ok()) {
    Trace(ctx, "Entpacken fehlgeschlagen: " + target + " - " + s.message());
    run.unpacked = false;
    return s;
  }
  if (host.FileExists(target)) {
    run.installed_files.Record(target);
    // Date and attributes are only set: the file is in place, so a value that cannot be set is traced
    // and the installation goes on.
    auto a = host.GetAttributes(target);
    if (a.ok() && (*a & 1u)) host.SetAttributes(target, *a & ~1u);
    s = host.SetDosTime(target, static_cast<uint32_t>(row.file_date));
    if (!s.ok()) Trace(ctx, "Dateidatum nicht gesetzt: " + s.message());
    uint32_t attrib = static_cast<uint32_t>(row.file_attrib);
    s = host.SetAttributes(target, attrib == 0 ? 0x80u : attrib);
    if (!s.ok()) Trace(ctx, "Dateiattribute nicht gesetzt: " + s.message());
    if (IsProgramFile(target)) {
      // Users may write to the installation folder, but must not replace what administrators run.
      s = host.ProtectFile(target);
      if (!s.ok()) Trace(ctx, s.message());
    }
  }
  if (row.shared_file && AddSharedFileRef(ctx, target)) {
    Log(ctx, "Shared File: " + installlog::ToLogPath(target, run.log_base));
  } else {
    Log(ctx, "File Copy: " + installlog::ToLogPath(target, run.log_base));
  }
  if (base::EqualsIgnoreCase(base::FileNameOf(target), "LINK.DAT")) {
    QV_RETURN_IF_ERROR(GenerateShellLinksFromFile(ctx, target));
  }
  return Status::Ok();
}

Status CopyRows(CopyRun& run) {
  WorkContext& ctx = run.ctx;
  Host& host = *ctx.host;
  QV_ASSIGN_OR_RETURN(run.tmp, host.NewTempFile("ZIP"));
  if (ctx.view.status) ctx.view.status(run.status_text);
  if (ctx.view.item) ctx.view.item("");
  if (!ctx.archives) return Status::Error(kNotFound, "Installationsarchiv " + run.table + " nicht verfügbar");
  QV_ASSIGN_OR_RETURN(std::unique_ptr<ArchiveCursor> cursor, ctx.archives->Open(run.table, run.group));
  int64_t max = cursor->Count(), pos = 0;
  if (ctx.view.progress) ctx.view.progress(0, max);
  FileRow row;
  for (;;) {
    QV_ASSIGN_OR_RETURN(bool more, cursor->Next(&row));
    if (!more) break;
    QV_ASSIGN_OR_RETURN(std::string target, FileOfRow(ctx, run.base_folder, row.rel_path_file));
    bool exists = host.FileExists(target);
    std::string installed = exists ? host.FileVersionStamp(target) : "";
    if (row.version != medium::kDeletedVersion) {
      bool skip = false;
      if (!installed.empty() && installed >= row.version) {
        uint32_t want = 0;
        if (row.shared_file) {
          skip = true;
        } else if (ParseCrc(row.crc, &want)) {
          // Stamp and CRC-32 can be forged in a folder every user writes to: the file must also still be
          // what this wizard installed.
          skip = run.installed_files.Unchanged(target, want);
        }
      }
      if (!skip) QV_RETURN_IF_ERROR(CopyRow(run, *cursor, row, target, run.tmp));
    } else if (!installed.empty()) {
      if (DeleteTracked(ctx, target)) Log(ctx, "File Delete: " + installlog::ToLogPath(target, run.log_base));
    }
    ++pos;
    if (ctx.view.progress) ctx.view.progress(pos, max);
    if (ctx.view.pump) ctx.view.pump();
  }
  return Status::Ok();
}

}  // namespace

bool CopyFilesToFolder(WorkContext& ctx, int64_t size, const std::string& table, const std::string& log_base,
                       const std::string& base_folder, const std::string& group, const std::string& status_text) {
  Trace(ctx, "-CopyFilesToFolder: " + status_text + "  Komponente: " + table + "[" + group + "]");
  if (size == 0) return true;
  InstalledFiles installed_files(*ctx.host);
  CopyRun run{ctx, installed_files, table, log_base, base_folder, group, status_text, true, ""};
  // The one way out, whether the run failed or not: the temporary ZIP file goes, the error is shown, the
  // checksums of what was installed are kept and the view is cleared. (No destructor does this: the
  // platform may end the run at any call, as a killed process would end, and nothing may follow then.)
  Status s = CopyRows(run);
  if (!run.tmp.empty()) ctx.host->DeleteFileForced(run.tmp);
  if (!s.ok() && run.unpacked) ShowError(ctx, s.message());
  Status saved = installed_files.Save(ctx.journal);
  if (!saved.ok()) Trace(ctx, "Prüfsummen der installierten Dateien nicht gespeichert: " + saved.message());
  if (ctx.view.status) ctx.view.status("");
  if (ctx.view.item) ctx.view.item("");
  if (ctx.view.progress) ctx.view.progress(0, 0);
  return s.ok();
}

void DeleteFilesFromFolder(WorkContext& ctx, const std::string& table, const std::string& group,
                           const std::string& log_base, const std::string& base_folder) {
  Trace(ctx, "-DeleteFilesFromFolder: " + group);
  if (!ctx.archives) return;
  auto cursor = ctx.archives->Open(table, group);
  if (!cursor.ok()) {
    ShowError(ctx, cursor.status().message());
    return;
  }
  FileRow row;
  for (;;) {
    auto more = (*cursor)->Next(&row);
    if (!more.ok()) {
      ShowError(ctx, more.status().message());
      return;
    }
    if (!*more) break;
    if (Status bad = medium::CheckRelPathFile(row.rel_path_file); !bad.ok()) {
      ShowError(ctx, bad.message());
      return;
    }
    std::string path = base_folder + row.rel_path_file;
    if (ctx.host->FileExists(path)) {
      DeleteTracked(ctx, path);
      Log(ctx, "File Delete: " + installlog::ToLogPath(path, log_base));
    }
    if (ctx.view.pump) ctx.view.pump();
  }
}

namespace {
// Files of `dir` (and its subfolders) with extension `ext` ("*" = all), deepest folders first;
// hidden and system files are not found.
void FindFilesByExt(Host& host, const std::string& dir, const std::string& ext, std::vector<std::string>& out) {
  auto list = host.ListDir(dir);
  if (!list.ok()) return;
  for (auto& e : *list)
    if (e.is_dir && !e.name.empty() && e.name[0] != '.') FindFilesByExt(host, dir + e.name + "\\", ext, out);
  for (auto& e : *list) {
    if (e.is_dir) continue;
    auto a = host.GetAttributes(dir + e.name);
    if (a.ok() && (*a & 0x6u)) continue;
    if (ext == "*" || base::EndsWithIgnoreCase(e.name, "." + ext)) out.push_back(dir + e.name);
  }
}

Status CopyOver(WorkContext& ctx, const std::string& from, const std::string& to) {
  Status s = PrepareWrite(ctx, to);
  if (s.ok()) s = ctx.host->CopyFileTo(from, to);
  if (!s.ok()) return s.WithMessage("Kopieren fehlgeschlagen: " + from);
  return s;
}
}  // namespace

Status CopyLocalFiles(WorkContext& ctx, const std::string& old_folder_in, const std::string& client) {
  Host& host = *ctx.host;
  std::string old_folder = base::PathWithBackslash(old_folder_in);
  Trace(ctx, "CopyLocalFiles - Start: " + old_folder);
  auto top = host.ListDir(old_folder);
  if (top.ok()) {
    for (auto& e : *top) {
      if (e.is_dir || !base::StartsWithIgnoreCase(e.name, "Printer_") || !base::EndsWithIgnoreCase(e.name, ".dat"))
        continue;
      Status s = CopyOver(ctx, old_folder + e.name, client + e.name);
      if (!s.ok()) return s;
    }
  }
  const std::pair<const char*, const char*> subs[] = {{"Mandantenschreiben\\User\\", "rtf"},
                                                      {"Mandantenschreiben\\Serienbriefe\\", "lst"},
                                                      {"Etiketten\\Eigene\\", "lbl"},
                                                      {"ELSTER\\BESCHEID\\", "*"}};
  for (const auto& [sub, ext] : subs) {
    std::vector<std::string> files;
    FindFilesByExt(host, old_folder + sub, ext, files);
    for (auto& f : files) {
      std::string rel = f.substr(old_folder.size());
      std::string dest = client + rel;
      Status s = MakeDirs(ctx, base::FolderOf(dest));
      if (s.ok()) s = CopyOver(ctx, f, dest);
      if (!s.ok()) return s;
    }
  }
  if (host.FileExists(old_folder + "Online.ini")) {
    Status s = CopyOver(ctx, old_folder + "Online.ini", client + "Online.ini");
    if (!s.ok()) return s;
  }
  Trace(ctx, "CopyLocalFiles - Ende");
  return Status::Ok();
}

std::string MinimizeName(const std::string& path, const std::function<bool(const std::string&)>& fits) {
  if (!fits || fits(path)) return path;
  // drive part ("C:" or "\\server\share"), folders, file name
  std::string drive;
  std::string rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = rest.substr(0, 2);
    rest = rest.substr(2);
  }
  std::vector<std::string> parts;
  size_t p = 0;
  while (p <= rest.size()) {
    size_t e = rest.find('\\', p);
    parts.push_back(rest.substr(p, e == std::string::npos ? std::string::npos : e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  std::string file = parts.back();
  parts.pop_back();
  // drop folders from the left, keeping "drive\...\" in front
  size_t first = (!parts.empty() && parts[0].empty()) ? 1 : 0;
  for (size_t drop = first; drop < parts.size(); ++drop) {
    std::string t = drive + "\\...";
    for (size_t i = drop + 1; i < parts.size(); ++i) t += "\\" + parts[i];
    t += "\\" + file;
    if (fits(t)) return t;
  }
  if (fits("...\\" + file)) return "...\\" + file;
  if (fits(file)) return file;
  // keep as much of the end of the name as fits
  for (size_t cut = 1; cut < file.size(); ++cut)
    if (fits("..." + file.substr(cut))) return "..." + file.substr(cut);
  return "";
}

}  // namespace qv::setupwork
