// The server's event log "EventLog.log": one line per event, "yyyy-mm-dd hh:nn:ss  text", appended in the
// Windows-1252 code page. Callers never pass a password or key (the log has no way to tell one).
// Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace qv::dbserver {

class EventLog {
 public:
  explicit EventLog(std::string path) : path_(std::move(path)) {}
  // Appends one line (creating the file). Failures are ignored: logging never stops the server.
  void Write(const std::string& text);
  const std::string& path() const { return path_; }

 private:
  std::mutex mu_;
  std::string path_;
};

}  // namespace qv::dbserver
