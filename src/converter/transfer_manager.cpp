/*
 * Drives one conversion run. Option text is parsed into a settings record, and CheckEnvironment
 * copies the active settings onto the structure converter and the data mover. TransferTables then
 * walks the source's table list and hands each table to TransferTable. TransferTable decides
 * whether to create, empty or keep the target and copies the data; when the copy into a table it
 * created fails, it repairs the source and tries once more. Per-table outcomes are counted, and
 * RunBatch turns the counts into an exit code. CheckEnvironment must run before TransferTables,
 * because only it pushes the settings into the other objects.
 */
#include "converter/transfer_manager.h"

#include <cstdio>

namespace qv::converter {
namespace {

// Index i is the TNxiTransferType value i; the bound 4 in the functions below must match this
// array's length.
const char* const kTypeNames[] = {"nttMerge", "nttReplace", "nttDuplicate", "nttLayout"};
const char* const kTypeCaptions[] = {
    "Struktur und Daten beibehalten [ntt&Merge]", "Struktur beibehalten und Daten ersetzen [ntt&Replace]",
    "Struktur und Daten ersetzen [ntt&Duplicate]", "Struktur ersetzen, Daten ignorieren (nur Schema) [ntt&Layout]"};
// Index i is the TNxiStringHandling value i; the bound 3 in the functions below depends on this
// array's length.
const char* const kHandlingNames[] = {"nshSource", "nshNull", "nshEmpty"};
const char* const kHandlingCaptions[] = {"Vorhandener Wert beibehalten [nsh&Source]",
                                         "Leere Texte nach null-Felder wandeln [nsh&Null]",
                                         "null-Felder zu leerem Text wandeln [nsh&Empty]"};

const char kAskShowLog[] = "Es konnten nicht alle Tabellen konvertiert werden! Fehlerprotokoll anzeigen?";

}  // namespace

// An out-of-range value, such as the -1 from a failed name lookup, gives an empty name.
std::string TransferTypeName(int t) { return t >= 0 && t < 4 ? kTypeNames[t] : ""; }
std::string StringHandlingName(int h) { return h >= 0 && h < 3 ? kHandlingNames[h] : ""; }
// Linear search with SameText; the index found is the enumeration value, and -1 means that no name
// matched.
int TransferTypeFromName(const std::string& n) {
  for (int i = 0; i < 4; ++i)
    if (SameText(n, kTypeNames[i])) return i;
  return -1;
}
int StringHandlingFromName(const std::string& n) {
  for (int i = 0; i < 3; ++i)
    if (SameText(n, kHandlingNames[i])) return i;
  return -1;
}
const char* TransferTypeCaption(int t) { return t >= 0 && t < 4 ? kTypeCaptions[t] : ""; }
const char* StringHandlingCaption(int h) { return h >= 0 && h < 3 ? kHandlingCaptions[h] : ""; }

TNxiTransferManager::TNxiTransferManager(TNxiCommandLineParser& options, TNxiBasicDataEngine* source,
                                         TNxiBasicDataEngine* target, TNxiBasicStructureConverter* converter,
                                         TNxiBasicDataMover* mover)
    : Options(options), SourceEngine(source), TargetEngine(target), StructureConverter(converter), DataMover(mover) {
  // ReadOptions runs while OnApplyManagerToView is still empty, so the view callback fires only on
  // later calls.
  ReadOptions();
}

// Parses into a local record and copies it into OptionSettings and Settings only after every field
// was read. A throwing parse therefore leaves both unchanged and returns false, but NoWait is set
// first and keeps its new value even then.
bool TNxiTransferManager::ReadOptions() {
  try {
    TNxiTransferSettings s;
    NoWait = Options.GetBoolean("nowait");
    // An unknown name yields -1, which no branch of TransferTable tests for, so such a table is
    // handled like nttMerge.
    s.TransferType = TransferTypeFromName(Options.GetValue("ot", "nttMerge"));
    s.StringHandling = StringHandlingFromName(Options.GetValue("os", "nshSource"));
    // The code reads ob[0] and ob[1], and oi[0] to oi[8] below, so it relies on SplitFields
    // returning at least the requested count of entries, even when -oi is absent.
    auto ob = SplitFields(Options.GetValue("ob", "100;Record(s)"), 2);
    s.BlockSizeValue = ob[0];
    s.BlockSizeUnit = ob[1];
    auto oi = SplitFields(Options.GetValue("oi"), 9);
    s.Language = oi[0];
    s.Sorting = oi[1];
    // A locale that is not a number becomes -1.
    s.Locale = static_cast<int>(StrToIntDef(oi[2], -1));
    s.IgnoreCase = TextToBool(oi[3]);
    s.IgnoreWidth = TextToBool(oi[4]);
    s.UseStringSort = TextToBool(oi[5]);
    s.IgnoreKanaType = TextToBool(oi[6]);
    s.IgnoreSymbols = TextToBool(oi[7]);
    s.IgnoreNonSpace = TextToBool(oi[8]);
    s.IndexSubstitutes = Options.GetValue("op", "NX$PRIMARY;NX$INDEX");
    s.ConvertIndexes = Options.GetBoolean("ox", true);
    OptionSettings = s;
    Settings = s;
    if (OnApplyManagerToView) OnApplyManagerToView();
    return true;
  } catch (...) {
    return false;
  }
}

// Null parts are skipped and the manager's own hook is set last; RunBatch calls this with nullptr
// to detach every part before the display is destroyed.
void TNxiTransferManager::SetHooks(TNxiDisplayHook* hook) {
  if (SourceEngine) SourceEngine->SetDisplayHook(hook);
  if (TargetEngine) TargetEngine->SetDisplayHook(hook);
  if (StructureConverter) StructureConverter->SetDisplayHook(hook);
  if (DataMover) DataMover->SetDisplayHook(hook);
  SetDisplayHook(hook);
}

void TNxiTransferManager::RunBatch() {
  // Without a CreateBatchDisplay callback, the run proceeds with a null hook.
  std::unique_ptr<TNxiDisplayHook> display = CreateBatchDisplay ? CreateBatchDisplay() : nullptr;
  SetHooks(display.get());
  // Declared after display, so it is destroyed first and runs on every exit from RunBatch,
  // including an escaping exception. It flushes the target's events while the hook is still
  // attached, ends the display, and detaches all hooks before freeing the display so that no part
  // keeps a dangling pointer. Each call that may throw is wrapped so the destructor itself never
  // throws.
  struct EndGuard {
    TNxiTransferManager* m;
    std::unique_ptr<TNxiDisplayHook>& d;
    ~EndGuard() {
      try {
        if (m->TargetEngine) m->TargetEngine->FlushEvents();
      } catch (...) {
      }
      if (d) {
        try {
          d->EndRun();
        } catch (...) {
        }
      }
      m->SetHooks(nullptr);
      d.reset();
    }
  } guard{this, display};
  // Every early return before the transfer starts leaves kExitNotReachable: a missing part, a
  // failed Initialize or a failed CheckEnvironment.
  exitCode_ = kExitNotReachable;
  if (display) display->BeginRun();
  if (!SourceEngine || !TargetEngine || !StructureConverter || !DataMover) return;
  if (!SourceEngine->Initialize() || !TargetEngine->Initialize()) return;
  ShowStatus("Überpfüfe Umgebung ...");
  if (!CheckEnvironment()) return;
  ShowStatus("Konvertiere Tabellen ...");
  exitCode_ = kExitUnexpected;  // until the run has counted its tables
  // With nowait nobody may be asked: the caller (the setup wizard) waits for the process, and the exit code
  // and the event table say what failed.
  if (!TransferTables() && !NoWait) {
    if (AskYesNo(kAskShowLog)) ShowEventLog();
  }
  // Precedence runs cancelled, then failed, then losses; for example, three tables with one failed
  // and one converted with losses give kExitTablesFailed (3). An empty table list counts nothing
  // and gives kExitConverted.
  if (cancelled_)
    exitCode_ = kExitCancelled;
  else if (FailedCount > 0)
    exitCode_ = kExitTablesFailed;
  else if (LossCount > 0)
    exitCode_ = kExitWithLosses;
  else
    exitCode_ = kExitConverted;
  ShowStatus("Fertig ...");
}

void TNxiTransferManager::RunInteractive() {
  // Unlike RunBatch, this path has no display, exit code or nowait check; the question is always
  // asked when the transfer reports a problem.
  if (CheckEnvironment() && !TransferTables()) {
    if (AskYesNo(kAskShowLog)) ShowEventLog();
  }
}

// Must precede TransferTables, because it copies Settings into the converter and the mover.
bool TNxiTransferManager::CheckEnvironment() {
  LogEvent(ekInformation, "Übertragungsumgebungs-Test gestartet");
  if (!SourceEngine->CheckConnection()) return false;
  if (!TargetEngine->CheckConnection()) return false;
  TNxiBasicStructureConverter& c = *StructureConverter;
  c.Locale = Settings.Locale;
  c.IgnoreCase = Settings.IgnoreCase;
  c.IgnoreWidth = Settings.IgnoreWidth;
  c.UseStringSort = Settings.UseStringSort;
  c.IgnoreKanaType = Settings.IgnoreKanaType;
  c.IgnoreSymbols = Settings.IgnoreSymbols;
  c.IgnoreNonSpace = Settings.IgnoreNonSpace;
  auto subst = SplitToken(Settings.IndexSubstitutes, ";");
  c.PrimaryIndexSubstitute = subst.first;
  c.SecondaryIndexSubstitute = subst.second;
  c.ConvertIndexes = Settings.ConvertIndexes;
  TNxiBasicDataMover& m = *DataMover;
  // A non-number falls back to 1, and anything beyond ±0x7FFFFFFF also becomes 1 so that the int
  // cast cannot overflow; for example, "5000000000" gives 1.
  long long block = StrToIntDef(Settings.BlockSizeValue, 1);
  if (block > 0x7FFFFFFF || block < -0x7FFFFFFF) block = 1;
  m.BlockSizeValue = static_cast<int>(block);
  // Only a unit starting with '%' means percent; the default "Record(s)" and an empty unit both
  // mean records.
  m.BlockSizeIsPercent = !Settings.BlockSizeUnit.empty() && Settings.BlockSizeUnit[0] == '%';
  // nshSource leaves both flags false, and each of the other two sets exactly one of them.
  m.EmptyNullStrings = Settings.StringHandling == nshEmpty;
  m.NullifyEmptyStrings = Settings.StringHandling == nshNull;
  return true;
}

bool TNxiTransferManager::TransferTables() {
  // Abort and cancel state are cleared and TableList is rebuilt from the source on every call, so
  // each run starts fresh.
  ResetAbort();
  cancelled_ = false;
  LogEvent(ekInformation, "Transfer-Operation gestartet");
  TableList.clear();
  SourceEngine->GetTransferTables(TableList, IsAutoMode());
  TableCount = static_cast<long long>(TableList.size());
  SucceededCount = FailedCount = LossCount = 0;
  long long processed = 0;
  // Numbers run from 1 to TableCount for the progress display, while TableList is 0-based.
  for (long long number = 1; number <= TableCount; ++number) {
    SourceTableName = TableList[number - 1];
    // With exactly one table the target engine may supply its own name; an empty name falls back
    // to the source's mapping.
    if (TableCount == 1) {
      TargetTableName = TargetEngine->GetSingleTableName();
      if (TargetTableName.empty()) TargetTableName = SourceEngine->GetTargetTableName(SourceTableName);
    } else {
      TargetTableName = SourceEngine->GetTargetTableName(SourceTableName);
    }
    TableProgress(SourceTableName, TargetTableName, TableCount, number);
    bool ok;
    lastTableLosses_ = false;
    // Only std::exception is caught and counted as a failure; any other exception leaves both the
    // loop and the method.
    try {
      ok = TransferTable();
    } catch (const std::exception& e) {
      LogEvent(ekError, e.what());
      ok = false;
    }
    // Every table handled lands in exactly one of the three counters, so together they sum to
    // processed.
    if (!ok)
      ++FailedCount;
    else if (lastTableLosses_)
      ++LossCount;
    else
      ++SucceededCount;
    processed = number;
    // Abort is checked only after a table is finished and counted, so a cancel during a table
    // still counts that table.
    if (IsAborted()) {
      LogEvent(ekWarning, "Transfer abgebrochen aufgrund Benutzeranforderung");
      cancelled_ = true;
      break;
    }
  }
  // On cancel the count of handled tables and the index -1 are reported. Otherwise the index is
  // processed + 1, one past the last table; for example, four tables give 5.
  if (cancelled_)
    TableProgress(SourceTableName, TargetTableName, processed, -1);
  else
    TableProgress(SourceTableName, TargetTableName, processed, processed + 1);
  if (TableCount == 0) {
    LogEvent(ekWarning, "Die Liste der Tabellen war leer");
  } else {
    char buf[256];
    // snprintf truncates the text rather than overflowing if it exceeds the buffer.
    std::snprintf(buf, sizeof buf,
                  "%lld Tabellen bearbeitet\r\n%lld Übertragungen erfolgreich\r\n%lld Übertragungen fehlgeschlagen",
                  processed, SucceededCount, FailedCount);
    std::string text = buf;
    if (LossCount > 0) text += "\r\n" + std::to_string(LossCount) + " Übertragungen mit Verlusten";
    LogEvent(ekStatistics, text);
  }
  // Losses also make the result false, so the caller offers the event log for them too.
  return !cancelled_ && FailedCount == 0 && LossCount == 0;
}

bool TNxiTransferManager::TransferTable() {
  const std::string& src = SourceTableName;
  const std::string& dst = TargetTableName;
  LogEvent(ekInformation, "Neuer Tabellentransfer: \"" + src + "\" ---> \"" + dst + "\"");
  FieldList.clear();
  try {
    SourceEngine->GetTransferFields(src, FieldList);
  } catch (const std::exception& e) {
    LogEvent(ekError, std::string("Feldliste konnte nicht ermittelt werden\r\n") + e.what());
    return false;
  }
  if (FieldList.empty()) {
    LogEvent(ekError,
             "Feldliste konnte nicht ermittelt werden\r\nTabelle existiert nicht oder ist inkompatibel mit der "
             "verwendeten Datenbankversion.");
    return false;
  }
  const int type = Settings.TransferType;
  bool exists = TargetEngine->TableExists(dst);
  if (exists && TargetEngine->IsTableIncomplete(dst)) {
    // Left by a run that crashed or was cancelled while copying into a table it had created.
    LogEvent(ekWarning, "Zieltabelle \"" + dst +
                            "\" ist von einer unterbrochenen Übertragung unvollständig und wird "
                            "neu erzeugt");
    exists = false;
  }
  bool created = false;
  // A missing target is always created; nttDuplicate and nttLayout recreate it even when it
  // exists, and nttLayout stops after the structure.
  if (!exists || type == nttDuplicate || type == nttLayout) {
    LogEvent(ekInformation, "Erzeuge neue Tabelle");
    if (!StructureConverter->ConvertTable(SourceEngine, src, FieldList, dst, TargetEngine)) return false;
    created = true;
    if (type == nttLayout) return true;
  }
  // Only nttReplace on a kept table empties it; any other type, nttMerge included, adds to what is
  // already there.
  bool replaced = type == nttReplace && !created;
  if (replaced) {
    LogEvent(ekInformation, "Leere vorhandene Tabelle");
    TargetEngine->EmptyTable(dst);
  }
  // The run owns the whole content of a created or emptied table (also of an empty one it finds, such as a
  // table created by a run that ended before it could mark it): until its copy has run to the end, the
  // table is marked incomplete, and a key violation in it means a lost record.
  if (!created && !replaced && TargetEngine->IsTableEmpty(dst)) replaced = true;
  auto copy = [&](const TNxiRepairLosses& losses) {
    // The mark is set before copying and cleared only when the copy completed without a cancel. A
    // table left behind by a crash or a cancel is therefore found incomplete and recreated by the
    // next run.
    if ((created || replaced) && !TargetEngine->MarkTableIncomplete(dst, true)) {
      LogEvent(ekError, "Zieltabelle \"" + dst + "\" kann nicht als unvollständig markiert werden");
      return false;
    }
    DataMover->TargetCreated = created || replaced;
    DataMover->KnownLosses = losses;
    LogEvent(ekInformation, "Kopiere Tabelleninhalt");
    if (!DataMover->TransferTable(SourceEngine, src, FieldList, dst, TargetEngine)) return false;
    if ((created || replaced) && !DataMover->Cancelled) TargetEngine->MarkTableIncomplete(dst, false);
    lastTableLosses_ = DataMover->LastCopyHadLosses;
    return true;
  };
  // The first copy carries no known losses.
  if (copy(TNxiRepairLosses())) return true;
  // Only a table this run created is retried; a kept or emptied table fails at once.
  if (!created) return false;
  if (DataMover->DataFailure) {
    // A value the target cannot hold or a key the target folds together: a repair of the source changes
    // neither, so the table is not copied a second time.
    LogEvent(ekInformation, "Keine Reparatur: der Fehler liegt an Werten der Quelle, nicht an ihrer Datei");
    return false;
  }
  LogEvent(ekInformation, "Lösche abgebrochene Tabelle");
  // The table of the failed copy is dropped and rebuilt after the source repair, and the second
  // copy gets the losses the repair reported; a second failure is final.
  TargetEngine->DeleteTable(dst);
  LogEvent(ekInformation, "Repariere vorhandene Tabelle");
  if (!SourceEngine->RepairTable(src)) return false;
  LogEvent(ekInformation, "Erzeuge neue Tabelle");
  if (!StructureConverter->ConvertTable(SourceEngine, src, FieldList, dst, TargetEngine)) return false;
  return copy(SourceEngine->LastRepairLosses);
}

// Writes Settings, the active values, not OptionSettings; -auto- and -nowait- are always written
// switched off.
void TNxiTransferManager::WriteParameters(std::vector<std::string>& lines) {
  const TNxiTransferSettings& s = Settings;
  lines.push_back("# Nexus Import Parameters Version 2.00");
  lines.push_back(SectionLine("Transfer Manager"));
  lines.push_back("# Automatic Mode");
  lines.push_back("-auto-");
  lines.push_back("# Leave progress display automatically");
  lines.push_back("-nowait-");
  lines.push_back("# Transfer Type (nttMerge, nttReplace, nttDuplicate, nttLayout)");
  lines.push_back("-ot=" + TransferTypeName(s.TransferType));
  lines.push_back("# String Handling (nshSource, nshNull, nshEmpty)");
  lines.push_back("-os=" + StringHandlingName(s.StringHandling));
  lines.push_back("# Transaction block size");
  lines.push_back("#    Value");
  lines.push_back("#    Unit");
  lines.push_back("-ob=" + s.BlockSizeValue + ";" + s.BlockSizeUnit);
  lines.push_back("# Convert Indexes");
  lines.push_back(std::string("-ox") + (s.ConvertIndexes ? "+" : "-"));
  for (const char* l : {"# Attributes for text fields in indexes", "#    Language", "#    Sorting", "#    Locale",
                        "#    Ignore Case", "#    Ignore Width", "#    Use String Sort", "#    Ignore Kana Type",
                        "#    Ignore Symbols", "#    Ignore Non Space"})
    lines.push_back(l);
  char locale[16];
  // The cast prints a negative locale as two's complement: 0x400 gives "$00000400", and -1 gives
  // "$FFFFFFFF".
  std::snprintf(locale, sizeof locale, "$%8.8X", static_cast<unsigned>(s.Locale));
  lines.push_back("-oi=" + s.Language + ";" + s.Sorting + ";" + locale + ";" + BoolToText(s.IgnoreCase) + ";" +
                  BoolToText(s.IgnoreWidth) + ";" + BoolToText(s.UseStringSort) + ";" + BoolToText(s.IgnoreKanaType) +
                  ";" + BoolToText(s.IgnoreSymbols) + ";" + BoolToText(s.IgnoreNonSpace));
  lines.push_back("# Substitutes for indexes without name");
  lines.push_back("#    Primary index");
  lines.push_back("#    Secondary index(es)");
  lines.push_back("-op=" + s.IndexSubstitutes);
}

}  // namespace qv::converter
