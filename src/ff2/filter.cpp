// Filter expressions over records, in the syntax of a dataset filter:
//   Name = 'Meier' AND (Betrag >= 100 OR NOT Aktiv) AND Ort = 'Mü*' AND Bemerkung IS NULL
// Field names may be written plainly, in [brackets] or in "double quotes". String literals use single
// quotes ('' is a quote). A trailing '*' in a literal compared with = or <> matches a prefix. String
// comparisons are case-sensitive and bytewise on the UTF-8 text. Comparisons with NULL are false.
#include <cmath>
#include <cctype>
#include <cerrno>
#include <optional>

#include "ff2/internal.h"

namespace qv::ff2::detail {

namespace {

// kEnd is always emitted last by Lexer::Run, so a token list of size 1 means the text held only
// whitespace.
enum class Tok { kEnd, kIdent, kString, kNumber, kOp, kLParen, kRParen };

struct Token {
  Tok type = Tok::kEnd;
  std::string text;
  size_t pos = 0;
};

// Splits filter text into tokens and records each token's start offset for error messages. s_ is a
// reference, so the text must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(const std::string& s) : s_(s) {}
  Status Run(std::vector<Token>* out) {
    for (;;) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
      Token t;
      t.pos = i_;
      if (i_ >= s_.size()) {
        out->push_back(t);
        return Status::Ok();
      }
      const char c = s_[i_];
      if (c == '(' || c == ')') {
        t.type = c == '(' ? Tok::kLParen : Tok::kRParen;
        ++i_;
      } else if (c == '\'') {
        t.type = Tok::kString;
        ++i_;
        for (;;) {
          if (i_ >= s_.size()) return Err("unterminated string", t.pos);
          if (s_[i_] == '\'') {
            if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
              t.text += '\'';
              i_ += 2;
              continue;
            }
            ++i_;
            break;
          }
          t.text += s_[i_++];
        }
      } else if (c == '[' || c == '"') {
        // Bracketed or quoted names end at the first closing character, with no escape, so they
        // may contain spaces or words such as AND.
        const char close = c == '[' ? ']' : '"';
        const size_t e = s_.find(close, i_ + 1);
        if (e == std::string::npos) return Err("unterminated field name", t.pos);
        t.type = Tok::kIdent;
        t.text = s_.substr(i_ + 1, e - i_ - 1);
        i_ = e + 1;
      } else if ((c >= '0' && c <= '9') || c == '.' ||
                 (c == '-' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
        t.type = Tok::kNumber;
        t.text += s_[i_++];
        while (i_ < s_.size() &&
               (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
          t.text += s_[i_++];
      } else if (c == '=' || c == '<' || c == '>') {
        t.type = Tok::kOp;
        t.text = c;
        ++i_;
        // A following '=' or, after '<', a '>' is joined into a two-character operator such as <=,
        // >= or <>.
        if (i_ < s_.size() && (s_[i_] == '=' || (c == '<' && s_[i_] == '>'))) t.text += s_[i_++];
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
        t.type = Tok::kIdent;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                                  static_cast<unsigned char>(s_[i_]) >= 0x80))
          t.text += s_[i_++];
      } else {
        return Err(std::string("unexpected character '") + c + "'", i_);
      }
      out->push_back(t);
    }
  }

 private:
  Status Err(const std::string& what, size_t pos) {
    // Positions are reported from 1, so an error on the first character reads "position 1".
    return Status(kBadFilter, "Filter error at position " + std::to_string(pos + 1) + ": " + what);
  }
  const std::string& s_;
  size_t i_ = 0;
};

struct Operand {
  int field = -1;  // >= 0: field value
  Value constant;
  bool partial = false;  // string literal with a trailing '*'
  bool is_string_literal = false;
};

struct Node {
  enum Kind { kAnd, kOr, kNot, kCompare, kIsNull } kind = kCompare;
  std::unique_ptr<Node> a, b;
  Operand lhs, rhs;
  std::string op;
  bool negate = false;
};

// Evaluates the parsed tree against one raw record buffer. d_ is a reference, so the Dictionary
// must outlive the compiled filter.
class FilterImpl : public Filter {
 public:
  FilterImpl(const Dictionary& d, std::unique_ptr<Node> root) : d_(d), root_(std::move(root)) {}
  bool Matches(const uint8_t* record) const override { return Eval(*root_, record); }

 private:
  Value Get(const Operand& o, const uint8_t* rec) const {
    if (o.field < 0) return o.constant;
    // The null bit is checked before decoding, so a null field yields Value::Null rather than the
    // bytes stored in its slot.
    if (NullBit(rec, d_.logical_record_length, o.field)) return Value::Null();
    const FieldDef& f = d_.fields[static_cast<size_t>(o.field)];
    return DecodeField(f, rec + f.offset);
  }
  // Maps every comparable kind to one numeric scale so mixed kinds can be compared. Currency is
  // scaled by 10000, so an i of 1234500 is 123.45. Date and time kinds become Delphi date-time
  // numbers. Strings, bytes and BLOBs yield nullopt.
  static std::optional<long double> Number(const Value& v) {
    switch (v.kind) {
      case ValueKind::kInt:
        return static_cast<long double>(v.i);
      case ValueKind::kBool:
        return v.b ? 1.0L : 0.0L;
      case ValueKind::kDouble:
        return static_cast<long double>(v.d);
      case ValueKind::kExtended:
        return v.ld;
      case ValueKind::kCurrency:
        return static_cast<long double>(v.i) / 10000.0L;
      case ValueKind::kDate:
      case ValueKind::kTime:
      case ValueKind::kDateTime:
        return static_cast<long double>(ToDelphiDateTime(v));
      default:
        return std::nullopt;
    }
  }
  bool Eval(const Node& n, const uint8_t* rec) const {
    switch (n.kind) {
      case Node::kAnd:
        return Eval(*n.a, rec) && Eval(*n.b, rec);
      case Node::kOr:
        return Eval(*n.a, rec) || Eval(*n.b, rec);
      case Node::kNot:
        return !Eval(*n.a, rec);
      case Node::kIsNull: {
        const bool is_null = Get(n.lhs, rec).is_null();
        return n.negate ? !is_null : is_null;
      }
      case Node::kCompare:
        break;
    }
    const Value a = Get(n.lhs, rec), b = Get(n.rhs, rec);
    // Any comparison involving NULL is false, even <>. NOT (X = 'a') is therefore true when X is
    // null.
    if (a.is_null() || b.is_null()) return false;
    int c;
    if ((a.kind == ValueKind::kString || a.kind == ValueKind::kBytes) &&
        (b.kind == ValueKind::kString || b.kind == ValueKind::kBytes)) {
      // Prefix matching applies only to = and <>. With Ort = 'Mü*' the field text is tested
      // against the prefix "Mü". Any other operator falls through to an ordinary comparison with
      // the stripped literal.
      if (n.rhs.partial || n.lhs.partial) {
        const std::string& text = n.rhs.partial ? a.s : b.s;
        const std::string& prefix = n.rhs.partial ? b.s : a.s;
        const bool m = text.compare(0, prefix.size(), prefix) == 0;
        if (n.op == "=") return m;
        if (n.op == "<>") return !m;
      }
      c = a.s.compare(b.s);
      c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
      const auto x = Number(a), y = Number(b);
      // A string compared with a number cannot be converted, so the comparison is simply false
      // rather than an error.
      if (!x || !y) return false;
      c = *x < *y ? -1 : (*x > *y ? 1 : 0);
    }
    if (n.op == "=") return c == 0;
    if (n.op == "<>") return c != 0;
    if (n.op == "<") return c < 0;
    if (n.op == ">") return c > 0;
    if (n.op == "<=") return c <= 0;
    // Only >= is left at this point, because the lexer produces no other operator text.
    return c >= 0;
  }
  const Dictionary& d_;
  std::unique_ptr<Node> root_;
};

// A recursive-descent parser: OR binds loosest, then AND, then NOT, then a comparison or a
// parenthesised group. AND and OR chains associate to the left. Only the first error is kept in
// st_, and once it is set every loop stops and Parse returns it.
class Parser {
 public:
  Parser(const Dictionary& d, std::vector<Token> toks) : d_(d), t_(std::move(toks)) {}
  Result<std::unique_ptr<Node>> Parse() {
    auto n = Or();
    if (!st_.ok()) return st_;
    if (Cur().type != Tok::kEnd) return Err("unexpected '" + Cur().text + "'");
    return n;
  }

 private:
  const Token& Cur() const { return t_[i_]; }
  bool IsWord(const char* w) const { return Cur().type == Tok::kIdent && IEquals(Cur().text, w); }
  Status Err(const std::string& what) {
    // Only the first error is stored, so the reported position is where parsing first failed.
    if (st_.ok()) st_ = Status(kBadFilter, "Filter error at position " + std::to_string(Cur().pos + 1) + ": " + what);
    return st_;
  }
  std::unique_ptr<Node> Binary(Node::Kind k, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
  }
  std::unique_ptr<Node> Or() {
    auto a = And();
    while (st_.ok() && IsWord("OR")) {
      ++i_;
      a = Binary(Node::kOr, std::move(a), And());
    }
    return a;
  }
  std::unique_ptr<Node> And() {
    auto a = NotExpr();
    while (st_.ok() && IsWord("AND")) {
      ++i_;
      a = Binary(Node::kAnd, std::move(a), NotExpr());
    }
    return a;
  }
  std::unique_ptr<Node> NotExpr() {
    // NotExpr is entered for every NOT and, through Primary and Or, for every '(' level. Capping
    // the depth at 200 bounds the recursion on input such as thousands of '('. The empty node
    // returned here is discarded because Parse returns st_.
    if (++depth_ > 200) {
      Err("expression nested too deeply");
      return std::make_unique<Node>();
    }
    std::unique_ptr<Node> r;
    if (IsWord("NOT")) {
      ++i_;
      r = Binary(Node::kNot, NotExpr(), nullptr);
    } else {
      r = Primary();
    }
    --depth_;
    return r;
  }
  bool ParseOperand(Operand* o) {
    const Token& tk = Cur();
    if (tk.type == Tok::kString) {
      o->is_string_literal = true;
      std::string s = tk.text;
      if (!s.empty() && s.back() == '*') {
        o->partial = true;
        s.pop_back();
      }
      o->constant = Value::String(s);
    } else if (tk.type == Tok::kNumber) {
      char* end = nullptr;
      const double v = std::strtod(tk.text.c_str(), &end);
      // The whole token must be consumed by strtod, so a token such as 1.2.3 is rejected.
      if (*end) return Err("bad number '" + tk.text + "'"), false;
      o->constant = Value::Double(v);
    } else if (tk.type == Tok::kIdent && (IEquals(tk.text, "TRUE") || IEquals(tk.text, "FALSE")) &&
               d_.FindField(tk.text) < 0) {
      o->constant = Value::Bool(IEquals(tk.text, "TRUE"));
    } else if (tk.type == Tok::kIdent) {
      o->field = d_.FindField(tk.text);
      if (o->field < 0) return Err("unknown field '" + tk.text + "'"), false;
    } else {
      return Err("value or field name expected"), false;
    }
    ++i_;
    return true;
  }
  // A string literal compared with a non-string field is converted to the field's type.
  bool Coerce(const Operand& field, Operand* lit) {
    // Only a string literal compared with a non-string, non-BLOB field is converted. Comparisons
    // between two fields or two literals are left unchanged.
    if (field.field < 0 || !lit->is_string_literal) return true;
    const FieldDef& f = d_.fields[static_cast<size_t>(field.field)];
    if (IsStringType(f.type) || f.type == FieldType::kChar || f.type == FieldType::kWideChar ||
        f.type == FieldType::kByteArray)
      return true;
    if (IsBlobType(f.type)) return Err("BLOB field '" + f.name + "' can only be tested with IS NULL"), false;
    // The text is parsed according to the field's type. The '*' was already removed by
    // ParseOperand, and clearing partial means prefix matching never applies to non-string fields.
    auto v = ParseValueText(f, lit->constant.s);
    if (!v.ok()) return Err(v.status().message()), false;
    lit->constant = *v;
    lit->partial = false;
    return true;
  }
  std::unique_ptr<Node> Primary() {
    auto n = std::make_unique<Node>();
    if (Cur().type == Tok::kLParen) {
      ++i_;
      auto inner = Or();
      if (st_.ok() && Cur().type != Tok::kRParen) Err("')' expected");
      ++i_;
      // On error a placeholder node is returned, so callers always get a non-null pointer.
      return st_.ok() ? std::move(inner) : std::move(n);
    }
    if (!ParseOperand(&n->lhs)) return n;
    if (IsWord("IS")) {
      ++i_;
      n->kind = Node::kIsNull;
      if (IsWord("NOT")) {
        ++i_;
        n->negate = true;
      }
      if (!IsWord("NULL")) {
        Err("NULL expected after IS");
        return n;
      }
      ++i_;
      return n;
    }
    if (Cur().type != Tok::kOp) {
      Err("comparison operator expected");
      return n;
    }
    n->op = Cur().text;
    ++i_;
    if (!ParseOperand(&n->rhs)) return n;
    // Coerce runs in both directions so that the literal may stand on either side, as in '100' <
    // Betrag.
    if (!Coerce(n->lhs, &n->rhs) || !Coerce(n->rhs, &n->lhs)) return n;
    // BLOB fields are rejected in any comparison, including against another field, and are allowed
    // only with IS NULL.
    for (const Operand* o : {&n->lhs, &n->rhs})
      if (o->field >= 0 && IsBlobType(d_.fields[static_cast<size_t>(o->field)].type)) {
        Err("BLOB field '" + d_.fields[static_cast<size_t>(o->field)].name + "' can only be tested with IS NULL");
        return n;
      }
    return n;
  }

  const Dictionary& d_;
  std::vector<Token> t_;
  size_t i_ = 0;
  int depth_ = 0;
  Status st_;
};

}  // namespace

// Lexes, rejects text without tokens, parses, and wraps the tree together with the dictionary it
// was resolved against. Field numbers inside the tree refer to that same dictionary.
Result<std::unique_ptr<Filter>> CompileFilter(const Dictionary& dict, const std::string& text) {
  std::vector<Token> toks;
  Status st = Lexer(text).Run(&toks);
  if (!st.ok()) return st;
  if (toks.size() == 1) return Status(kBadFilter, "Filter is empty");
  auto root = Parser(dict, std::move(toks)).Parse();
  if (!root.ok()) return root.status();
  return std::unique_ptr<Filter>(new FilterImpl(dict, std::move(*root)));
}

}  // namespace qv::ff2::detail
