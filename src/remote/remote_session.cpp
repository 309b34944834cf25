// Remote engine: connection, handshake, discovery, sessions and databases.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "remote/secure.h"
#include "remote/socket.h"
#include "tablestore/dict_codec.h"
#include "tablestore/internal.h"
#include "remote/connection.h"

namespace qv::ts {

using wire::Op;

namespace {

// Limit for each send and each receive of the handshake in Connect, independent of the caller's
// connect and answer timeouts.
constexpr int kHandshakeMs = 15000;

std::string HostOf(const std::string& server) {
  size_t at = server.find('@');
  return at == std::string::npos ? server : server.substr(at + 1);
}

// The error texts name the server as the caller gave it. NotFound covers failing to reach it, and
// Refused covers a peer that answered but did not accept.
Status NotFound(const std::string& server, const std::string& why) {
  return Status(kServerNotFound, "Datenbankserver " + server + " nicht gefunden: " + why);
}

Status Refused(const std::string& server, const std::string& why) {
  return Status(kConnectionRefused, "Datenbankserver " + server + " hat die Verbindung abgelehnt: " + why);
}

}  // namespace

// Returned for a body that does not decode as the request expects. Call passes it through Lost, so
// there it also breaks the connection.
Status BadAnswer() { return Status(kInternal, "Ungültige Antwort des Datenbankservers"); }

// Marks the connection broken and closes its socket, so every later Call fails at once with
// kServerNotFound; the cause's message is kept in the text.
Status RemoteConnection::Lost(const Status& cause) {
  broken = true;
  if (channel) channel->socket().Close();
  return Status(kServerNotFound,
                "Die Verbindung zum Datenbankserver " + server + " ist unterbrochen (" + cause.message() + ")");
}

// One round trip: the request goes out as one frame and the next frame in is taken as its answer.
// Its leading status is returned and the rest goes to *body. Because requests and answers are
// paired only by order, any send or receive failure breaks the connection for good.
Status RemoteConnection::Call(const wire::Writer& request, std::string* body) {
  body->clear();
  if (broken || !channel)
    return Status(kServerNotFound, "Die Verbindung zum Datenbankserver " + server + " ist unterbrochen");
  Status s = channel->Send(request.data(), answer_timeout_ms);
  // A request above the frame limit was never sent, so the channel is still in step. It is
  // reported as kInvalidArgument and the connection stays usable.
  if (!s.ok()) return s.code() == wire::kFrameTooLarge ? Status(kInvalidArgument, s.message()) : Lost(s);
  auto answer = channel->Receive(answer_timeout_ms);
  if (!answer.ok()) return Lost(answer.status());
  wire::Reader r(*answer);
  Status result;
  if (!r.StatusOf(&result)) return Lost(BadAnswer());
  // r.left() counts the unread bytes, so the body is the answer's tail after the status; e.g. a
  // 20-byte answer whose status took 6 bytes gives a 14-byte body.
  body->assign(answer->data() + (answer->size() - r.left()), r.left());
  return result;
}

// ---- discovery

Result<std::vector<DiscoveredServer>> DiscoverServers(const std::string& broadcast_ip, uint16_t port, int timeout_ms) {
  // Sends a single query, then listens until the deadline. Failed receives and answers that do not
  // decode are skipped rather than ending the wait, so a stray datagram cannot cut discovery
  // short.
  auto ip = net::ResolveHost(broadcast_ip);
  if (!ip.ok()) return Result<std::vector<DiscoveredServer>>::Error(kInvalidArgument, ip.status().message());
  auto sock = net::Socket::OpenUdp({0, 0}, true, false);
  if (!sock.ok()) return Result<std::vector<DiscoveredServer>>::Error(kServerNotFound, sock.status().message());
  std::string query(wire::kDiscoveryQuery);
  Status s = sock->SendTo({*ip, port}, query.data(), query.size());
  if (!s.ok()) return Result<std::vector<DiscoveredServer>>::Error(kServerNotFound, s.message());
  std::vector<DiscoveredServer> found;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[wire::kMaxDatagram];
  for (;;) {
    // Each receive waits only for the time left, so the loop ends near timeout_ms however many
    // datagrams arrive.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    net::Endpoint from;
    auto n = sock->ReceiveFrom(buf, sizeof buf, &from, static_cast<int>(left.count()));
    if (!n.ok()) continue;
    auto a = wire::DecodeDiscoveryAnswer(std::string_view(buf, *n));
    if (!a.ok()) continue;
    bool known = false;
    // Duplicates are matched on address and port together; the first answer's secured flag is the
    // one kept.
    for (const auto& f : found) known = known || (f.address == a->address && f.port == a->port);
    if (!known) found.push_back({a->address, a->port, a->secured});
  }
  return found;
}

// ---- session

Result<RemoteSession> RemoteSession::Connect(const RemoteAddress& address) {
  // Resolves the host, connects and exchanges Hello and HelloAnswer as plain frames. For the
  // secured transport, it then derives a session key from the password, the server's salt and
  // iteration count, and both nonces, switches the channel to sealed frames, and proves the key.
  // The connection is handed to a session only after every step passed.
  const std::string& server = address.server;
  auto ip = net::ResolveHost(HostOf(server));
  if (!ip.ok()) return NotFound(server, ip.status().message());
  auto sock = net::Socket::Connect({*ip, address.port}, address.connect_timeout_ms);
  if (!sock.ok()) return NotFound(server, sock.status().message());
  auto conn = std::make_shared<RemoteConnection>();
  conn->server = server;
  conn->answer_timeout_ms = address.answer_timeout_ms;
  conn->channel = std::make_unique<wire::Channel>(std::move(*sock), wire::kDefaultMaxFrame);
  wire::Channel& ch = *conn->channel;

  wire::Hello hello;
  hello.secured = address.secured;
  // The client nonce is generated only for the secured transport, where it feeds the session key
  // below.
  if (address.secured) hello.client_nonce = secure::RandomBytes(16);
  Status s = ch.Send(wire::EncodeHello(hello), kHandshakeMs);
  if (!s.ok()) return NotFound(server, s.message());
  auto answer = ch.Receive(kHandshakeMs);
  if (!answer.ok()) return Refused(server, answer.status().message());
  wire::HelloAnswer a;
  s = wire::DecodeHelloAnswer(*answer, &a);
  // An answer that does not decode as a HelloAnswer at all means the peer speaks another protocol.
  if (s.code() == wire::kBadFrame) return Refused(server, "kein Datenbankserver dieses Protokolls");
  if (!s.ok()) return s;  // the server's own code: kServerOutdated, kConnectionRefused
  conn->server_name = a.server_name;
  conn->server_version = a.server_version;
  // The server's limit, within what this client accepts at all.
  ch.set_max_frame(std::min<uint32_t>(std::max<uint32_t>(a.max_frame, 4096), 64u << 20));

  // A server nonce of the wrong length is refused before any key work. The cipher is set before
  // the proof goes out, so the proof travels sealed. Any failure to send it, receive the answer or
  // read an ok status is reported as a wrong key.
  if (address.secured) {
    if (a.server_nonce.size() != 16) return Refused(server, "ungültige Anmeldung");
    auto key = secure::DeriveKey(address.key, a.key_salt, a.key_iterations);
    if (!key.ok()) return Refused(server, key.status().message());
    auto session_key = secure::SessionKey(*key, hello.client_nonce, a.server_nonce);
    if (!session_key.ok()) return Refused(server, session_key.status().message());
    auto cipher = secure::FrameCipher::Create(*session_key, false);
    if (!cipher.ok()) return Refused(server, cipher.status().message());
    ch.set_cipher(std::move(*cipher));
    wire::Writer proof = Request(Op::kAuth);
    proof.Raw(wire::kAuthProof);
    s = ch.Send(proof.data(), kHandshakeMs);
    auto ok = s.ok() ? ch.Receive(kHandshakeMs) : Result<std::string>(s);
    wire::Reader r(ok.ok() ? *ok : std::string());
    Status st;
    if (!ok.ok() || !r.StatusOf(&st) || !st.ok())
      return Refused(server, "falscher Schlüssel für das verschlüsselte Protokoll");
  }
  RemoteSession session;
  session.conn_ = std::move(conn);
  return session;
}

// Copies share one connection, so after Lost on any request every copy reports false.
bool RemoteSession::connected() const { return conn_ && !conn_->broken; }

// Drops only this session's reference; databases opened from it keep the connection open.
void RemoteSession::Close() { conn_.reset(); }

// The static empty string keeps the returned reference valid for a closed session.
const std::string& RemoteSession::server_name() const {
  static const std::string kEmpty;
  return conn_ ? conn_->server_name : kEmpty;
}

// The answer also carries the server name and the alias list. They are read only so that a body
// with anything missing or extra is rejected.
Result<uint32_t> RemoteSession::ServerVersion() {
  if (!conn_) return Result<uint32_t>::Error(kServerNotFound, "Keine Verbindung zum Datenbankserver");
  std::string body;
  Status s = conn_->Call(Request(Op::kServerInfo), &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  uint32_t version;
  std::string name;
  std::vector<std::string> aliases;
  if (!r.U32(&version) || !r.Str(&name) || !r.Strs(&aliases) || !r.Done()) return BadAnswer();
  return version;
}

Result<std::vector<std::string>> RemoteSession::AliasNames() const {
  if (!conn_) return Result<std::vector<std::string>>::Error(kServerNotFound, "Keine Verbindung zum Datenbankserver");
  std::string body;
  Status s = conn_->Call(Request(Op::kAliasNames), &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  std::vector<std::string> names;
  if (!r.Strs(&names) || !r.Done()) return BadAnswer();
  return names;
}

// Compares ignoring case; an error fetching the list counts as false, like an empty list.
bool RemoteSession::AliasExists(const std::string& name) const {
  auto names = AliasNames();
  if (!names.ok()) return false;
  for (const auto& n : *names)
    if (internal::IEquals(n, name)) return true;
  return false;
}

// The state is filled before decoding, but conn is set only after the handle decoded. A state
// discarded on a bad answer therefore has no connection, and its destructor sends no close.
Result<RemoteDatabase> RemoteSession::OpenDatabase(const std::string& alias, const std::string& extension) {
  if (!conn_) return Result<RemoteDatabase>::Error(kServerNotFound, "Keine Verbindung zum Datenbankserver");
  wire::Writer w = Request(Op::kOpenDatabase);
  w.Str(alias);
  w.Str(extension);
  std::string body;
  Status s = conn_->Call(w, &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  RemoteDatabase db;
  db.st_ = std::make_shared<RemoteDbState>();
  if (!r.U32(&db.st_->handle) || !r.Done()) return BadAnswer();
  db.st_->conn = conn_;
  db.alias_ = alias;
  db.extension_ = extension;
  return db;
}

// ---- database

namespace {

// Requests on an open database start with the operation byte, then the server's handle.
wire::Writer DbRequest(Op op, uint32_t handle) {
  wire::Writer w = Request(op);
  w.U32(handle);
  return w;
}

}  // namespace

// Runs when the last RemoteDatabase copy lets go. It is skipped on a broken connection, and the
// close's result is dropped because a destructor cannot report it.
RemoteDbState::~RemoteDbState() {
  if (conn && !conn->broken) conn->Call(DbRequest(Op::kCloseDatabase, handle));
}

bool RemoteDatabase::InTransaction() const { return st_ && st_->in_tx; }

// Any failure, a broken connection included, gives false; only a body of exactly one byte equal to
// 1 means the table exists.
bool RemoteDatabase::TableExists(std::string_view table) const {
  if (!st_) return false;
  wire::Writer w = DbRequest(Op::kTableExists, st_->handle);
  w.Str(table);
  std::string body;
  if (!st_->conn->Call(w, &body).ok()) return false;
  wire::Reader r(body);
  uint8_t exists = 0;
  return r.U8(&exists) && r.Done() && exists == 1;
}

Result<std::vector<std::string>> RemoteDatabase::TableNames() const {
  if (!st_) return Result<std::vector<std::string>>::Error(kServerNotFound, "Keine Datenbank geöffnet");
  std::string body;
  Status s = st_->conn->Call(DbRequest(Op::kTableNames, st_->handle), &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  std::vector<std::string> names;
  if (!r.Strs(&names) || !r.Done()) return BadAnswer();
  return names;
}

// The dictionary is validated on the client, so an invalid one costs no round trip. It travels as
// the text of internal::EncodeDictionary, and replace travels as one byte.
Status RemoteDatabase::CreateTable(std::string_view table, const Dictionary& dict, const std::string& password,
                                   bool replace) {
  if (!st_) return Status(kServerNotFound, "Keine Datenbank geöffnet");
  Status v = dict.Validate();
  if (!v.ok()) return v;
  wire::Writer w = DbRequest(Op::kCreateTable, st_->handle);
  w.Str(table);
  w.Str(internal::EncodeDictionary(dict));
  w.Str(password);
  w.U8(replace ? 1 : 0);
  return st_->conn->Call(w);
}

Status RemoteDatabase::DeleteTable(std::string_view table) {
  if (!st_) return Status(kServerNotFound, "Keine Datenbank geöffnet");
  wire::Writer w = DbRequest(Op::kDeleteTable, st_->handle);
  w.Str(table);
  return st_->conn->Call(w);
}

Status RemoteDatabase::EmptyTable(std::string_view table, const std::string& password) {
  if (!st_) return Status(kServerNotFound, "Keine Datenbank geöffnet");
  wire::Writer w = DbRequest(Op::kEmptyTableByName, st_->handle);
  w.Str(table);
  w.Str(password);
  return st_->conn->Call(w);
}

Result<Dictionary> RemoteDatabase::GetDictionary(std::string_view table, const std::string& password) {
  if (!st_) return Result<Dictionary>::Error(kServerNotFound, "Keine Datenbank geöffnet");
  wire::Writer w = DbRequest(Op::kGetDictionary, st_->handle);
  w.Str(table);
  w.Str(password);
  std::string body;
  Status s = st_->conn->Call(w, &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  std::string text;
  if (!r.Str(&text) || !r.Done()) return BadAnswer();
  auto d = internal::DecodeDictionary(text);
  // A dictionary text that does not decode is reported like any malformed answer.
  if (!d.ok()) return BadAnswer();
  return d;
}

Status RemoteDatabase::SetTablePassword(std::string_view table, const std::string& current, const std::string& new_pw) {
  if (!st_) return Status(kServerNotFound, "Keine Datenbank geöffnet");
  wire::Writer w = DbRequest(Op::kSetTablePassword, st_->handle);
  w.Str(table);
  w.Str(current);
  w.Str(new_pw);
  return st_->conn->Call(w);
}

// Starts a job on the server and polls it by job number until the server reports it done. Each
// answer carries a done flag and a percentage, and the final status once done.
Status RemoteDatabase::Restructure(std::string_view table, const Dictionary& new_dict,
                                   const RestructureOptions& options) {
  if (!st_) return Status(kServerNotFound, "Keine Datenbank geöffnet");
  Status v = new_dict.Validate();
  if (!v.ok()) return v;
  // As in the local restructure, the first report (0 %) comes before anything changes, so a cancel there
  // changes nothing, however quickly the server would finish the job.
  if (options.progress && !options.progress(0))
    return Status(kCancelled, "Umstrukturierung der Tabelle \"" + std::string(table) + "\" abgebrochen");
  wire::Writer w = DbRequest(Op::kRestructureStart, st_->handle);
  w.Str(table);
  w.Str(internal::EncodeDictionary(new_dict));
  w.Str(options.password);
  std::string body;
  Status s = st_->conn->Call(w, &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  uint32_t job;
  if (!r.U32(&job) || !r.Done()) return BadAnswer();
  // Without a callback this is -1. With one it is 0, because the 0 % report was already made
  // above, so a poll reporting 0 is not passed on twice.
  int last_percent = options.progress ? 0 : -1;
  bool cancel = false;
  for (;;) {
    // Once the callback has answered false, each request is a cancel instead of a poll. The loop
    // still waits for the server's done answer and returns its status.
    wire::Writer poll = Request(cancel ? Op::kRestructureCancel : Op::kRestructurePoll);
    poll.U32(job);
    s = st_->conn->Call(poll, &body);
    if (!s.ok()) return s;
    wire::Reader pr(body);
    uint8_t done;
    int32_t percent;
    if (!pr.U8(&done) || !pr.I32(&percent)) return BadAnswer();
    if (done) {
      Status result;
      if (!pr.StatusOf(&result) || !pr.Done()) return BadAnswer();
      // Success ends with a 100 % report unless 100 was already passed on; e.g. a job seen last at
      // 40 % still reports 100.
      if (result.ok() && options.progress && last_percent < 100) options.progress(100);
      return result;
    }
    // Only changed percentages reach the callback, and none after it asked to cancel.
    if (options.progress && percent != last_percent && !cancel) {
      last_percent = percent;
      cancel = !options.progress(percent);
    }
    // Polls about every 50 ms, or every 5 ms while a cancel is pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(cancel ? 5 : 50));
  }
}

Status RemoteDatabase::StartTransaction() {
  if (!st_) return Status(kServerNotFound, "Keine Datenbank geöffnet");
  Status s = st_->conn->Call(DbRequest(Op::kStartTransaction, st_->handle));
  // in_tx is set only when the server accepted the start; Commit and Rollback clear it whatever
  // their outcome.
  if (s.ok()) st_->in_tx = true;
  return s;
}

Status RemoteDatabase::Commit() {
  if (!st_) return Status(kServerNotFound, "Keine Datenbank geöffnet");
  // Queued records belong to the transaction: they must be written (and their outcomes taken) first.
  if (!st_->queued_tables.empty())
    return Status(kWrongState, "Datensätze warten noch auf das Schreiben (FlushQueue): nicht bestätigt");
  Status s = st_->conn->Call(DbRequest(Op::kCommit, st_->handle));
  // This is cleared even when the commit fails, so InTransaction reports false afterwards.
  st_->in_tx = false;
  return s;
}

// Drops every table's queued records before asking the server. The loop ends only because
// DropQueuedRecords removes each table from queued_tables.
Status RemoteDatabase::Rollback() {
  if (!st_) return Status(kServerNotFound, "Keine Datenbank geöffnet");
  while (!st_->queued_tables.empty()) DropQueuedRecords(st_->queued_tables.back());
  Status s = st_->conn->Call(DbRequest(Op::kRollback, st_->handle));
  st_->in_tx = false;
  return s;
}

}  // namespace qv::ts
