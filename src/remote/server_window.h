// The database server program's messaging window: how another program on the same machine asks a running
// nxServer.exe for the number of connected clients and tells it to end. The server side is
// dbserver/win/nxserver_main.cpp; the wizard and the uninstaller ask through their machine adapters.
//
//   window   top-level (or message-only) window of class kServerWindowClass with caption kServerWindowCaption
//   message  kServerMessage, wParam 0:
//            lParam kServerQueryConnections  answers the number of connected clients
//            lParam kServerTerminate         the server stops in order (connections closed, transactions
//                                            rolled back, settings written) and its window goes away
//
// Header only, no dependencies: the uninstaller uses it without the rest of the network part.
#pragma once

#include <functional>

namespace qv::remote {

inline constexpr char kServerWindowClass[] = "TnxSrvMessagesDialog";
inline constexpr char kServerWindowCaption[] = "nxSrvMessagesDialog";
inline constexpr unsigned kServerMessage = 0x14F1;
inline constexpr long kServerQueryConnections = 0xFEFF;
inline constexpr long kServerTerminate = 0xFEFE;

// What stopping the server by its window needs from the machine.
class ServerWindowAccess {
 public:
  virtual ~ServerWindowAccess() = default;
  virtual bool ServerWindowExists() = 0;
  // The answer to kServerQueryConnections; 0 without a window.
  virtual int ServerConnectionCount() = 0;
  // Sends kServerTerminate; nothing without a window.
  virtual void RequestServerShutdown() = 0;
  // Waits while the calling program's windows stay responsive.
  virtual void WaitResponsive(int milliseconds) = 0;
};

enum class ServerStop {
  kNotRunning,  // no window: nothing was asked
  kDeclined,    // clients were connected and confirm said no: nothing was asked of the server
  kStopped,     // the window went away
  kTimedOut,    // the window was still there after timeout_ms
};

// The one way to end a running server: asks for the connections; when there are any, confirm(count) must
// agree; then asks the server to end and waits, in steps of poll_ms (at least 1), until its window is
// gone or timeout_ms have passed.
inline ServerStop StopServerByWindow(ServerWindowAccess& machine, const std::function<bool(int connections)>& confirm,
                                     int timeout_ms, int poll_ms) {
  if (!machine.ServerWindowExists()) return ServerStop::kNotRunning;
  const int connections = machine.ServerConnectionCount();
  if (connections > 0 && !confirm(connections)) return ServerStop::kDeclined;
  machine.RequestServerShutdown();
  const int step = poll_ms > 0 ? poll_ms : 1;
  for (int waited = 0; machine.ServerWindowExists(); waited += step) {
    if (waited >= timeout_ms) return ServerStop::kTimedOut;
    machine.WaitResponsive(step);
  }
  return ServerStop::kStopped;
}

}  // namespace qv::remote
