#include "converter/data_mover.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/encoding.h"

namespace qv::converter {
namespace {

std::string Fmt(const char* format, long long a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

bool IsIntegerType(TFieldType t) {
  return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftWord ||
         t == TFieldType::ftAutoInc;
}

bool IsBytesType(TFieldType t) { return t == TFieldType::ftBytes || t == TFieldType::ftVarBytes; }

// The message logged before a conversion error, by source kind (none for the plain scalar kinds).
const char* CopyErrorMessage(TFieldType st) {
  if (st == TFieldType::ftString || st == TFieldType::ftFixedChar)
    return "Exception triggered during attempt to copy a string field\r\n";
  if (st == TFieldType::ftWideString) return "Exception triggered during attempt to copy an UNICODE field\r\n";
  if (IsBytesType(st)) return "Exception triggered during attempt to copy a byte array\r\n";
  if (IsBlobType(st)) return "Exception triggered during attempt to copy a BLOB field\r\n";
  if (st != TFieldType::ftBoolean && st != TFieldType::ftFloat && st != TFieldType::ftCurrency &&
      st != TFieldType::ftBCD && st != TFieldType::ftDate && st != TFieldType::ftTime && st != TFieldType::ftDateTime)
    return "Exception triggered during attempt to copy a variant field\r\n";
  return nullptr;
}

// Spreads every bit of x over the whole word (two multiply-xorshift rounds).
inline std::uint64_t Spread(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// One word for a byte string: its length and its bytes, eight at a time in two lanes that do not wait for
// each other, joined at the end. Every step is a bijection of its lane, so strings of one length that differ
// in a byte differ in their lane.
inline std::uint64_t BytesWord(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  std::uint64_t a = 0x9E3779B97F4A7C15ull * (n + 1), b = 0xC2B2AE3D27D4EB4Full;
  auto load = [](const char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    return w;
  };
  for (; n >= 16; p += 16, n -= 16) {
    a = (a ^ load(p)) * 0xff51afd7ed558ccdull;
    b = (b ^ load(p + 8)) * 0xc4ceb9fe1a85ec53ull;
    a ^= a >> 29;
    b ^= b >> 31;
  }
  if (n >= 8) {
    a = (a ^ load(p)) * 0xff51afd7ed558ccdull;
    a ^= a >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    b = (b ^ tail) * 0xc4ceb9fe1a85ec53ull;
    b ^= b >> 31;
  }
  return a ^ (b * 0x9E3779B97F4A7C15ull);
}

// Whether a UTF-8 text keeps its characters in Windows-1252: every code point below U+0100 outside the
// range U+0080..U+009F (which the code page uses for other characters) certainly does.
bool PlainlyInCp1252(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {  // ASCII eight bytes at a time
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) continue;
    if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      if (cp >= 0xA0) {
        ++i;
        continue;
      }
    }
    return false;
  }
  return true;
}

// Days for dates, milliseconds of the day for times, both (in milliseconds) for date-times.
std::int64_t CanonicalTime(double d, TFieldType targetType) {
  // No date (NaN, infinite or far beyond any calendar): a value no date has.
  if (!(std::fabs(d) < 9.0e15)) return std::numeric_limits<std::int64_t>::min();
  // floor and llround without library calls (they are asked for every date of both sides of the checksum).
  double day = static_cast<double>(static_cast<std::int64_t>(d));
  if (day > d) day -= 1;
  const double x = (d - day) * 86400000.0;  // 0 <= x <= 86400000
  long long ms = static_cast<long long>(x);
  if (x - static_cast<double>(ms) >= 0.5) ++ms;  // halves away from zero, as llround
  if (ms >= 86400000) ms = 86399999;
  if (targetType == TFieldType::ftDate) return static_cast<std::int64_t>(day);
  if (targetType == TFieldType::ftTime) return ms;
  return static_cast<std::int64_t>(day) * 86400000 + ms;
}

}  // namespace

namespace {

// Field k's word from the word w of its value of kind `kind`: each field is mixed on its own, salted with its
// position and kind, so the fields do not wait for each other. One multiply-xorshift round: a bijection, so
// different values of a field give different words.
inline std::uint64_t Mix(size_t k, int kind, std::uint64_t w) {
  std::uint64_t x =
      (w ^ (0xD6E8FEB86659FD93ull * (k * 16 + static_cast<std::uint64_t>(kind) + 1))) * 0x9E3779B97F4A7C15ull;
  return x ^ (x >> 32);
}

// The word of field k of a record (its value in canonical form).
inline std::uint64_t FieldWord(size_t k, const TNxiValue& v) {
  std::uint64_t w = 0;
  switch (v.kind) {
    case TNxiValue::vNull:
      break;
    case TNxiValue::vInt:
    case TNxiValue::vBool:
    case TNxiValue::vCurrency:
      w = static_cast<std::uint64_t>(v.i);
      break;
    case TNxiValue::vFloat:
    case TNxiValue::vDateTime:
      std::memcpy(&w, &v.d, sizeof w);
      break;
    case TNxiValue::vText:
    case TNxiValue::vBytes:
      w = BytesWord(v.s);
      break;
  }
  return Mix(k, v.kind, w);
}

// The row's hash from the sum of its field words: spread over the whole word, so that sums over rows cannot
// cancel field by field.
inline std::uint64_t RowHashOfSum(std::uint64_t sum, size_t fields) { return Spread(sum ^ fields); }

}  // namespace

namespace {

TNxiValue CopyOf(const TNxiValue& v) { return v; }
TNxiValue CopyOf(const TNxiValueRef& v) { return v.Copy(); }

}  // namespace

template <class V>
std::uint64_t TNxiBasicDataMover::CanonicalRowHash(const V* values, size_t n) const {
  std::uint64_t sum = 0;
  const std::uint8_t* forms = hashForms_.data();
  for (size_t k = 0; k < n; ++k) {
    const V& v = values[k];
    const int kind = v.kind;
    // The common forms get the word Canonicalize would give them here; everything else goes through it.
    bool direct = kind == TNxiValue::vNull && forms[k] != kHashAnsiText && forms[k] != kHashOther;  // null stays
    std::uint64_t w = 0;
    int wordKind = kind;
    switch (forms[k]) {
      case kHashInteger:
      case kHashCurrency:
        if (kind == (forms[k] == kHashInteger ? TNxiValue::vInt : TNxiValue::vCurrency)) {
          w = static_cast<std::uint64_t>(v.i);
          direct = true;
        }
        break;
      case kHashFloat:
        if (kind == TNxiValue::vFloat) {
          std::memcpy(&w, &v.d, sizeof w);
          direct = true;
        }
        break;
      case kHashBoolean:
        if (kind == TNxiValue::vBool) {
          w = v.i != 0 ? 1 : 0;
          direct = true;
        }
        break;
      case kHashAnsiText:
        if (kind == TNxiValue::vText && !(v.s.empty() && NullifyEmptyStrings) && PlainlyInCp1252(v.s)) {
          w = BytesWord(v.s);
          direct = true;
        }
        break;
      case kHashBlob:
        if (kind == TNxiValue::vBytes) {
          w = BytesWord(v.s);
          direct = true;
        }
        break;
      case kHashTime:
        if (kind == TNxiValue::vDateTime || kind == TNxiValue::vFloat) {
          w = static_cast<std::uint64_t>(CanonicalTime(v.d, targetTypes_[k]));
          wordKind = TNxiValue::vInt;
          direct = true;
        }
        break;
      default:
        break;
    }
    if (direct) {
      sum += Mix(k, wordKind, w);
      continue;
    }
    TNxiValue c = CopyOf(v);
    Canonicalize(c, targetTypes_[k]);
    sum += FieldWord(k, c);
  }
  return RowHashOfSum(sum, n);
}

bool TNxiBasicDataMover::TransferTable(TNxiBasicDataEngine* sourceEngine, const std::string& sourceTable,
                                       const std::vector<std::string>& fieldList, const std::string& targetTable,
                                       TNxiBasicDataEngine* targetEngine) {
  LogEvent(ekInformation, "Datentransfer gestartet...");
  ResetAbort();
  SourceEngine = sourceEngine;
  TargetEngine = targetEngine;
  FieldList = &fieldList;
  SourceDataset = TargetDataset = nullptr;
  RecordsProcessed = RecordsPosted = DuplicatesSkipped = KeyCollisions = ValuesUnreadable = 0;
  RecordCount = 0;
  SourceHeaderCount = -1;
  Cancelled = DataFailure = LastCopyHadLosses = false;
  sourceTable_ = sourceTable;
  bool sourceOpen = false, targetOpen = false;
  try {
    sourceOpen = sourceEngine->OpenTransferTable(sourceTable);
    sourceEngine->ApplyRestrictions();
    SourceDataset = sourceEngine->GetTransferDataset();
    if (!sourceOpen || !SourceDataset) throw EDatabaseError(0, "Table \"" + sourceTable + "\" could not be opened");
    targetOpen = targetEngine->OpenTransferTable(targetTable);
    TargetDataset = targetEngine->GetTransferDataset();
    if (!targetOpen || !TargetDataset) throw EDatabaseError(0, "Table \"" + targetTable + "\" could not be opened");

    SourceHeaderCount = sourceEngine->SourceHeaderRecordCount();
    // Without range and filter the source's file header counts its records: the copy's walk of the data chain
    // is compared with that count (a chain that ends early is found), so no counting pass reads the whole
    // source beforehand. Under range and filter the records are counted.
    RecordCount = SourceHeaderCount >= 0 ? SourceHeaderCount : SourceDataset->RecordCount();
    RecordsPerTransaction = BlockSizeIsPercent ? RecordCount * BlockSizeValue / 100 : BlockSizeValue;
    if (RecordsPerTransaction <= 0) RecordsPerTransaction = 1;

    MapFields();
    // The rows that the target holds before the copy (merge) are the baseline of the verification.
    verifyPossible_ = false;
    if (VerifyCopies) {
      baseChecksum_ = TargetChecksum(targetTable, baseRows_);
      verifyPossible_ = baseRows_ >= 0;
    }
    // From here the table reaches the disk once, at the end of the copy, instead of once per block.
    targetEngine->BeginBulkCopy();
    CopyRecords();
    targetEngine->EndBulkCopy();
    SourceFields.clear();
    TargetFields.clear();
    targetEngine->CloseTransferTable();
    targetOpen = false;
    sourceEngine->CloseTransferTable();
    sourceOpen = false;
    LogEvent(ekInformation, Fmt("%lld records transfered", RecordsProcessed));
    if (VerifyCopies) return Verify(sourceTable, targetTable);
    return true;
  } catch (const std::exception& e) {
    SourceFields.clear();
    TargetFields.clear();
    try {
      targetEngine->EndBulkCopy();  // the committed blocks stay and reach the disk
    } catch (...) {
    }
    targetEngine->CloseTransferTable();
    sourceEngine->CloseTransferTable();
    LogEvent(ekInformation, Fmt("%lld records transfered", RecordsProcessed));
    LogEvent(ekError, std::string("Data transfer failed due to error\r\n") + e.what());
    return false;
  }
}

void TNxiBasicDataMover::MapFields() {
  UseTransactions = RecordsPerTransaction > 1;
  SourceFields.clear();
  TargetFields.clear();
  targetFieldNames_.clear();
  sourceTypes_.clear();
  targetTypes_.clear();
  passKinds_.clear();
  hashForms_.clear();
  for (const auto& entry : *FieldList) {
    std::string sourceName = entry, targetName = entry;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      sourceName = entry.substr(0, eq);
      targetName = entry.substr(eq + 1);
    }
    int s = SourceDataset->FieldIndex(sourceName);
    int t = TargetDataset->FieldIndex(targetName);
    if (s < 0) {
      LogEvent(ekWarning, "Invalid fieldname for source table: \"" + sourceName + "\"");
      continue;
    }
    if (t < 0) {
      LogEvent(ekWarning, "Invalid fieldname for destination table: \"" + targetName + "\"");
      continue;
    }
    if (IsBlobType(TargetDataset->Fields()[t].DataType)) UseTransactions = true;
    SourceFields.push_back(s);
    TargetFields.push_back(t);
    targetFieldNames_.push_back(TargetDataset->Fields()[t].Name);
    const TFieldType st = SourceDataset->Fields()[s].DataType, tt = TargetDataset->Fields()[t].DataType;
    sourceTypes_.push_back(st);
    targetTypes_.push_back(tt);
    passKinds_.push_back(PassKind(st, tt));
    hashForms_.push_back(HashForm(tt));
  }
}

void TNxiBasicDataMover::ReportKeyClash(const std::string& error, std::int64_t number,
                                        const std::vector<TNxiValue>* record) {
  LogEvent(ekError, "Fehler beim Speicher eines Datensatzes:\r\n" + error);
  // In a table the run created (empty before), the clash is with a record of this source whose key the
  // source's unique index kept apart: the target folds the key differently.
  const std::string collision = record ? TargetEngine->DescribeKeyCollision(*record) : std::string();
  LogEvent(ekInformation,
           "Datensatz existiert bereits! - Speichern wird abgebrochen und mit nächstem Datensatz "
           "weitergemacht");
  ++pendingDuplicates_;
  if (TargetCreated) {
    ++KeyCollisions;
    DataFailure = true;
    LogEvent(ekError, "Tabelle \"" + sourceTable_ + "\", Datensatz " + std::to_string(number) +
                          ": in der Quelle eindeutiger Schlüssel ist im Ziel doppelt; der Datensatz fehlt im Ziel" +
                          (collision.empty() ? std::string() : "\r\n" + collision));
  }
}

void TNxiBasicDataMover::FlushQueuedPosts() {
  if (queuedPosts_.empty()) return;
  TargetDataset->FlushQueued(outcomes_);
  for (size_t i = 0; i < queuedPosts_.size(); ++i) {
    const TNxiPostOutcome& outcome = outcomes_[i];
    if (outcome.code == 0) {
      pendingChecksum_ += queuedPosts_[i].hash;
      ++pendingPosted_;
      continue;
    }
    if (outcome.code != kKeyViolation) {
      queuedPosts_.clear();
      throw EDatabaseError(outcome.code, outcome.message);
    }
    std::vector<TNxiValue> record;
    if (TargetCreated) {
      record.resize(TargetDataset->Fields().size());
      for (size_t k = 0; k < TargetFields.size(); ++k)
        record[TargetFields[k]] = TargetDataset->QueuedField(i, TargetFields[k]);
    }
    ReportKeyClash(outcome.message, queuedPosts_[i].number, TargetCreated ? &record : nullptr);
  }
  queuedPosts_.clear();
}

void TNxiBasicDataMover::CopyRecords() {
  bool inTransaction = false;
  // Numbers the source handed out (also to records deleted since) are never handed out again.
  highestAutoInc_ = 0;
  bool targetHasAutoInc = false;
  for (TFieldType t : targetTypes_) targetHasAutoInc = targetHasAutoInc || t == TFieldType::ftAutoInc;
  if (targetHasAutoInc) highestAutoInc_ = SourceEngine->SourceAutoIncValue();
  committedChecksum_ = pendingChecksum_ = 0;
  pendingPosted_ = pendingDuplicates_ = 0;
  queuedPosts_.clear();
  std::vector<TNxiValue> row(TargetFields.size());
  auto commitPending = [&] {
    committedChecksum_ += pendingChecksum_;
    RecordsPosted += pendingPosted_;
    DuplicatesSkipped += pendingDuplicates_;
    pendingChecksum_ = 0;
    pendingPosted_ = pendingDuplicates_ = 0;
  };
  auto dropPending = [&] {
    pendingChecksum_ = 0;
    pendingPosted_ = pendingDuplicates_ = 0;
    queuedPosts_.clear();
  };
  auto carryAutoInc = [&] {
    if (highestAutoInc_ > 0) TargetEngine->SetAutoIncValue(highestAutoInc_);
  };
  // Inside a block the records may wait in the target and go in several to a statement; each one's outcome
  // (written or refused for its key) is taken when the queue is written, before the block commits.
  constexpr size_t kQueueLength = 64;
  try {
    while (!SourceDataset->Eof()) {
      if (UseTransactions && !inTransaction) {
        TargetEngine->StartTransaction();
        inTransaction = true;
      }
      TargetDataset->Insert();
      for (size_t k = 0; k < SourceFields.size(); ++k) {
        CopyField(k, row[k]);
        if (targetTypes_[k] == TFieldType::ftAutoInc && row[k].kind == TNxiValue::vInt && row[k].i > highestAutoInc_)
          highestAutoInc_ = row[k].i;
      }
      if (inTransaction && TargetDataset->PostQueued()) {
        queuedPosts_.push_back({CanonicalRowHash(row.data(), row.size()), RecordsProcessed + 1});
        if (queuedPosts_.size() >= kQueueLength) FlushQueuedPosts();
      } else {
        FlushQueuedPosts();  // the records before this one first
        bool posted = true;
        try {
          TargetDataset->Post();
        } catch (const EDatabaseError& e) {
          if (e.ErrorCode != kKeyViolation) {
            LogEvent(ekError, std::string("Fehler beim Speicher eines Datensatzes:\r\n") + e.what());
            throw;
          }
          std::vector<TNxiValue> record;
          if (TargetCreated) {
            record.resize(TargetDataset->Fields().size());
            for (size_t k = 0; k < TargetFields.size(); ++k)
              record[TargetFields[k]] = TargetDataset->GetField(TargetFields[k]);
          }
          TargetDataset->Cancel();
          ReportKeyClash(e.what(), RecordsProcessed + 1, TargetCreated ? &record : nullptr);
          posted = false;
        }
        if (posted) {
          // A null auto-increment value was handed out by the target at posting: take the stored value.
          if (targetHasAutoInc)
            for (size_t k = 0; k < TargetFields.size(); ++k)
              if (row[k].IsNull() && targetTypes_[k] == TFieldType::ftAutoInc)
                row[k] = TargetDataset->GetField(TargetFields[k]);
          pendingChecksum_ += CanonicalRowHash(row.data(), row.size());
          ++pendingPosted_;
        }
      }
      ++RecordsProcessed;
      if (!inTransaction) {
        commitPending();
        RecordProgress(RecordsProcessed, RecordCount);
      } else if (RecordsProcessed % RecordsPerTransaction == 0) {
        FlushQueuedPosts();
        TargetEngine->Commit();
        commitPending();
        RecordProgress(RecordsProcessed, RecordCount);
        inTransaction = false;
      }
      if (IsAborted()) {
        if (inTransaction) TargetEngine->Rollback();
        inTransaction = false;
        dropPending();
        Cancelled = true;
        // The committed blocks stay: keep the counter above their auto-increment values.
        carryAutoInc();
        return;
      }
      SourceDataset->Next();
    }
    if (inTransaction) {
      FlushQueuedPosts();
      TargetEngine->Commit();
      inTransaction = false;
    }
    commitPending();
    RecordProgress(RecordsProcessed + 1, RecordCount);
    carryAutoInc();
  } catch (...) {
    if (inTransaction) {
      try {
        TargetEngine->Rollback();
      } catch (...) {
      }
    }
    dropPending();
    try {
      carryAutoInc();
    } catch (...) {
    }
    throw;
  }
}

std::string TNxiBasicDataMover::ValuePlace(int sourceIndex) const {
  return "Tabelle \"" + sourceTable_ + "\", Datensatz " + std::to_string(RecordsProcessed + 1) + ", Feld \"" +
         SourceDataset->Fields()[sourceIndex].Name + "\": ";
}

int TNxiBasicDataMover::PassKind(TFieldType st, TFieldType tt) {
  // The same pairs as the conversions of CopyField, where they leave a value of that kind unchanged.
  const bool sourceAnsi = st == TFieldType::ftString || st == TFieldType::ftFixedChar;
  if (sourceAnsi && (tt == TFieldType::ftString || tt == TFieldType::ftFixedChar)) return TNxiValue::vText;
  if (IsIntegerType(st) && (IsIntegerType(tt) || tt == TFieldType::ftLargeint)) return TNxiValue::vInt;
  if (st == TFieldType::ftFloat &&
      (tt == TFieldType::ftFloat || tt == TFieldType::ftCurrency || tt == TFieldType::ftBCD))
    return TNxiValue::vFloat;
  if (st == TFieldType::ftCurrency && tt == TFieldType::ftCurrency) return TNxiValue::vCurrency;
  if ((st == TFieldType::ftDate && (tt == TFieldType::ftDate || tt == TFieldType::ftDateTime)) ||
      (st == TFieldType::ftTime && (tt == TFieldType::ftTime || tt == TFieldType::ftDateTime)) ||
      (st == TFieldType::ftDateTime &&
       (tt == TFieldType::ftDate || tt == TFieldType::ftTime || tt == TFieldType::ftDateTime)))
    return TNxiValue::vDateTime;
  return -1;
}

std::uint8_t TNxiBasicDataMover::HashForm(TFieldType tt) {
  switch (tt) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return kHashInteger;
    case TFieldType::ftFloat:
      return kHashFloat;
    case TFieldType::ftCurrency:
      return kHashCurrency;
    case TFieldType::ftBoolean:
      return kHashBoolean;
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      return kHashAnsiText;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return kHashTime;
    default:
      return IsBlobType(tt) ? kHashBlob : kHashOther;
  }
}

void TNxiBasicDataMover::CopyField(size_t pair, TNxiValue& v) {
  const int sourceIndex = SourceFields[pair], targetIndex = TargetFields[pair];
  const TFieldType st = sourceTypes_[pair], tt = targetTypes_[pair];
  try {
    try {
      SourceDataset->ReadField(sourceIndex, v);
    } catch (const EUnreadableValue& e) {
      LogEvent(ekWarning, ValuePlace(sourceIndex) + e.what() + "; als NULL übernommen");
      ++ValuesUnreadable;
      v.kind = TNxiValue::vNull;
    }
    // The common case: a value the target takes as it is (no conversion, no temporary value).
    if (v.kind == passKinds_[pair] && !(v.kind == TNxiValue::vText && v.s.empty() && NullifyEmptyStrings)) {
      TargetDataset->SetField(targetIndex, v);
      return;
    }
    if (v.IsNull()) {
      if (IsStringType(st) && EmptyNullStrings)
        TargetDataset->SetField(targetIndex, TNxiValue::Text(std::string()));
      else
        TargetDataset->SetField(targetIndex, TNxiValue::Null());
      return;
    }
    const bool targetString = tt == TFieldType::ftString || tt == TFieldType::ftFixedChar;
    if ((st == TFieldType::ftString || st == TFieldType::ftFixedChar || st == TFieldType::ftWideString) &&
        targetString) {
      if (st != TFieldType::ftWideString && v.kind == TNxiValue::vText) {
        // The text as it is (the common case; no copy).
        TargetDataset->SetField(targetIndex, v.s.empty() && NullifyEmptyStrings ? TNxiValue::Null() : v);
        return;
      }
      std::string text = v.AsText();
      if (st == TFieldType::ftWideString) text = base::Cp1252ToUtf8(base::Utf8ToCp1252(text));  // the ANSI code page
      if (text.empty() && NullifyEmptyStrings)
        TargetDataset->SetField(targetIndex, TNxiValue::Null());
      else
        TargetDataset->SetField(targetIndex, TNxiValue::Text(text));
      return;
    }
    // Values that have their target's kind already are handed on as they are (no temporary value).
    if (IsIntegerType(st) && (IsIntegerType(tt) || tt == TFieldType::ftLargeint)) {
      TargetDataset->SetField(targetIndex, v.kind == TNxiValue::vInt ? v : TNxiValue::Int(v.AsInteger()));
      return;
    }
    if (st == TFieldType::ftBoolean && tt == TFieldType::ftBoolean) {
      TargetDataset->SetField(
          targetIndex, v.kind == TNxiValue::vBool && (v.i == 0 || v.i == 1) ? v : TNxiValue::Bool(v.AsBoolean()));
      return;
    }
    if ((st == TFieldType::ftFloat &&
         (tt == TFieldType::ftFloat || tt == TFieldType::ftCurrency || tt == TFieldType::ftBCD)) ||
        (st == TFieldType::ftCurrency && (tt == TFieldType::ftFloat || tt == TFieldType::ftBCD))) {
      TargetDataset->SetField(targetIndex, v.kind == TNxiValue::vFloat ? v : TNxiValue::Float(v.AsFloat()));
      return;
    }
    if ((st == TFieldType::ftCurrency && tt == TFieldType::ftCurrency) ||
        (st == TFieldType::ftBCD && tt == TFieldType::ftBCD)) {
      TargetDataset->SetField(targetIndex, v);
      return;
    }
    if ((st == TFieldType::ftDate && (tt == TFieldType::ftDate || tt == TFieldType::ftDateTime)) ||
        (st == TFieldType::ftTime && (tt == TFieldType::ftTime || tt == TFieldType::ftDateTime)) ||
        (st == TFieldType::ftDateTime &&
         (tt == TFieldType::ftDate || tt == TFieldType::ftTime || tt == TFieldType::ftDateTime))) {
      TargetDataset->SetField(targetIndex, v.kind == TNxiValue::vDateTime ? v : TNxiValue::DateTime(v.AsFloat()));
      return;
    }
    if (IsBytesType(st) && (IsBytesType(tt) || IsBlobType(tt))) {
      if (v.s.empty())
        TargetDataset->SetField(targetIndex, TNxiValue::Null());
      else
        TargetDataset->SetField(targetIndex, TNxiValue::Bytes(v.s));
      return;
    }
    if (IsBlobType(st) && IsBlobType(tt)) {
      TargetDataset->SetField(targetIndex, v);
      return;
    }
    TargetDataset->SetField(targetIndex, v);  // as a variant, converted by the target field
    return;
  } catch (const std::exception& e) {
    if (const char* message = CopyErrorMessage(st)) LogEvent(ekError, std::string(message) + e.what());
    if (dynamic_cast<const EConvertError*>(&e)) {
      // The value exists but the target cannot hold it: name the place, the table fails.
      DataFailure = true;
      LogEvent(ekError, ValuePlace(sourceIndex) + "der Wert kann im Ziel nicht gespeichert werden\r\n" + e.what());
    }
    throw EConvertError(std::string("Conversion Error: ") + TargetDataset->Fields()[targetIndex].Name + "[" +
                        FieldTypeName(tt) + "] <-- " + SourceDataset->Fields()[sourceIndex].Name + "[" +
                        FieldTypeName(st) + "]");
  }
}

void TNxiBasicDataMover::Canonicalize(TNxiValue& v, TFieldType targetType) const {
  // The forms that are canonical already stay in place (the common case on both sides of the checksum).
  switch (targetType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
      if (v.kind != TNxiValue::vText) break;
      if (targetType != TFieldType::ftWideString && !PlainlyInCp1252(v.s))
        v.s = base::Cp1252ToUtf8(base::Utf8ToCp1252(v.s));
      if (v.s.empty() && NullifyEmptyStrings) v = TNxiValue::Null();
      return;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      if (v.kind == TNxiValue::vInt || v.kind == TNxiValue::vNull) return;
      break;
    case TFieldType::ftFloat:
      if (v.kind == TNxiValue::vFloat || v.kind == TNxiValue::vNull) return;
      break;
    case TFieldType::ftCurrency:
      if (v.kind == TNxiValue::vCurrency || v.kind == TNxiValue::vNull) return;
      break;
    case TFieldType::ftBoolean:
      if (v.kind == TNxiValue::vNull) return;
      if (v.kind == TNxiValue::vBool) {
        v.i = v.i != 0;
        return;
      }
      break;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      if (v.kind == TNxiValue::vDateTime || v.kind == TNxiValue::vFloat) {
        v.i = CanonicalTime(v.d, targetType);
        v.kind = TNxiValue::vInt;
        return;
      }
      break;
    default:
      break;
  }
  v = CanonicalValue(std::move(v), targetType);
}

TNxiValue TNxiBasicDataMover::CanonicalValue(TNxiValue v, TFieldType targetType) const {
  const bool ansiText = targetType == TFieldType::ftString || targetType == TFieldType::ftFixedChar;
  if (ansiText || targetType == TFieldType::ftWideString) {
    if (v.IsNull()) return EmptyNullStrings ? TNxiValue::Text(std::string()) : v;
    std::string text = v.kind == TNxiValue::vText ? std::move(v.s) : v.AsText();
    if (ansiText && !PlainlyInCp1252(text)) text = base::Cp1252ToUtf8(base::Utf8ToCp1252(text));
    if (text.empty() && NullifyEmptyStrings) return TNxiValue::Null();
    return TNxiValue::Text(std::move(text));
  }
  if (v.IsNull()) return v;
  switch (targetType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return TNxiValue::Int(v.AsInteger());
    case TFieldType::ftBoolean:
      return TNxiValue::Bool(v.AsBoolean());
    case TFieldType::ftFloat:
      return TNxiValue::Float(v.AsFloat());
    case TFieldType::ftCurrency:
      if (v.kind == TNxiValue::vCurrency) return v;
      if (v.kind == TNxiValue::vInt) return TNxiValue::Currency(v.i * 10000);
      return TNxiValue::Currency(static_cast<std::int64_t>(std::llround(v.AsFloat() * 10000.0)));
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return TNxiValue::Int(CanonicalTime(v.AsFloat(), targetType));
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      if (v.kind == TNxiValue::vBytes && v.s.empty()) return TNxiValue::Null();
      return TNxiValue::Bytes(v.kind == TNxiValue::vBytes ? std::move(v.s) : v.AsText());
    default:
      break;
  }
  if (IsBlobType(targetType)) {
    if (v.kind == TNxiValue::vBytes) return v;
    // A memo holds its text in the code page.
    std::string text = v.AsText();
    return TNxiValue::Bytes(targetType == TFieldType::ftMemo ? base::Utf8ToCp1252(text) : text);
  }
  return v;
}

std::uint64_t TNxiBasicDataMover::TargetChecksum(const std::string& table, std::int64_t& rows) {
  rows = -1;
  auto ds = TargetEngine->OpenVerifyDataset(table);
  if (!ds) return 0;
  std::vector<int> positions;
  for (const auto& name : targetFieldNames_) {
    int p = ds->FieldIndex(name);
    if (p < 0) return 0;
    positions.push_back(p);
  }
  std::uint64_t sum = 0, count = 0;
  const size_t n = positions.size();
  ds->ReadRecords(positions, [&](const TNxiValueRef* values) {
    sum += CanonicalRowHash(values, n);
    ++count;
  });
  rows = static_cast<std::int64_t>(count);
  return sum;
}

bool TNxiBasicDataMover::Verify(const std::string& sourceTable, const std::string& targetTable) {
  char buf[1024];
  if (!verifyPossible_) {
    // Not verified means not done: the table does not count as converted.
    std::snprintf(buf, sizeof buf, "Prüfung \"%s\" ---> \"%s\": nicht möglich (Zieltabelle nicht lesbar)",
                  sourceTable.c_str(), targetTable.c_str());
    LogEvent(ekError, buf);
    return false;
  }
  std::int64_t rowsAfter = 0;
  std::uint64_t after;
  try {
    after = TargetChecksum(targetTable, rowsAfter);
  } catch (const std::exception& e) {
    rowsAfter = -1;
    after = 0;
  }
  const std::int64_t written = rowsAfter < 0 ? -1 : rowsAfter - baseRows_;
  const std::uint64_t actual = after - baseChecksum_;
  bool ok = rowsAfter >= 0 && written == RecordsPosted && actual == committedChecksum_;
  if (!Cancelled) {
    ok = ok && RecordsProcessed == RecordCount && RecordCount == RecordsPosted + DuplicatesSkipped;
    // The walk of the data chain must find what the file header counts (a chain cut short loses records).
    ok = ok && (SourceHeaderCount < 0 || SourceHeaderCount == RecordsProcessed);
  }
  // In a table the run created, a skipped duplicate is a lost record.
  ok = ok && !(TargetCreated && DuplicatesSkipped > 0);
  std::string header;
  if (SourceHeaderCount >= 0) header = ", " + std::to_string(SourceHeaderCount) + " laut Dateikopf";
  std::string verdict = "Kopie weicht von der Quelle ab";
  if (ok && (KnownLosses.Any() || ValuesUnreadable > 0)) {
    LastCopyHadLosses = true;
    char losses[512];
    std::snprintf(losses, sizeof losses,
                  "Kopie mit Verlusten: %lld Datensätze und %lld BLOBs bei der Reparatur verloren, %lld Indizes "
                  "entfernt, %lld unlesbare Werte als NULL",
                  static_cast<long long>(KnownLosses.Records), static_cast<long long>(KnownLosses.Blobs),
                  static_cast<long long>(KnownLosses.Indexes), static_cast<long long>(ValuesUnreadable));
    verdict = losses;
  } else if (ok) {
    verdict = "Kopie vollständig und unverändert";
  }
  std::snprintf(buf, sizeof buf,
                "Prüfung \"%s\" ---> \"%s\"%s\r\n%lld Quelldatensätze, %lld gelesen%s\r\n"
                "%lld geschrieben, %lld Duplikate übersprungen\r\n"
                "Prüfsumme Quelle %016llX, Ziel %016llX\r\n%s",
                sourceTable.c_str(), targetTable.c_str(), Cancelled ? " (abgebrochen, nur bestätigte Blöcke)" : "",
                static_cast<long long>(RecordCount), static_cast<long long>(RecordsProcessed), header.c_str(),
                static_cast<long long>(written), static_cast<long long>(DuplicatesSkipped),
                static_cast<unsigned long long>(committedChecksum_), static_cast<unsigned long long>(actual),
                verdict.c_str());
  LogEvent(ekStatistics, buf);
  return ok;
}

}  // namespace qv::converter
