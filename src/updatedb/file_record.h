// The FileRecord layout of the installation medium's archive tables, which "UpdFiles" shares. Kept here
// only until the medium library (medium/medium.h) is part of the build; then this file goes.
#pragma once

#include "tablestore/dictionary.h"

namespace qv::updatedb::filerecord {

inline constexpr char kDeletedVersion[] = "zzz - deleted";
inline constexpr char kKomponenteIndex[] = "IdxKomponente";

namespace field {
inline constexpr char kRelPathFile[] = "RelPathFile";
inline constexpr char kKomponente[] = "Komponente";
inline constexpr char kVersion[] = "Version";
inline constexpr char kSharedFile[] = "SharedFile";
inline constexpr char kNxCrypt[] = "NxCrypt";
inline constexpr char kFileDate[] = "FileDate";
inline constexpr char kFileAttrib[] = "FileAttrib";
inline constexpr char kFileSize[] = "FileSize";
inline constexpr char kFileSizeZip[] = "FileSizeZip";
inline constexpr char kCrc[] = "CRC";
inline constexpr char kData[] = "Data";
}  // namespace field

// Fields as listed above; "FF$PRIMARY" over (RelPathFile, Komponente) unique and "IdxKomponente" over
// Komponente, both ignoring case with the system default locale; default index "IdxKomponente";
// encryption engine "nx1xDefault".
inline ts::Dictionary FileRecordDictionary() {
  using ts::FieldType;
  ts::Dictionary d;
  d.AddField(field::kRelPathFile, FieldType::kNullString, 255);
  d.AddField(field::kKomponente, FieldType::kNullString, 50);
  d.AddField(field::kVersion, FieldType::kNullString, 20);
  for (const char* f : {field::kSharedFile, field::kNxCrypt}) d.AddField(f, FieldType::kBoolean);
  for (const char* f : {field::kFileDate, field::kFileAttrib, field::kFileSize, field::kFileSizeZip})
    d.AddField(f, FieldType::kInt32);
  d.AddField(field::kCrc, FieldType::kNullString, 10);
  d.AddField(field::kData, FieldType::kBlob);
  d.AddIndex("FF$PRIMARY", {field::kRelPathFile, field::kKomponente}, true, true, 0x0400);
  d.AddIndex(kKomponenteIndex, {field::kKomponente}, false, true, 0x0400);
  d.default_index = 1;
  d.encryption_engine = ts::kDefaultEncryptionEngine;
  return d;
}

}  // namespace qv::updatedb::filerecord
