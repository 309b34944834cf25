// A real server for tests: its own folder with a settings file, transports on free loopback ports, the
// aliases "QrvDB" and "UpdateDB" below the folder. Stopped and removed at destruction.
#pragma once

#include <memory>
#include <string>

#include "dbserver/server.h"
#include "remote/remote.h"
#include "tablestore/tests/test_util.h"

namespace qv::dbserver::test {

class TestServer {
 public:
  // extra_settings: INI text appended to the settings file (sections override the defaults below).
  explicit TestServer(const std::string& extra_settings = "", bool start = true);
  ~TestServer();
  Status Start();
  void Stop();
  Server* server() { return server_.get(); }
  const std::string& folder() const { return dir_.path(); }
  std::string settings_path() const;
  std::string event_log_path() const;
  std::string ReadEventLog() const;
  std::string alias_folder(const std::string& alias) const;
  // A client address for the plain (or secured) transport of this server.
  ts::RemoteAddress Address(bool secured = false, const std::string& key = "") const;
  // Connects a client session (test failure when it cannot).
  ts::RemoteSession Connect() const;

 private:
  ts::test::TempDir dir_;
  std::unique_ptr<Server> server_;
};

// A free UDP port on loopback for a discovery responder.
uint16_t FreeUdpPort();

}  // namespace qv::dbserver::test
