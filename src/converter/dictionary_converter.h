// Creates a target table whose table-store dictionary is built from the FlashFiler data dictionary of the
// source table: files and block sizes, fields with types and defaults, indexes with text-key attributes.
#pragma once

#include <memory>
#include <string>

#include "converter/basic_data_engine.h"
#include "ff2/dictionary.h"
#include "tablestore/dictionary.h"

namespace qv::converter {

// Block size of a FlashFiler file as a table-store block size (8/16/32/64 KB kept, all else 4 KB).
int MapBlockSize(int flashFilerBlockSize);
// Table-store type of a FlashFiler type; raises EConvertError "Unsupported Source Field:  name[type]".
ts::FieldType MapFieldType(const ff2::FieldDef& field);

class TNxiDictionaryConverter : public TNxiBasicStructureConverter {
 public:
  bool ConvertTable(TNxiBasicDataEngine* sourceEngine, const std::string& sourceTable,
                    const std::vector<std::string>& fieldList, const std::string& targetTable,
                    TNxiBasicDataEngine* targetEngine) override;

  // Builds the target dictionary from a FlashFiler dictionary (the field list and settings of this object).
  // Raises on an unsupported field type.
  ts::Dictionary BuildDictionary(const ff2::Dictionary& source);

 private:
  void ConvertFiles(const ff2::Dictionary& source, ts::Dictionary& target);
  void ConvertFields(const ff2::Dictionary& source, ts::Dictionary& target);
  void ConvertIndexDescriptors(const ff2::Dictionary& source, ts::Dictionary& target);
  bool CollectIndexFields(const ff2::Dictionary& source, const ff2::IndexDef& index, const ts::Dictionary& target);
};

}  // namespace qv::converter
