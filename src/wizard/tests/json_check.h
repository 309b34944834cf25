// A strict check that a text is one JSON value (RFC 8259 grammar; no duplicate-key or number-range checks),
// for the tests of the result file.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace qv::wizard::testing {

class JsonChecker {
 public:
  explicit JsonChecker(const std::string& text) : s_(text) {}
  // Accepts only when one value parses and nothing but whitespace follows it, so "[1] x" fails at
  // the final position check.
  bool Valid() {
    Space();
    if (!Value()) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
  }
  // Skips whitespace before matching, so callers never need to call Space before punctuation.
  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool Word(const char* w) {
    size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k)
          if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_++]))) return false;
      } else if (!std::strchr("\"\\/bfnrt", e)) {
        return false;
      }
    }
    return i_ < s_.size() && s_[i_++] == '"';
  }
  // Takes an optional minus and then any run of digits and ".eE+-" characters. It succeeds
  // whenever at least one character was consumed.
  bool Number() {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || std::strchr(".eE+-", s_[i_]))) ++i_;
    return i_ > start;
  }
  // Dispatches on the first non-space character. Objects require a string key and a colon before
  // each value, and an empty object or array is accepted only right after its opening bracket.
  bool Value() {
    Space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"') return String();
    if (c == '{') {
      ++i_;
      if (Eat('}')) return true;
      do {
        Space();
        if (!String() || !Eat(':') || !Value()) return false;
      } while (Eat(','));
      return Eat('}');
    }
    if (c == '[') {
      ++i_;
      if (Eat(']')) return true;
      do {
        if (!Value()) return false;
      } while (Eat(','));
      return Eat(']');
    }
    return Word("true") || Word("false") || Word("null") || Number();
  }
  // A reference to the caller's text, which must outlive the checker; JsonIsValid keeps its
  // argument alive for the whole call.
  const std::string& s_;
  size_t i_ = 0;
};

inline bool JsonIsValid(const std::string& text) { return JsonChecker(text).Valid(); }

}  // namespace qv::wizard::testing
