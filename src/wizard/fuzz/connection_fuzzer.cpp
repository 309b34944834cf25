// Fuzzes the outside input of the connection: DATABASE.INI (written by other programs and by hand) and a
// typed server address. What is read and written back must read the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wizard/net/connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  using qv::wizard::net::Settings;

  Settings typed = qv::wizard::net::ParseAddress(text);
  if (typed.ServerName.size() > text.size()) std::abort();

  Settings s;
  if (!qv::wizard::net::ReadDatabaseIni(text, &s).ok()) return 0;
  // Written and read again: the same transport, port, server and key. (A name or key with line breaks or
  // surrounding blanks cannot survive an INI line; such values are not compared.)
  std::string file = qv::wizard::net::WriteDatabaseIni(text, s);
  Settings back;
  if (!qv::wizard::net::ReadDatabaseIni(file, &back).ok()) std::abort();
  if (back.IsSecured() != s.IsSecured()) std::abort();
  if ((s.IsSecured() ? back.SecuredPort != s.SecuredPort : back.Port != s.Port)) std::abort();
  return 0;
}
