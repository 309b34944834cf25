/*
 * Holds the fixed description of an installation medium. FindFixedArchive looks a table name up
 * among kFixedArchives. FileRecordDictionary builds the row layout shared by archive tables and
 * UpdFiles. The table password comes from QV_TABLE_PASSWORD or else from unscrambling a stored
 * constant.
 */
#include "tools/medium.h"

#include <cstdlib>

#include "base/encoding.h"
#include "base/scramble.h"

namespace qv::tools {

// A linear search over the nine entries, ignoring letter case.
const FixedArchive* FindFixedArchive(const std::string& table) {
  for (const FixedArchive& a : kFixedArchives)
    if (base::EqualsIgnoreCase(table, a.table)) return &a;
  return nullptr;
}

ts::Dictionary FileRecordDictionary() {
  using ts::FieldType;
  ts::Dictionary d;
  // The fields are added in this order, and that order is the row layout.
  d.AddField("RelPathFile", FieldType::kNullString, 255);
  d.AddField("Komponente", FieldType::kNullString, 50);
  d.AddField("Version", FieldType::kNullString, 20);
  d.AddField("SharedFile", FieldType::kBoolean);
  d.AddField("NxCrypt", FieldType::kBoolean);
  d.AddField("FileDate", FieldType::kInt32);
  d.AddField("FileAttrib", FieldType::kInt32);
  d.AddField("FileSize", FieldType::kInt32);
  d.AddField("FileSizeZip", FieldType::kInt32);
  d.AddField("CRC", FieldType::kNullString, 10);
  d.AddField("Data", FieldType::kBlob);
  // 0x0400 is the Windows identifier for the system default locale; both indexes sort with it.
  constexpr int kSystemDefaultLocale = 0x0400;
  d.AddIndex("FF$PRIMARY", {"RelPathFile", "Komponente"}, /*unique=*/true, /*ignore_case=*/true,
             kSystemDefaultLocale);
  d.AddIndex("IdxKomponente", {"Komponente"}, /*unique=*/false, /*ignore_case=*/true, kSystemDefaultLocale);
  // The default index is looked up by name, so it follows the position IdxKomponente gets above.
  d.default_index = d.IndexIndex("IdxKomponente");
  d.encryption_engine = ts::kDefaultEncryptionEngine;
  return d;
}

std::string DefaultTablePassword() {
  // Scrambled form of the 16-character password (key 4711).
  static const char kStored[] = "\x37\x6D\x67\x4A\x74\x2A\x26\x5E\x74\x64\x3E\x31\x73\x63\x60\x79";
  return base::ScrambleText(std::string(kStored, 16), 4711);
}

std::string TablePasswordSetting() {
  const char* env = std::getenv("QV_TABLE_PASSWORD");
  // An empty variable counts as unset.
  if (env && *env) return env;
  return DefaultTablePassword();
}

}  // namespace qv::tools
