/*
 * Turns a Dictionary into line-based text and parses that text back, rejecting anything
 * unexpected. EncodeDictionary writes a magic line, then one line per file, per field and per
 * index, each index followed by its key lines, then the default index, the engine and an "end"
 * line. Every text value is percent-escaped, so values never contain a space or a line break.
 * DecodeDictionary splits the text into lines and hands each one to LineParser, which turns it
 * into a kind and a key=value map. Each getter removes the key it reads, so any key left over
 * marks the line as corrupt. Every parse error becomes kCorrupt with the line number, and the
 * finished dictionary must still pass Validate.
 */
#include "tablestore/dict_codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "tablestore/internal.h"

namespace qv::ts::internal {

namespace {

// The first line must be exactly this text; DecodeDictionary accepts no other.
constexpr const char kMagicLine[] = "QVDICT 1";

// Characters written unescaped. Space, '=', '%' and line breaks are not among them, so tokens
// split cleanly on spaces and the first '='.
bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '$' || c == '-' || c == '+' || c == ':' || c == '/';
}

// Each non-plain byte becomes three characters: "a b" becomes "a%20b", and byte 0xC3 becomes
// "%C3".
std::string Esc(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    if (Plain(c)) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// Accepts both cases of hex letters, although Esc writes only uppercase.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Strict inverse of Esc. A '%' must be followed by two hex digits: "%4" at the end fails because i
// + 2 equals the size. Any raw byte outside Plain is rejected.
bool Unesc(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
      if (h < 0 || l < 0) return false;
      out->push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else if (Plain(static_cast<unsigned char>(s[i]))) {
      out->push_back(s[i]);
    } else {
      return false;
    }
  }
  return true;
}

std::string B(bool b) { return b ? "1" : "0"; }

// The default is written as its numeric ValueKind (dk) and its value (dv). Floats use %.17g so the
// double reads back exactly, e.g. 0.1 becomes "0.10000000000000001". All kinds other than float,
// text and bytes are written through as_int.
std::string EncodeDefault(const Value& v) {
  std::string s = " dk=" + std::to_string(static_cast<int>(v.kind())) + " dv=";
  switch (v.kind()) {
    case ValueKind::kFloat: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v.as_float());
      return s + Esc(buf);
    }
    case ValueKind::kText:
    case ValueKind::kBytes:
      return s + Esc(v.as_string());
    default:
      return s + std::to_string(v.as_int());
  }
}

}  // namespace

// Key lines must directly follow their index line, because the decoder attaches each key to the
// last index read. The default index is written as a bare number, not as key=value.
std::string EncodeDictionary(const Dictionary& d) {
  std::string out = std::string(kMagicLine) + "\n";
  for (const auto& f : d.files)
    out += "file ext=" + Esc(f.extension) + " desc=" + Esc(f.description) + " block=" + std::to_string(f.block_size) +
           "\n";
  for (const auto& f : d.fields) {
    out += "field name=" + Esc(f.name) + " desc=" + Esc(f.description) + " type=" + FieldTypeName(f.type) +
           " units=" + std::to_string(f.units) + " decimals=" + std::to_string(f.decimals) +
           " size=" + std::to_string(f.size) + " required=" + B(f.required);
    if (!f.default_value.is_null()) out += EncodeDefault(f.default_value);
    out += "\n";
  }
  for (const auto& ix : d.indexes) {
    out += "index name=" + Esc(ix.name) + " desc=" + Esc(ix.description) + " file=" + std::to_string(ix.file_number) +
           " unique=" + B(ix.unique) + "\n";
    for (const auto& k : ix.keys) {
      out += "key field=" + Esc(k.field) + " desc=" + B(k.descending) + " ci=" + B(k.ignore_case) +
             " locale=" + std::to_string(k.locale.locale) + " kana=" + B(k.locale.ignore_kana_type) +
             " nonspace=" + B(k.locale.ignore_non_space) + " symbols=" + B(k.locale.ignore_symbols) +
             " width=" + B(k.locale.ignore_width) + " strsort=" + B(k.locale.string_sort) + "\n";
    }
  }
  out += "defaultindex " + std::to_string(d.default_index) + "\n";
  out += "engine name=" + Esc(d.encryption_engine) + "\n";
  out += "end\n";
  return out;
}

namespace {

class LineParser {
 public:
  // Splits "kind k=v k=v"; returns false on a malformed token.
  bool Parse(std::string_view line) {
    kv_.clear();
    // A line without a space is only a kind, such as "end".
    size_t sp = line.find(' ');
    kind_ = std::string(line.substr(0, sp));
    if (sp == std::string_view::npos) return true;
    std::string_view rest = line.substr(sp + 1);
    while (!rest.empty()) {
      size_t e = rest.find(' ');
      std::string_view tok = rest.substr(0, e);
      size_t eq = tok.find('=');
      // A missing '=' or an empty key is rejected, and so is the empty token from two spaces in a
      // row. An empty value such as "desc=" is allowed.
      if (eq == std::string_view::npos || eq == 0) return false;
      std::string val;
      if (!Unesc(tok.substr(eq + 1), &val)) return false;
      // A key that appears twice on one line fails the parse.
      if (!kv_.emplace(std::string(tok.substr(0, eq)), val).second) return false;
      if (e == std::string_view::npos) break;
      rest = rest.substr(e + 1);
    }
    return true;
  }
  const std::string& kind() const { return kind_; }
  // Reading a key removes it, which is what lets AllUsed detect unknown keys.
  bool Str(const char* key, std::string* out) {
    auto it = kv_.find(key);
    if (it == kv_.end()) return false;
    *out = it->second;
    kv_.erase(it);
    return true;
  }
  bool Int(const char* key, long long lo, long long hi, long long* out) {
    std::string s;
    if (!Str(key, &s)) return false;
    // The whole string must be a decimal number within [lo, hi]; an empty string, a leading '+' or
    // trailing text fails.
    auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && *out >= lo && *out <= hi;
  }
  // lo and hi are ints, so any value that passes the range check fits the cast.
  bool Int32(const char* key, int lo, int hi, int* out) {
    long long v;
    if (!Int(key, lo, hi, &v)) return false;
    *out = static_cast<int>(v);
    return true;
  }
  // Only "0" and "1" are accepted.
  bool Bool(const char* key, bool* out) {
    int v;
    if (!Int32(key, 0, 1, &v)) return false;
    *out = v != 0;
    return true;
  }
  bool Has(const char* key) const { return kv_.count(key) != 0; }
  bool AllUsed() const { return kv_.empty(); }

 private:
  std::string kind_;
  std::map<std::string, std::string> kv_;
};

}  // namespace

Result<Dictionary> DecodeDictionary(std::string_view text) {
  Dictionary d;
  size_t pos = 0;
  int line_no = 0;
  bool have_default = false, have_engine = false, ended = false;
  LineParser p;
  auto corrupt = [&](const std::string& what) {
    return Result<Dictionary>::Error(
        kCorrupt, "Datenwörterbuch der Tabelle beschädigt (Zeile " + std::to_string(line_no) + ": " + what + ")");
  };
  // Every line, including the last one, must end with '\n'. Empty text skips the loop and fails as
  // incomplete.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return corrupt("ohne Zeilenende");
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    // Anything after the "end" line is rejected, even a single empty line.
    if (ended) return corrupt("Daten nach dem Ende");
    if (line_no == 1) {
      if (line != kMagicLine) return corrupt("unbekannte Kennung");
      continue;
    }
    // Handled before LineParser because it is not in key=value form. The allowed range is -1 to
    // 100000, and the line may appear only once.
    if (line.rfind("defaultindex ", 0) == 0) {
      if (have_default) return corrupt("doppelt");
      std::string_view n = line.substr(13);
      long long v;
      auto r = std::from_chars(n.data(), n.data() + n.size(), v);
      if (r.ec != std::errc() || r.ptr != n.data() + n.size() || v < -1 || v > 100000) return corrupt("Vorgabeindex");
      d.default_index = static_cast<int>(v);
      have_default = true;
      continue;
    }
    if (!p.Parse(line)) return corrupt("Syntax");
    const std::string& k = p.kind();
    if (k == "file") {
      FileDef f;
      if (!p.Str("ext", &f.extension) || !p.Str("desc", &f.description) || !p.Int32("block", 0, 1 << 20, &f.block_size))
        return corrupt("Datei");
      d.files.push_back(std::move(f));
    } else if (k == "field") {
      FieldDef f;
      std::string type;
      if (!p.Str("name", &f.name) || !p.Str("desc", &f.description) || !p.Str("type", &type) ||
          !p.Int32("units", 0, 1 << 20, &f.units) || !p.Int32("decimals", 0, 1 << 20, &f.decimals) ||
          !p.Int32("size", 0, 1 << 22, &f.size) || !p.Bool("required", &f.required))
        return corrupt("Feld");
      auto t = FieldTypeFromName(type);
      if (!t) return corrupt("Feldtyp " + type);
      f.type = *t;
      // The default value is optional. dk must lie between 1 and kBytes, and dv must then be
      // present.
      if (p.Has("dk")) {
        int kind;
        std::string dv;
        if (!p.Int32("dk", 1, static_cast<int>(ValueKind::kBytes), &kind) || !p.Str("dv", &dv))
          return corrupt("Vorgabewert");
        switch (static_cast<ValueKind>(kind)) {
          case ValueKind::kText:
            f.default_value = Value::Text(dv);
            break;
          case ValueKind::kBytes:
            f.default_value = Value::Bytes(dv);
            break;
          case ValueKind::kFloat: {
            char* e = nullptr;
            double x = std::strtod(dv.c_str(), &e);
            // strtod must consume all of dv, so "1.5x" or an empty dv is rejected.
            if (dv.empty() || *e) return corrupt("Vorgabewert");
            f.default_value = Value::Float(x);
            break;
          }
          // The remaining kinds are all stored as integers. Date and Time are cast to int32_t, and
          // a kind that is in range but not listed here fails.
          default: {
            long long v;
            auto r = std::from_chars(dv.data(), dv.data() + dv.size(), v);
            if (r.ec != std::errc() || r.ptr != dv.data() + dv.size()) return corrupt("Vorgabewert");
            switch (static_cast<ValueKind>(kind)) {
              case ValueKind::kBool:
                f.default_value = Value::Bool(v != 0);
                break;
              case ValueKind::kInt:
                f.default_value = Value::Int(v);
                break;
              case ValueKind::kCurrency:
                f.default_value = Value::Currency(v);
                break;
              case ValueKind::kDate:
                f.default_value = Value::Date(static_cast<int32_t>(v));
                break;
              case ValueKind::kTime:
                f.default_value = Value::Time(static_cast<int32_t>(v));
                break;
              case ValueKind::kDateTime:
                f.default_value = Value::DateTime(v);
                break;
              default:
                return corrupt("Vorgabewert");
            }
          }
        }
      }
      d.fields.push_back(std::move(f));
    } else if (k == "index") {
      IndexDef ix;
      if (!p.Str("name", &ix.name) || !p.Str("desc", &ix.description) ||
          !p.Int32("file", 0, 1 << 20, &ix.file_number) || !p.Bool("unique", &ix.unique))
        return corrupt("Index");
      d.indexes.push_back(std::move(ix));
    } else if (k == "key") {
      // A key belongs to the last index read, so a key line before any index line is corrupt. One
      // index holds at most 16 keys.
      if (d.indexes.empty()) return corrupt("Schlüsselfeld ohne Index");
      KeyField kf;
      if (!p.Str("field", &kf.field) || !p.Bool("desc", &kf.descending) || !p.Bool("ci", &kf.ignore_case) ||
          !p.Int32("locale", 0, 0x7FFFFFFF, &kf.locale.locale) || !p.Bool("kana", &kf.locale.ignore_kana_type) ||
          !p.Bool("nonspace", &kf.locale.ignore_non_space) || !p.Bool("symbols", &kf.locale.ignore_symbols) ||
          !p.Bool("width", &kf.locale.ignore_width) || !p.Bool("strsort", &kf.locale.string_sort))
        return corrupt("Schlüsselfeld");
      if (d.indexes.back().keys.size() >= 16) return corrupt("zu viele Schlüsselfelder");
      d.indexes.back().keys.push_back(std::move(kf));
    } else if (k == "engine") {
      // The engine entry is required exactly once.
      if (have_engine || !p.Str("name", &d.encryption_engine)) return corrupt("Verschlüsselung");
      have_engine = true;
    } else if (k == "end") {
      ended = true;
    } else {
      return corrupt("unbekannter Eintrag");
    }
    // Keys that no getter consumed, for example "end x=1", mark the line as corrupt.
    if (!p.AllUsed()) return corrupt("unbekannter Schlüssel");
    // The limits are checked after every line, so oversized input stops early.
    if (d.fields.size() > 4000 || d.indexes.size() > 1000 || d.files.size() > 1000) return corrupt("zu groß");
  }
  // The end, engine and default-index lines are required; files, fields and indexes may all be
  // absent here, which leaves their checks to Validate.
  if (!ended || !have_engine || !have_default) return corrupt("unvollständig");
  Status v = d.Validate();
  if (!v.ok()) return Result<Dictionary>::Error(kCorrupt, "Datenwörterbuch der Tabelle beschädigt: " + v.message());
  return d;
}

}  // namespace qv::ts::internal
