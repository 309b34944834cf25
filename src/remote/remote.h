// The remote engine: the same sessions, databases and tables as tablestore.h, on a database server
// (src/dbserver) reached over TCP/IPv4, plain or secured. Code written against Database/Table works with
// RemoteDatabase/RemoteTable by changing the type (templates or `auto`); the differences are listed in
// README.md ("Remote engine").
//
//   RemoteAddress addr;  addr.server = "QrvDB@192.168.0.10";  addr.port = 16000;
//   auto session = RemoteSession::Connect(addr);       // kServerNotFound, kConnectionRefused, kServerOutdated
//   auto version = session->ServerVersion();           // kPluginOff when the server's plug-in is off
//   auto db = session->OpenDatabase("UpdateDB");
//   auto t = db->OpenTable("UpdFiles", {password, ""});
//
// Connection errors after connecting (server ended, network gone) give kServerNotFound with a message
// naming the server; the session is unusable afterwards. Not thread-safe: one thread per session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "tablestore/tablestore.h"

namespace qv::ts {

struct RemoteConnection;  // internal
struct RemoteDbState;     // internal
struct RemoteTableState;  // internal

struct RemoteAddress {
  std::string server;  // "name@host", "host" or "localhost" (the host is the part after "@")
  uint16_t port = 16000;
  bool secured = false;  // the secured transport (then key is its password)
  std::string key;
  int connect_timeout_ms = 5000;
  int answer_timeout_ms = 120000;  // longest wait for one answer
};

// A server that answered a discovery query.
struct DiscoveredServer {
  std::string address;  // "name@host"
  uint16_t port = 0;
  bool secured = false;
};
// Sends one discovery query to broadcast_ip:port (e.g. "127.255.255.255" in tests) and collects the
// answers that arrive within timeout_ms, in arrival order, each address once.
Result<std::vector<DiscoveredServer>> DiscoverServers(const std::string& broadcast_ip, uint16_t port, int timeout_ms);

class RemoteTable;

class RemoteDatabase {
 public:
  RemoteDatabase() = default;
  const std::string& alias() const { return alias_; }
  const std::string& extension() const { return extension_; }

  bool TableExists(std::string_view table) const;  // false also when the server cannot be asked
  Result<std::vector<std::string>> TableNames() const;
  Status CreateTable(std::string_view table, const Dictionary& dict, const std::string& password = "",
                     bool replace = true);
  Status DeleteTable(std::string_view table);
  Status EmptyTable(std::string_view table, const std::string& password = "");
  Result<std::unique_ptr<RemoteTable>> OpenTable(std::string_view table, const OpenOptions& options = {});
  Result<Dictionary> GetDictionary(std::string_view table, const std::string& password = "");
  Status SetTablePassword(std::string_view table, const std::string& current, const std::string& new_pw);
  // Runs on the server; the progress callback is fed from the client's polls (about every 50 ms) and a
  // false answer cancels the run there.
  Status Restructure(std::string_view table, const Dictionary& new_dict, const RestructureOptions& options = {});
  Status StartTransaction();
  Status Commit();
  Status Rollback();
  bool InTransaction() const;

 private:
  friend class RemoteSession;
  std::shared_ptr<RemoteDbState> st_;  // shared by copies; the server's handle is closed with the last
  std::string alias_, extension_;
};

class RemoteSession {
 public:
  RemoteSession() = default;
  // Connects and runs the handshake (for the secured transport: key check).
  static Result<RemoteSession> Connect(const RemoteAddress& address);
  bool connected() const;
  void Close();                            // also done when the last copy goes away
  const std::string& server_name() const;  // as the server calls itself
  // The server-information query: version number (major * 10000 + minor * 100 + build).
  Result<uint32_t> ServerVersion();
  Result<std::vector<std::string>> AliasNames() const;  // sorted ignoring case
  bool AliasExists(const std::string& name) const;
  Result<RemoteDatabase> OpenDatabase(const std::string& alias, const std::string& extension = "nx1");

 private:
  std::shared_ptr<RemoteConnection> conn_;
};

// A table on the server with a cursor: the members of Table (tablestore.h) with the same meaning. Field
// values of the current record travel with each move; Next reads ahead in growing batches, so a record
// changed by another client may show up one batch late. Set… converts and checks a value at once
// (kValueDoesNotFit, kConversion) and Post sends the changes in one request.
class RemoteTable {
 public:
  using State = Table::State;
  ~RemoteTable();
  RemoteTable(const RemoteTable&) = delete;
  RemoteTable& operator=(const RemoteTable&) = delete;

  const std::string& name() const;
  const std::string& path() const;  // the path on the server
  const Dictionary& dictionary() const;
  bool read_only() const;
  State state() const;

  Status SetIndex(std::string_view index_name);
  const std::string& index_name() const;
  Status First();
  Status Last();
  Status Next();
  Status Prior();
  bool eof() const;
  bool bof() const;
  bool has_record() const;
  Result<bool> FindKey(const std::vector<Value>& key);
  Status SetRange(const KeyRange& range);
  Status CancelRange();
  Result<int64_t> RecordCount();

  Status Insert();
  Status Edit();
  Status Post();
  void Cancel();
  Status Delete();
  Status EmptyTable();

  // Bulk insert, for copying many new records: between BeginBulkInsert and EndBulkInsert, Post of a record
  // made with Insert and Set… (no BLOB stream) only queues it and returns Ok; the queue goes to the server
  // as one request when it is full, before any other request of this table, before StartTransaction and
  // Commit of its database, and at EndBulkInsert. The server stores the records in order; the first one
  // that fails (e.g. kKeyViolation) is dropped together with the records queued after it, and its error
  // (with the count not stored) is returned by EndBulkInsert and by Commit (which then does not commit),
  // and by every further Post (which then queues nothing) until EndBulkInsert or Rollback. Rollback drops
  // the queue. While records are queued the cursor stays where it was; after a send it stands on the last
  // record stored. Records with BLOB streams are posted at once, as outside bulk mode. Call EndBulkInsert
  // before closing the table: a table closed in bulk mode still sends its queue, but its error is lost.
  // REQUIRES for BeginBulkInsert: browse state, not read-only.
  Status BeginBulkInsert();
  Status EndBulkInsert();
  bool in_bulk_insert() const;

  Result<Value> Get(std::string_view field) const;
  Result<bool> IsNull(std::string_view field) const;
  Result<std::string> GetText(std::string_view field) const;
  Result<int64_t> GetInt(std::string_view field) const;
  Result<bool> GetBool(std::string_view field) const;
  Result<double> GetFloat(std::string_view field) const;
  Status Set(std::string_view field, const Value& value);
  Status SetNull(std::string_view field);
  Status SetText(std::string_view field, std::string_view utf8);
  Status SetInt(std::string_view field, int64_t v);
  Status SetBool(std::string_view field, bool v);
  Status SetFloat(std::string_view field, double v);
  Result<Value> GetAt(int i) const;
  Status SetAt(int i, const Value& value);
  const Value& ValueAt(int i) const;

  Result<int64_t> BlobSize(std::string_view field) const;
  Result<std::unique_ptr<BlobReader>> OpenBlobReader(std::string_view field);
  Result<std::unique_ptr<BlobWriter>> OpenBlobWriter(std::string_view field);
  Status ReadBlobToFile(std::string_view field, const std::string& path);
  Status WriteBlobFromFile(std::string_view field, const std::string& path);
  Result<std::string> GetBlob(std::string_view field);
  Status SetBlob(std::string_view field, std::string_view bytes);

  Result<int64_t> GetAutoIncValue();
  Status SetAutoIncValue(int64_t value);

 private:
  friend class RemoteDatabase;
  explicit RemoteTable(std::unique_ptr<RemoteTableState> state);
  std::unique_ptr<RemoteTableState> s_;
};

}  // namespace qv::ts
