/*
 * Turns the exception being handled into display text: nothing for none or the silent abort, a
 * standard exception's what() cut to 1024 chars, else a fixed German phrase.
 */
#include "runtime/errors.h"

#include <exception>
#include <typeinfo>

namespace qv::runtime {

std::string ExceptionText() {
  std::exception_ptr e = std::current_exception();
  if (!e) return std::string();
  try {
    std::rethrow_exception(e);
  } catch (const EAbort&) {
    return std::string();
  } catch (const std::exception& ex) {
    std::string text = ex.what();
    if (text.size() > 1024) text.resize(1024);
    return text;
  } catch (...) {
    return "Unbekannte Ausnahme";
  }
}

}  // namespace qv::runtime
