/*
 * Implements the word-at-a-time reader. Each accessor looks only at the word at next_ and moves
 * past what it accepts, so a tool must try its patterns in order; a word that nothing accepts
 * stays current.
 */
#include "tools/args.h"

namespace qv::tools {

ArgReader::ArgReader(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) words_.emplace_back(argv[i]);
}

bool ArgReader::CurrentIs(std::initializer_list<const char*> names) const {
  if (Done()) return false;
  for (const char* n : names)
    if (words_[next_] == n) return true;
  return false;
}

bool ArgReader::Flag(std::initializer_list<const char*> names) {
  if (!CurrentIs(names)) return false;
  ++next_;
  return true;
}

bool ArgReader::Option(std::initializer_list<const char*> names, std::string* value) {
  // With no word after the name, nothing is consumed and false comes back. The tool then sees the
  // name as an unknown word, not as an option with an empty value.
  if (!CurrentIs(names) || next_ + 1 >= words_.size()) return false;
  *value = words_[next_ + 1];
  next_ += 2;
  return true;
}

bool ArgReader::Positional(std::string* value) {
  // A value that is already filled refuses a second positional word, so one variable takes at most
  // one word.
  if (Done() || !value->empty()) return false;
  const std::string& w = words_[next_];
  if (w.empty() || w[0] == '-') return false;
  *value = w;
  ++next_;
  return true;
}

}  // namespace qv::tools
