/*
 * Appends one event line: the local time as "yyyy-mm-dd hh:nn:ss  " before the text, converted to
 * Windows-1252, ended by CRLF.
 */
#include "dbserver/event_log.h"

#include <cstdio>

#include "base/encoding.h"
#include "platform/platform.h"

namespace qv::dbserver {

using base::LocalTime;

void EventLog::Write(const std::string& text) {
  auto& p = platform::Current();
  LocalTime t = p.Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string line = base::Utf8ToCp1252(stamp + text) + "\r\n";
  // The lock makes the exists check and the write one step, so two threads never both take the
  // create branch.
  std::lock_guard<std::mutex> lock(mu_);
  if (p.FileExists(path_))
    p.AppendToFile(path_, line);
  else
    p.WriteWholeFile(path_, line);
}

}  // namespace qv::dbserver
