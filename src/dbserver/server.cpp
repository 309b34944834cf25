/*
 * Runs the server. Start creates the event log and the shared OpenBudget, then Prepare loads or
 * derives the secured key, creates missing alias folders, opens the listeners and the discovery
 * socket, and starts a thread for each loop. Each accept loop puts a Conn into conns_ under mu_
 * and runs RunConnection on a new thread. RunConnection does the Handshake, then feeds frames to a
 * SessionHandler until the peer goes idle, closes or the server stops. Finished connections are
 * joined by ReapFinished, from the accept loops and from Stop. Wrong-key counts per address live
 * in key_failures_ under key_mu_.
 */
#include "dbserver/server.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "remote/channel.h"
#include "dbserver/session_handler.h"
#include "remote/wire.h"
#include "platform/platform.h"

namespace qv::dbserver {
namespace {

constexpr int kHandshakeMs = 10000;  // a peer must finish the handshake within this time
constexpr int kPollMs = 200;         // accept and discovery loops look at the stop flag this often
// Time limit for each Send of a handshake reply or an answer frame.
constexpr int kSendMs = 30000;
// Wait after a wrong key: 0.5 s after the first, doubling per further failure in a row, at most 60 s; an
// address without a failure for 15 minutes starts again. Addresses remembered at most: kMaxKeyFailures.
constexpr std::chrono::milliseconds kFirstKeyDelay{500};
constexpr std::chrono::milliseconds kMaxKeyDelay{60000};
constexpr std::chrono::minutes kForgetKeyFailures{15};
constexpr size_t kMaxKeyFailures = 4096;

// Splits a decimal-packed version into three parts: 10203 gives 10203/10000 = 1, (10203/100)%100 =
// 2, 10203%100 = 3, printed "1.02.03".
std::string VersionText(uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%02u.%02u", v / 10000, (v / 100) % 100, v % 100);
  return buf;
}

}  // namespace

// Owned by conns_. Its thread gets a raw pointer, which stays valid because a Conn leaves the list
// only in ReapFinished, which joins the thread first, or in AcceptLoop, when its thread never
// started.
struct Server::Conn {
  std::unique_ptr<wire::Channel> channel;
  net::Endpoint peer;
  std::thread thread;
  // Set as the thread's last step, after connections_ is decremented; ReapFinished reads it
  // without mu_ to find threads that are ready to join.
  std::atomic<bool> finished{false};
  bool open = true;  // guarded by Server::mu_: the socket may still be shut down from Stop
};

// The log and the budget exist before Prepare runs, so a failing Prepare can still be logged and
// Stop can close what Prepare had already opened.
Result<std::unique_ptr<Server>> Server::Start(SettingsFile settings) {
  std::unique_ptr<Server> s(new Server());
  s->file_ = std::move(settings);
  s->log_ = std::make_unique<EventLog>(s->file_.settings().event_log);
  s->budget_ =
      std::make_unique<OpenBudget>(s->file_.settings().max_open_per_connection, s->file_.settings().max_open_total);
  Status st = s->Prepare();
  if (!st.ok()) {
    s->log_->Write("Start fehlgeschlagen: " + st.ToString());
    // Joins any loop thread started before the failing step; stopped_ then keeps the destructor
    // from running Stop again, and started_ stays false, so no end line is logged.
    s->Stop();
    return st;
  }
  return Result<std::unique_ptr<Server>>(std::move(s));
}

Status Server::Prepare() {
  Status st = net::NetInit();
  if (!st.ok()) return st;
  const ServerSettings& set = file_.settings();
  log_->Write("Server " + set.server_name + " startet (Version " + VersionText(set.reported_version) + ")");

  // The secured transport works from a derived key; a clear password in the file is replaced at once.
  bool wants_key = set.secured.active || !set.key_value.empty();
  // A value that already parses as a stored key is used as it is; anything else counts as a clear
  // password, from which a new key is derived, and its stored form is saved at once.
  if (wants_key && !secure::ParseStoredKey(set.key_value, &key_)) {
    auto k = secure::DeriveNewKey(set.key_value);
    if (!k.ok()) return k.status();
    key_ = *k;
    file_.SetKeyValue(secure::FormatStoredKey(key_));
    st = file_.Save();
    if (!st.ok()) return st;
    log_->Write("Schlüssel des verschlüsselten Protokolls durch einen abgeleiteten Schlüssel ersetzt");
  }

  auto& p = platform::Current();
  for (const auto& a : set.aliases) {
    if (p.DirectoryExists(a.second)) continue;
    st = p.MakeFolders(a.second);
    if (!st.ok()) return st.WithMessage("Ordner des Alias " + a.first + " (" + a.second + "): " + st.message());
    log_->Write("Ordner des Alias " + a.first + " angelegt: " + a.second);
  }

  // With port 0 the system picks a free port, so the real one is read back from the socket for the
  // log, the discovery answers and plain_port()/secured_port().
  auto listen = [&](const TransportSettings& t, net::Socket* sock, uint16_t* port) -> Status {
    if (!t.active) return Status::Ok();
    auto l = net::Socket::Listen({t.listen_ip, t.port});
    if (!l.ok()) return l.status();
    *sock = std::move(*l);
    auto ep = sock->LocalEndpoint();
    if (!ep.ok()) return ep.status();
    *port = ep->port;
    return Status::Ok();
  };
  st = listen(set.plain, &plain_listener_, &plain_port_);
  // The secured transport is opened only when the plain one succeeded; on an error Start's Stop
  // closes whatever was opened.
  if (st.ok()) st = listen(set.secured, &secured_listener_, &secured_port_);
  if (!st.ok()) return st;

  // The discovery socket is opened only when an active transport answers broadcasts; otherwise
  // discovery_port_ stays 0.
  bool respond = (set.plain.active && set.plain.respond_to_broadcasts) ||
                 (set.secured.active && set.secured.respond_to_broadcasts);
  if (respond) {
    auto u = net::Socket::OpenUdp({0, set.discovery_port}, true, true);
    if (!u.ok()) return u.status();
    discovery_socket_ = std::move(*u);
    discovery_port_ = set.discovery_port;
    discovery_thread_ = std::thread([this] { DiscoveryLoop(); });
  }
  if (plain_listener_.valid()) plain_thread_ = std::thread([this] { AcceptLoop(&plain_listener_, false); });
  if (secured_listener_.valid()) secured_thread_ = std::thread([this] { AcceptLoop(&secured_listener_, true); });
  std::string ports;
  if (plain_port_) ports += " TCP/IPv4 Port " + std::to_string(plain_port_);
  if (secured_port_) ports += " verschlüsselt Port " + std::to_string(secured_port_);
  // Lists every transport opened, e.g. " TCP/IPv4 Port 5000 verschlüsselt Port 5001", or says that
  // none is active.
  log_->Write("Server " + set.server_name +
              " bereit:" + (ports.empty() ? std::string(" kein Protokoll aktiv") : ports));
  started_ = true;
  return Status::Ok();
}

Server::~Server() { Stop(); }

// stopping_ is set before the joins, so each loop ends within about kPollMs. The listeners are
// closed only after the joins, so no loop uses a closed socket. Connection threads leave their
// loop on stopping_ or on their shut-down socket, close their handler, which rolls back open
// transactions, and are then joined by ReapFinished(true).
void Server::Stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  for (std::thread* t : {&plain_thread_, &secured_thread_, &discovery_thread_})
    if (t->joinable()) t->join();
  plain_listener_.Close();
  secured_listener_.Close();
  discovery_socket_.Close();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only connections still marked open are shut down; RunConnection clears open under the same
    // lock before it closes its socket.
    for (auto& c : conns_)
      if (c->open) c->channel->socket().ShutdownBoth();
  }
  ReapFinished(true);
  Status st = file_.Save();
  if (!st.ok()) log_->Write("Einstellungen konnten nicht gespeichert werden: " + st.ToString());
  if (started_) log_->Write("Server " + file_.settings().server_name + " beendet");
}

// Moves the chosen connections out under mu_ and joins them only after releasing it. A connection
// thread takes mu_ itself to clear open, so joining while holding the lock could block for ever.
void Server::ReapFinished(bool all) {
  std::list<std::unique_ptr<Conn>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (all || (*it)->finished) {
        done.push_back(std::move(*it));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done)
    if (c->thread.joinable()) c->thread.join();
}

// Accept waits at most kPollMs, so stopping_ is checked regularly, and finished connections are
// reaped on every round, even when nothing was accepted.
void Server::AcceptLoop(net::Socket* listener, bool secured) {
  const ServerSettings& set = file_.settings();
  while (!stopping_) {
    // An error while taking one connection (no memory, no thread) costs that connection, never the server.
    try {
      net::Endpoint peer;
      auto s = listener->Accept(&peer, kPollMs);
      ReapFinished(false);
      if (!s.ok()) continue;
      if (stopping_) break;
      // The count includes connections that are still in the handshake; a refused socket is never
      // handed to a Conn.
      if (connections_.load() >= set.max_connections) {
        log_->Write("Verbindung von " + peer.ToString() + " abgewiesen: zu viele Verbindungen");
        continue;
      }
      auto c = std::make_unique<Conn>();
      c->channel = std::make_unique<wire::Channel>(std::move(*s), set.max_frame);
      c->peer = peer;
      Conn* cp = c.get();
      // Counted before the thread starts, so ConnectionCount includes the new peer at once;
      // RunConnection decrements it as it ends.
      ++connections_;
      // The lock is held until the end of this round, across the thread start, so the new thread's
      // own use of mu_ waits until its Conn is fully in the list.
      std::lock_guard<std::mutex> lock(mu_);
      conns_.push_back(std::move(c));
      try {
        cp->thread = std::thread([this, cp, secured] { RunConnection(cp, secured); });
      } catch (...) {
        conns_.pop_back();  // closes the socket; the client sees the connection end
        --connections_;
        throw;
      }
    } catch (const std::exception& e) {
      LogLoopError("Verbindungsannahme", e.what());
    } catch (...) {
      LogLoopError("Verbindungsannahme", "unbekannter Fehler");
    }
  }
}

void Server::LogLoopError(const char* where, const char* what) noexcept {
  try {
    log_->Write(std::string("Interner Fehler (") + where + "): " + what);
  } catch (...) {
  }
  // A persistent fault (no memory) must not turn the loop into a busy one.
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

// Adds 1 ms so that a remaining wait of less than a millisecond is not cut to 0, which would mean
// "may try now": 0.4 ms left gives 0 + 1 = 1 ms.
std::chrono::milliseconds Server::RetryDelay(uint32_t ip) {
  std::lock_guard<std::mutex> lock(key_mu_);
  auto it = key_failures_.find(ip);
  auto now = std::chrono::steady_clock::now();
  if (it == key_failures_.end() || it->second.until <= now) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until - now) + std::chrono::milliseconds(1);
}

// When the table is full, entries whose last failure is older than kForgetKeyFailures are dropped
// first. If it is still full, the entry with the lowest address (the map's first) goes, so the
// size never exceeds kMaxKeyFailures.
std::chrono::milliseconds Server::NoteWrongKey(uint32_t ip) {
  std::lock_guard<std::mutex> lock(key_mu_);
  auto now = std::chrono::steady_clock::now();
  if (key_failures_.size() >= kMaxKeyFailures) {
    for (auto it = key_failures_.begin(); it != key_failures_.end();)
      it = now - it->second.last > kForgetKeyFailures ? key_failures_.erase(it) : std::next(it);
    if (key_failures_.size() >= kMaxKeyFailures) key_failures_.erase(key_failures_.begin());
  }
  KeyFailures& f = key_failures_[ip];
  // A streak whose last failure is more than 15 minutes old starts again from one.
  if (f.count > 0 && now - f.last > kForgetKeyFailures) f.count = 0;
  ++f.count;
  f.last = now;
  // Failure 1 waits 500 ms, 2 waits 1 s, 3 waits 2 s, and so on; failure 8 would give 64 s and is
  // capped to 60 s. The shift stops at 8, so long streaks cannot overflow.
  auto delay = kFirstKeyDelay * (1LL << std::min(f.count - 1, 8));
  if (delay > kMaxKeyDelay) delay = kMaxKeyDelay;
  f.until = now + delay;
  return delay;
}

void Server::NoteGoodKey(uint32_t ip) {
  std::lock_guard<std::mutex> lock(key_mu_);
  key_failures_.erase(ip);
}

// Returns true only when the connection may carry requests. Each refusal sends an unsealed hello
// answer that carries the error, except the wrong-key case, which closes without any answer.
bool Server::Handshake(Conn* c, bool secured) {
  const ServerSettings& set = file_.settings();
  wire::Channel& ch = *c->channel;
  auto hello_frame = ch.Receive(kHandshakeMs);
  if (!hello_frame.ok()) return false;
  auto hello = wire::DecodeHello(*hello_frame);
  wire::HelloAnswer a;
  a.server_name = set.server_name;
  a.server_version = set.reported_version;
  a.max_frame = set.max_frame;
  if (!hello.ok()) {
    log_->Write("Verbindung von " + c->peer.ToString() + ": unbekanntes Protokoll");
    ch.Send(wire::EncodeHelloAnswer(hello.status(), a), kSendMs);
    return false;
  }
  // The version is checked only after the hello decodes, and before the transport check, so a
  // client with another version learns about that first.
  if (hello->version != wire::kProtocolVersion) {
    Status s(ts::kServerOutdated, "Client und Server haben verschiedene Protokollversionen (Server " +
                                      std::to_string(wire::kProtocolVersion) + ", Client " +
                                      std::to_string(hello->version) + ")");
    log_->Write("Verbindung von " + c->peer.ToString() + " abgelehnt: " + s.message());
    ch.Send(wire::EncodeHelloAnswer(s, a), kSendMs);
    return false;
  }
  if (hello->secured != secured) {
    Status s(ts::kConnectionRefused, secured ? "Dieser Port erwartet das verschlüsselte Protokoll"
                                             : "Dieser Port erwartet das unverschlüsselte Protokoll");
    log_->Write("Verbindung von " + c->peer.ToString() + " abgelehnt: " + s.message());
    ch.Send(wire::EncodeHelloAnswer(s, a), kSendMs);
    return false;
  }
  // On the plain transport no key is involved: success is simply the OK answer reaching the
  // client.
  if (!secured) return ch.Send(wire::EncodeHelloAnswer(Status::Ok(), a), kSendMs).ok();
  // The wait after wrong keys is checked before any key material or nonce is sent to the address.
  auto wait = RetryDelay(c->peer.ip);
  if (wait.count() > 0) {
    // Rounded up to whole seconds: 1001 ms remaining is reported as 2 s.
    std::string secs = std::to_string((wait.count() + 999) / 1000);
    Status s(ts::kConnectionRefused,
             "Zu viele Anmeldungen mit falschem Schlüssel von dieser Adresse; neuer Versuch in " + secs + " s möglich");
    log_->Write("Verbindung von " + c->peer.ToString() + " abgelehnt: Wartezeit nach falschem Schlüssel (" + secs +
                " s)");
    ch.Send(wire::EncodeHelloAnswer(s, a), kSendMs);
    return false;
  }

  // The answer carries the key's salt and iteration count and a fresh 16-byte server nonce. Both
  // nonces go into SessionKey, so each connection gets its own session key.
  a.key_salt = key_.salt;
  a.key_iterations = key_.iterations;
  a.server_nonce = secure::RandomBytes(16);
  if (!ch.Send(wire::EncodeHelloAnswer(Status::Ok(), a), kSendMs).ok()) return false;
  auto session_key = secure::SessionKey(key_.key, hello->client_nonce, a.server_nonce);
  if (!session_key.ok()) return false;
  auto cipher = secure::FrameCipher::Create(*session_key, true);
  if (!cipher.ok()) return false;
  // The cipher is set only after the clear OK answer has been sent; from here on every frame in
  // either direction is sealed.
  ch.set_cipher(std::move(*cipher));
  // The client proves the key with its first sealed frame; a wrong key is closed without an answer,
  // since the client could not read a sealed one.
  auto proof = ch.Receive(kHandshakeMs);
  // The first sealed frame must be exactly the kAuth op byte followed by kAuthProof.
  if (!proof.ok() || *proof != std::string(1, static_cast<char>(wire::Op::kAuth)) + wire::kAuthProof) {
    // Only a kBadKey failure counts toward the wait; a timeout, a closed socket or wrong content
    // just ends the connection.
    if (!proof.ok() && proof.status().code() == secure::kBadKey) {
      auto delay = NoteWrongKey(c->peer.ip);
      log_->Write("Verbindung von " + c->peer.ToString() + " abgelehnt: falscher Schlüssel (nächster Versuch von " +
                  net::IpToString(c->peer.ip) + " frühestens in " + std::to_string(delay.count()) + " ms)");
    }
    return false;
  }
  // A correct key clears the address's failure history.
  NoteGoodKey(c->peer.ip);
  wire::Writer ok;
  ok.StatusOf(Status::Ok());
  return ch.Send(ok.data(), kSendMs).ok();
}

void Server::RunConnection(Conn* c, bool secured) {
  try {
    const ServerSettings& set = file_.settings();
    std::string what = c->peer.ToString() + (secured ? " (verschlüsselt)" : " (TCP/IPv4)");
    log_->Write("Verbindung von " + what);
    int rolled_back = 0;
    if (Handshake(c, secured)) {
      SessionHandler handler(set, budget_.get());
      wire::Channel& ch = *c->channel;
      // Each empty kPollMs wait adds 200 ms. With idle_timeout_s = 60, the 300th empty wait in a
      // row reaches 60000 ms and ends the connection.
      int idle_ms = 0;
      while (!stopping_) {
        // Wait in short steps so that an orderly end never waits for a silent client.
        auto readable = ch.socket().WaitReadable(kPollMs);
        if (readable.ok() && !*readable) {
          idle_ms += kPollMs;
          if (idle_ms < set.idle_timeout_s * 1000) continue;
        }
        idle_ms = 0;
        // When the idle limit is reached, a kNetTimeout is made up instead of calling Receive.
        // Otherwise Receive is called, and it also reports a WaitReadable error; once data arrives
        // it may take up to the idle timeout for the rest of the frame.
        auto req = readable.ok() && !*readable ? Result<std::string>(Status(net::kNetTimeout, "untätig"))
                                               : ch.Receive(set.idle_timeout_s * 1000);
        if (!req.ok()) {
          int code = req.status().code();
          if (code == net::kNetTimeout) {
            log_->Write("Verbindung von " + what + " wegen Untätigkeit getrennt");
          } else if (code != net::kNetClosed) {
            log_->Write("Fehlerhafte Nachricht von " + what + ": " + req.status().ToString());
            // Only an oversized frame is answered before the connection ends, since the handler
            // never saw it; other receive errors close without an answer.
            if (code == wire::kFrameTooLarge) {
              wire::Writer w;
              w.StatusOf(req.status());
              ch.Send(w.data(), kSendMs);
            }
          }
          break;
        }
        bool fatal = false;
        std::string answer = handler.Handle(*req, &fatal);
        if (fatal) log_->Write("Fehlerhafte Nachricht von " + what + " (Verbindung getrennt)");
        // The answer is sent even when the request was fatal, so the client gets the violation
        // status before the connection closes.
        if (!ch.Send(answer, kSendMs).ok() || fatal) break;
      }
      rolled_back = handler.Close();
    }
    {
      // open is cleared under mu_ before the socket is closed, so Stop never shuts down a socket
      // that is being closed here.
      std::lock_guard<std::mutex> lock(mu_);
      c->open = false;
    }
    c->channel->socket().Close();
    log_->Write("Verbindung von " + what + " beendet" +
                (rolled_back ? " (" + std::to_string(rolled_back) + " offene Transaktion(en) zurückgesetzt)" : ""));
  } catch (const std::exception& e) {
    log_->Write(std::string("Interner Fehler in einer Verbindung: ") + e.what());
    // Error paths clear open too; the decrement and finished below run on every path, so the Conn
    // is always reaped.
    std::lock_guard<std::mutex> lock(mu_);
    c->open = false;
  } catch (...) {
    std::lock_guard<std::mutex> lock(mu_);
    c->open = false;
  }
  --connections_;
  c->finished = true;
}

// Answers only datagrams that are exactly kDiscoveryQuery, with one answer datagram for each
// active transport that answers broadcasts and has a port.
void Server::DiscoveryLoop() {
  const ServerSettings& set = file_.settings();
  char buf[wire::kMaxDatagram];
  while (!stopping_) {
    try {
      net::Endpoint from;
      auto n = discovery_socket_.ReceiveFrom(buf, sizeof buf, &from, kPollMs);
      if (!n.ok() || std::string_view(buf, *n) != wire::kDiscoveryQuery) continue;
      auto answer = [&](const TransportSettings& t, uint16_t port, bool secured) {
        if (!t.active || !t.respond_to_broadcasts || port == 0) return;
        uint32_t ip = t.listen_ip;
        // A listener bound to every address (0) reports the local address that reaches the asker,
        // so the name reads "server@address" with a usable address.
        if (ip == 0) {
          auto local = net::LocalAddressFor(from);
          if (!local.ok()) return;
          ip = *local;
        }
        wire::DiscoveryAnswer a{set.server_name + "@" + net::IpToString(ip), port, secured};
        std::string d = wire::EncodeDiscoveryAnswer(a);
        discovery_socket_.SendTo(from, d.data(), d.size());
      };
      answer(set.plain, plain_port_, false);
      answer(set.secured, secured_port_, true);
    } catch (const std::exception& e) {
      LogLoopError("Serversuche", e.what());
    } catch (...) {
      LogLoopError("Serversuche", "unbekannter Fehler");
    }
  }
}

}  // namespace qv::dbserver
