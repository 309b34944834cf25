// The remote engine: the same sessions, databases and tables as tablestore.h, on a database server
// (src/dbserver) reached over TCP/IPv4, plain or secured. RemoteDatabase and RemoteTable implement the
// interface of both engines (tablestore/engine.h: AnyDatabase, AnyTable), so code written against that
// interface works with either; the differences are listed in README.md ("Remote engine").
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
#include "tablestore/engine.h"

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

class RemoteDatabase final : public AnyDatabase {
 public:
  RemoteDatabase() = default;
  const std::string& alias() const { return alias_; }
  const std::string& extension() const override { return extension_; }

  bool TableExists(std::string_view table) const override;  // false also when the server cannot be asked
  Result<std::vector<std::string>> TableNames() const override;
  Status CreateTable(std::string_view table, const Dictionary& dict, const std::string& password = "",
                     bool replace = true) override;
  Status DeleteTable(std::string_view table) override;
  Status EmptyTable(std::string_view table, const std::string& password = "") override;
  Result<std::unique_ptr<RemoteTable>> OpenTable(std::string_view table, const OpenOptions& options = {});
  Result<std::unique_ptr<AnyTable>> OpenAnyTable(std::string_view table, const OpenOptions& options = {}) override;
  Result<Dictionary> GetDictionary(std::string_view table, const std::string& password = "") override;
  Status SetTablePassword(std::string_view table, const std::string& current, const std::string& new_pw) override;
  // Runs on the server; the progress callback is fed from the client's polls (about every 50 ms) and a
  // false answer cancels the run there.
  Status Restructure(std::string_view table, const Dictionary& new_dict,
                     const RestructureOptions& options = {}) override;
  Status StartTransaction() override;
  Status Commit() override;
  Status Rollback() override;
  bool InTransaction() const override;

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

// A table on the server with a cursor: the members of AnyTable with the same meaning. Field values of the
// current record travel with each move; Next reads ahead in growing batches, so a record changed by another
// client may show up one batch late. Set… converts and checks a value at once (kValueDoesNotFit,
// kConversion) and Post sends the changes in one request.
//
// Queued appends: PostQueued keeps the record on the client (also in a table with an auto-increment field,
// whose value the server hands out when the record is stored); only a record whose BLOB was already
// written by a stream needs Post(). Required fields are checked when the record is stored, so a missing one
// comes back from FlushQueue (as an error that ends the writing). FlushQueue sends the queue in PostBatch
// requests as large as a frame allows; the server stores the records of a batch in order up to the first
// that fails, and a key clash there is that record's outcome: the records after it go out in the next batch.
class RemoteTable final : public AnyTable {
 public:
  ~RemoteTable() override;
  RemoteTable(const RemoteTable&) = delete;
  RemoteTable& operator=(const RemoteTable&) = delete;

  const std::string& name() const override;
  const std::string& path() const override;  // the path on the server
  const Dictionary& dictionary() const override;
  bool read_only() const override;
  State state() const override;

  Status SetIndex(std::string_view index_name) override;
  const std::string& index_name() const override;
  Status First() override;
  Status Last() override;
  Status Next() override;
  Status Prior() override;
  bool eof() const override;
  bool bof() const override;
  bool has_record() const override;
  Result<bool> FindKey(const std::vector<Value>& key) override;
  Status SetRange(const KeyRange& range) override;
  Status CancelRange() override;
  Result<int64_t> RecordCount() override;

  Status Insert() override;
  Status Edit() override;
  Status Post() override;
  void Cancel() override;
  Status Delete() override;
  Status EmptyTable() override;

  Result<bool> PostQueued() override;
  Status FlushQueue(std::vector<Status>* outcomes) override;
  size_t QueuedCount() const override;
  const std::vector<Value>& QueuedRecord(size_t i) const override;

  Result<Value> Get(std::string_view field) const override;
  Result<bool> IsNull(std::string_view field) const override;
  Result<std::string> GetText(std::string_view field) const override;
  Result<int64_t> GetInt(std::string_view field) const override;
  Result<bool> GetBool(std::string_view field) const override;
  Result<double> GetFloat(std::string_view field) const override;
  Status Set(std::string_view field, const Value& value) override;
  Status SetNull(std::string_view field) override;
  Status SetText(std::string_view field, std::string_view utf8) override;
  Status SetInt(std::string_view field, int64_t v) override;
  Status SetBool(std::string_view field, bool v) override;
  Status SetFloat(std::string_view field, double v) override;
  Result<Value> GetAt(int i) const override;
  Status SetAt(int i, const Value& value) override;
  const Value& ValueAt(int i) const override;

  Result<int64_t> BlobSize(std::string_view field) const override;
  Result<std::unique_ptr<BlobReader>> OpenBlobReader(std::string_view field) override;
  Result<std::unique_ptr<BlobWriter>> OpenBlobWriter(std::string_view field) override;
  Status ReadBlobToFile(std::string_view field, const std::string& path) override;
  Status WriteBlobFromFile(std::string_view field, const std::string& path) override;
  Result<std::string> GetBlob(std::string_view field) override;
  Status SetBlob(std::string_view field, std::string_view bytes) override;

  Result<int64_t> GetAutoIncValue() override;
  Status SetAutoIncValue(int64_t value) override;

 private:
  friend class RemoteDatabase;
  explicit RemoteTable(std::unique_ptr<RemoteTableState> state);
  std::unique_ptr<RemoteTableState> s_;
};

}  // namespace qv::ts
