/*
 * Implements the dictionary's comparisons, builders, name lookups, size rules, validation and
 * difference text. Equality compares fields by effective units and storage size rather than raw
 * values. It also treats an empty file list as one default FileDef, so defaulted and spelled-out
 * dictionaries match. Validate checks block sizes, then fields, then indexes (whose keys are found
 * through FieldIndex), then the default index and encryption name, and returns the first failure.
 * DescribeDifference checks files, encryption, fields and then indexes, and names the first
 * difference it meets.
 */
#include "tablestore/dictionary.h"

#include <set>

#include "tablestore/internal.h"

namespace qv::ts {

using internal::AsciiUpper;
using internal::Err;
using internal::IEquals;
using internal::Q;

bool FileDef::operator==(const FileDef& o) const {
  return extension == o.extension && description == o.description && block_size == o.block_size;
}
bool FieldDef::operator==(const FieldDef& o) const {
  // Comparing EffectiveUnits and FieldStorageSize instead of units and size makes defaulted and
  // explicit values equal. For example, kShortString with units 0 equals one with units 255, and
  // size 0 equals an explicit size that matches the computed one.
  return name == o.name && description == o.description && type == o.type &&
         EffectiveUnits(*this) == EffectiveUnits(o) && decimals == o.decimals &&
         FieldStorageSize(*this) == FieldStorageSize(o) && required == o.required && default_value == o.default_value;
}
bool LocaleSettings::operator==(const LocaleSettings& o) const {
  return locale == o.locale && ignore_kana_type == o.ignore_kana_type && ignore_non_space == o.ignore_non_space &&
         ignore_symbols == o.ignore_symbols && ignore_width == o.ignore_width && string_sort == o.string_sort;
}
bool KeyField::operator==(const KeyField& o) const {
  return field == o.field && descending == o.descending && ignore_case == o.ignore_case && locale == o.locale;
}
bool IndexDef::operator==(const IndexDef& o) const {
  return name == o.name && description == o.description && file_number == o.file_number && unique == o.unique &&
         keys == o.keys;
}

namespace {
// An empty list stands for one main file with default settings, so normalising both sides makes {}
// compare equal to {FileDef{}}.
std::vector<FileDef> NormalFiles(const std::vector<FileDef>& f) {
  if (f.empty()) return {FileDef{}};
  return f;
}
}  // namespace

bool Dictionary::operator==(const Dictionary& o) const {
  return NormalFiles(files) == NormalFiles(o.files) && fields == o.fields && indexes == o.indexes &&
         default_index == o.default_index && encryption_engine == o.encryption_engine;
}

FieldDef& Dictionary::AddField(std::string name, FieldType type, int units, bool required) {
  FieldDef f;
  f.name = std::move(name);
  f.type = type;
  f.units = units;
  f.required = required;
  fields.push_back(std::move(f));
  return fields.back();
}

IndexDef& Dictionary::AddIndex(std::string name, std::vector<std::string> key_fields, bool unique, bool ignore_case,
                               int locale) {
  IndexDef ix;
  ix.name = std::move(name);
  ix.unique = unique;
  for (auto& k : key_fields) {
    KeyField kf;
    kf.field = std::move(k);
    int fi = FieldIndex(kf.field);
    // Only string-typed fields get ignore_case and the locale. A key naming a field not yet added
    // (fi is -1) or a non-text field keeps plain attributes, so fields must be added before the
    // index for these to apply.
    bool text = fi >= 0 && IsStringType(fields[static_cast<size_t>(fi)].type);
    kf.ignore_case = text && ignore_case;
    if (text) kf.locale.locale = locale;
    ix.keys.push_back(std::move(kf));
  }
  indexes.push_back(std::move(ix));
  return indexes.back();
}

int Dictionary::FieldIndex(std::string_view name) const {
  // Linear search, ASCII case-insensitive; the first match wins.
  for (size_t i = 0; i < fields.size(); ++i)
    if (IEquals(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

int Dictionary::IndexIndex(std::string_view name) const {
  for (size_t i = 0; i < indexes.size(); ++i)
    if (IEquals(indexes[i].name, name)) return static_cast<int>(i);
  return -1;
}

int EffectiveUnits(const FieldDef& f) {
  switch (f.type) {
    case FieldType::kChar:
    case FieldType::kWideChar:
      return 1;
    case FieldType::kShortString:
    case FieldType::kNullString:
    case FieldType::kWideString:
      // For these string types units 0 means 255; kChar and kWideChar are always 1 whatever units
      // holds.
      return f.units > 0 ? f.units : 255;
    default:
      return f.units;
  }
}

int FieldStorageSize(const FieldDef& f) {
  // An explicit size overrides the size computed from type and units.
  if (f.size > 0) return f.size;
  int u = EffectiveUnits(f);
  switch (f.type) {
    case FieldType::kBoolean:
    case FieldType::kChar:
    case FieldType::kByte:
    case FieldType::kInt8:
      return 1;
    case FieldType::kWideChar:
    case FieldType::kWord16:
    case FieldType::kInt16:
      return 2;
    case FieldType::kWord32:
    case FieldType::kInt32:
    case FieldType::kAutoInc:
    case FieldType::kSingle:
    case FieldType::kDate:
    case FieldType::kTime:
      return 4;
    case FieldType::kDouble:
    case FieldType::kCurrency:
    case FieldType::kDateTime:
    case FieldType::kBlob:
    case FieldType::kBlobMemo:
    case FieldType::kBlobGraphic:
      return 8;
    case FieldType::kExtended:
      return 10;
    case FieldType::kByteArray:
      return u;
    case FieldType::kShortString:
    case FieldType::kNullString:
      // One extra byte: kShortString with units 0 gives 255 + 1 = 256. Wide strings double the
      // same count: units 10 gives 2 * 11 = 22.
      return u + 1;
    case FieldType::kWideString:
      return 2 * (u + 1);
  }
  // Reached only for a FieldType value the switch does not list.
  return 0;
}

namespace {

bool GoodName(const std::string& n) {
  // The 128 limit counts bytes, not characters. C0 control bytes and DEL are refused, while UTF-8
  // bytes of 0x80 and above pass.
  if (n.empty() || n.size() > 128 || !internal::IsValidUtf8(n)) return false;
  for (unsigned char c : n)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

Status Dictionary::Validate() const {
  auto bad = [](std::string m) { return Err(kInvalidDictionary, "Ungültiges Datenwörterbuch: " + m); };
  for (const auto& f : files) {
    int b = f.block_size;
    // b & (b - 1) is zero only for powers of two: 4096 & 4095 is 0, 6000 & 5999 is not. Together
    // with the range this allows 512 through 65536.
    if (b < 512 || b > 65536 || (b & (b - 1)) != 0) return bad("Blockgröße " + std::to_string(b));
  }
  if (fields.empty()) return bad("keine Felder");
  if (fields.size() > 4000) return bad("zu viele Felder");
  std::set<std::string> names;
  int autoincs = 0;
  for (const auto& f : fields) {
    if (!GoodName(f.name)) return bad("Feldname " + Q(f.name));
    // Names are stored upper-cased, so "Name" and "NAME" count as duplicates.
    if (!names.insert(AsciiUpper(f.name)).second) return bad("Feld " + Q(f.name) + " doppelt");
    if (f.units < 0 || f.decimals < 0 || f.size < 0) return bad("Feld " + Q(f.name) + ": negative Größe");
    switch (f.type) {
      case FieldType::kChar:
      case FieldType::kWideChar:
        // kChar and kWideChar accept units 0 or 1; EffectiveUnits treats both as 1.
        if (f.units > 1) return bad("Feld " + Q(f.name) + ": Länge " + std::to_string(f.units));
        break;
      case FieldType::kShortString:
        if (f.units > 255) return bad("Feld " + Q(f.name) + ": Länge " + std::to_string(f.units) + " > 255");
        break;
      case FieldType::kNullString:
      case FieldType::kWideString:
        if (f.units > 65535) return bad("Feld " + Q(f.name) + ": Länge " + std::to_string(f.units));
        break;
      case FieldType::kByteArray:
        if (f.units < 1 || f.units > 65535) return bad("Feld " + Q(f.name) + ": Länge " + std::to_string(f.units));
        break;
      case FieldType::kAutoInc:
        ++autoincs;
        break;
      default:
        break;
    }
    if (!f.default_value.is_null()) {
      if (IsBlobType(f.type) || f.type == FieldType::kAutoInc)
        return bad("Feld " + Q(f.name) + ": Vorgabewert bei diesem Typ nicht möglich");
      // The default must convert to the field's own type; the conversion's message is passed on
      // inside the dictionary error.
      auto c = internal::ConvertForField(f, f.default_value);
      if (!c.ok()) return bad("Vorgabewert: " + c.status().message());
    }
  }
  if (autoincs > 1) return bad("mehr als ein Feld vom Typ nxtAutoInc");
  std::set<std::string> inames;
  for (const auto& ix : indexes) {
    if (!GoodName(ix.name)) return bad("Indexname " + Q(ix.name));
    if (!inames.insert(AsciiUpper(ix.name)).second) return bad("Index " + Q(ix.name) + " doppelt");
    if (ix.keys.size() > 16) return bad("Index " + Q(ix.name) + ": mehr als 16 Schlüsselfelder");
    // A non-unique index may have no keys (record order); a unique one may not.
    if (ix.unique && ix.keys.empty()) return bad("eindeutiger Index " + Q(ix.name) + " ohne Schlüsselfelder");
    std::set<std::string> kn;
    for (const auto& k : ix.keys) {
      int fi = FieldIndex(k.field);
      if (fi < 0) return bad("Index " + Q(ix.name) + ": Feld " + Q(k.field) + " fehlt");
      if (!kn.insert(AsciiUpper(k.field)).second)
        return bad("Index " + Q(ix.name) + ": Feld " + Q(k.field) + " doppelt");
      const FieldDef& f = fields[static_cast<size_t>(fi)];
      if (IsBlobType(f.type)) return bad("Index " + Q(ix.name) + ": BLOB-Feld " + Q(f.name) + " als Schlüssel");
      // Any ignore_case or non-default locale attribute counts as text-only and is refused on
      // non-string fields.
      bool text_attrs = k.ignore_case || !(k.locale == LocaleSettings{});
      if (text_attrs && !IsStringType(f.type))
        return bad("Index " + Q(ix.name) + ": Textschlüssel-Eigenschaften bei Feld " + Q(f.name));
    }
  }
  // Allowed values are -1 (none) or a position in indexes.
  if (default_index < -1 || default_index >= static_cast<int>(indexes.size())) return bad("Vorgabeindex");
  // An empty engine name means none and is allowed by substituting "x" for the name check. A
  // non-empty name must follow the name rules within 64 bytes.
  if (encryption_engine.size() > 64 || !GoodName(encryption_engine.empty() ? "x" : encryption_engine))
    return bad("Verschlüsselungsverfahren " + Q(encryption_engine));
  return Status::Ok();
}

std::string DescribeDifference(const Dictionary& a, const Dictionary& b) {
  if (a == b) return "";
  if (NormalFiles(a.files) != NormalFiles(b.files)) return "Dateien verschieden";
  if (a.encryption_engine != b.encryption_engine)
    return "Verschlüsselung " + Q(a.encryption_engine) + " statt " + Q(b.encryption_engine);
  // Walks the new dictionary's fields and looks each up by name in the old one; a type change is
  // reported before any other field difference.
  for (const auto& fb : b.fields) {
    int i = a.FieldIndex(fb.name);
    if (i < 0) return "Feld " + Q(fb.name) + " fehlt";
    const FieldDef& fa = a.fields[static_cast<size_t>(i)];
    if (fa.type != fb.type)
      return "Feld " + Q(fb.name) + ": Typ " + FieldTypeName(fa.type) + " statt " + FieldTypeName(fb.type);
    if (!(fa == fb)) return "Feld " + Q(fb.name) + " verschieden";
  }
  // With different counts, a field in a that is missing from b is reported as extra. Otherwise the
  // mismatch is put down to field order.
  if (a.fields.size() != b.fields.size()) {
    for (const auto& fa : a.fields)
      if (b.FieldIndex(fa.name) < 0) return "Feld " + Q(fa.name) + " überzählig";
    return "Reihenfolge der Felder verschieden";
  }
  // Same count, and every field found and equal by name, so only the order of the vectors can
  // differ here.
  if (a.fields != b.fields) return "Reihenfolge der Felder verschieden";
  for (const auto& ib : b.indexes) {
    int i = a.IndexIndex(ib.name);
    if (i < 0) return "Index " + Q(ib.name) + " fehlt";
    if (!(a.indexes[static_cast<size_t>(i)] == ib)) return "Index " + Q(ib.name) + " verschieden";
  }
  if (a.indexes.size() != b.indexes.size()) return "Indizes verschieden";
  if (a.default_index != b.default_index) return "Vorgabeindex verschieden";
  // Every index was found and equal, and count and default index match, so what remains is the
  // order of the index list.
  return "Indizes verschieden";
}

}  // namespace qv::ts
