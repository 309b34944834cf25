// Copies the records of one table from the source engine's transfer table into the target engine's transfer
// table: pairs fields by name, converts each value, commits in blocks, skips duplicate keys, carries the
// auto-increment value over, and verifies the copy by reading the target back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/basic_data_engine.h"

namespace qv::converter {

class TNxiBasicDataMover : public TNxiBasicObject {
 public:
  bool NullifyEmptyStrings = false;
  bool EmptyNullStrings = false;
  int BlockSizeValue = 100;
  bool BlockSizeIsPercent = false;
  std::int64_t RecordsPerTransaction = 1000;
  bool UseTransactions = false;
  bool VerifyCopies = true;

  TNxiBasicDataEngine* SourceEngine = nullptr;
  TNxiBasicDataEngine* TargetEngine = nullptr;
  TNxiDataset* SourceDataset = nullptr;
  TNxiDataset* TargetDataset = nullptr;
  const std::vector<std::string>* FieldList = nullptr;
  std::vector<int> SourceFields, TargetFields;  // field pairs as positions, in list order
  std::int64_t RecordCount = 0;
  std::int64_t RecordsProcessed = 0;

  // Set by the transfer manager before each copy.
  bool TargetCreated = false;    // the run created the target table: a key violation loses a record
  TNxiRepairLosses KnownLosses;  // what a repair of the source lost before this copy

  // Result of the last copy, for statistics.
  std::int64_t RecordsPosted = 0;       // committed inserts
  std::int64_t DuplicatesSkipped = 0;   // key violations skipped
  std::int64_t KeyCollisions = 0;       // of these: keys the source kept apart but the created target does not
  std::int64_t ValuesUnreadable = 0;    // unreadable source values copied as null
  std::int64_t SourceHeaderCount = -1;  // record count of the source's file header (-1: unknown/restricted)
  bool Cancelled = false;
  bool DataFailure = false;        // the copy failed on a value or key, which no repair of the source changes
  bool LastCopyHadLosses = false;  // verified, but with the losses reported (repair, unreadable values)

  // Copies one table (the events and results of the copy; see the class comment). True also after a cancel.
  bool TransferTable(TNxiBasicDataEngine* sourceEngine, const std::string& sourceTable,
                     const std::vector<std::string>& fieldList, const std::string& targetTable,
                     TNxiBasicDataEngine* targetEngine);

  void MapFields();
  void CopyRecords();
  // Copies field pair `pair` (of SourceFields/TargetFields) of the current record; v receives the source value
  // as read (null for an unreadable one). v's buffer is reused from row to row.
  void CopyField(size_t pair, TNxiValue& v);

  // The form in which a value is compared for the checksum: what a target field of this type holds after a
  // faithful copy (string handling applied, texts of ANSI fields in the code page, numbers, dates and times
  // in the target's units). Applied alike to the source values as read and to the target values read back.
  TNxiValue CanonicalValue(TNxiValue v, TFieldType targetType) const;
  // The same as v = CanonicalValue(v, targetType), without copying values that are canonical already.
  void Canonicalize(TNxiValue& v, TFieldType targetType) const;

 private:
  std::uint64_t TargetChecksum(const std::string& table, std::int64_t& rows);
  // The events of a record the target refused for its key (number: the record's in the source); a created
  // table loses it. record: its target values by target field position (created tables only).
  void ReportKeyClash(const std::string& error, std::int64_t number, const std::vector<TNxiValue>* record);
  // Writes the records waiting in the target and takes their outcomes (throws when the writing failed).
  void FlushQueuedPosts();
  // The 64-bit hash of one record: the field pairs' values (n of them, TNxiValue or TNxiValueRef) after
  // Canonicalize. A table's checksum is the sum over its records, so records that were already in a table
  // can be subtracted.
  template <class V>
  std::uint64_t CanonicalRowHash(const V* values, size_t n) const;
  bool Verify(const std::string& sourceTable, const std::string& targetTable);
  // "Tabelle "T", Datensatz n, Feld "F": " for events about one value.
  std::string ValuePlace(int sourceIndex) const;

  std::string sourceTable_;
  std::vector<std::string> targetFieldNames_;  // of the field pairs, for the verification pass
  // The kind of source value that goes into the target field unchanged (-1: none), by source and target type.
  static int PassKind(TFieldType sourceType, TFieldType targetType);
  std::vector<TFieldType> sourceTypes_, targetTypes_;  // of the field pairs
  std::vector<int> passKinds_;                         // of the field pairs (PassKind)
  // How CanonicalRowHash treats the values of a target type: the canonical kind (null included) of numbers,
  // booleans and BLOBs, and the common forms of ANSI texts, dates and times get their word directly; every
  // other value goes through Canonicalize (and always for kHashOther).
  enum : std::uint8_t {
    kHashInteger,
    kHashFloat,
    kHashCurrency,
    kHashBoolean,
    kHashAnsiText,
    kHashTime,
    kHashBlob,
    kHashOther
  };
  static std::uint8_t HashForm(TFieldType targetType);
  std::vector<std::uint8_t> hashForms_;  // of the field pairs (HashForm of the target type)
  struct QueuedPost {
    std::uint64_t hash;   // CanonicalRowHash of its source values
    std::int64_t number;  // the record's number in the source
  };
  std::vector<QueuedPost> queuedPosts_;    // posted through the target's queue, outcome not yet known
  std::vector<TNxiPostOutcome> outcomes_;  // FlushQueuedPosts', reused
  std::uint64_t baseChecksum_ = 0, committedChecksum_ = 0, pendingChecksum_ = 0;
  std::int64_t baseRows_ = 0, pendingPosted_ = 0, pendingDuplicates_ = 0;
  std::int64_t highestAutoInc_ = 0;
  bool verifyPossible_ = false;
};

}  // namespace qv::converter
