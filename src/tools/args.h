// A small reader of a release tool's command line: flags, options with a value and positional words,
// taken one word at a time. A tool loops while !Done() and tries its words in order; a word nothing
// accepts is a usage error.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace qv::tools {

class ArgReader {
 public:
  // The words after the program name.
  ArgReader(int argc, char** argv);
  explicit ArgReader(std::vector<std::string> words) : words_(std::move(words)) {}

  bool Done() const { return next_ >= words_.size(); }
  // The current word is one of `names`: consumes it.
  bool Flag(std::initializer_list<const char*> names);
  // The current word is one of `names` and a word follows: consumes both, the second into `value`.
  // Without a following word nothing is consumed.
  bool Option(std::initializer_list<const char*> names, std::string* value);
  // The current word is no option (not empty, no leading '-') and `value` is still empty: consumes it
  // into `value`.
  bool Positional(std::string* value);

 private:
  bool CurrentIs(std::initializer_list<const char*> names) const;

  std::vector<std::string> words_;
  std::size_t next_ = 0;
};

}  // namespace qv::tools
