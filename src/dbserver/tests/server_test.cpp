// The server on real loopback sockets with the table store's remote client, and raw peers that break the
// protocol.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <cstdio>
#include <thread>

#include "remote/channel.h"
#include "dbserver/testing/test_server.h"
#include "remote/wire.h"
#include "remote/remote.h"

// The spawned client gets this process's environment through environ.
extern char** environ;

namespace qv::dbserver {
namespace {

using test::TestServer;
using ts::RemoteSession;

// Evaluates expr once and prints its status text on failure; the do-while makes the macro a single
// statement.
#define ASSERT_OK(expr)                    \
  do {                                     \
    auto _s = (expr);                      \
    ASSERT_TRUE(_s.ok()) << _s.ToString(); \
  } while (0)

// Polls every 10 ms until ms passes, then checks cond one last time, so a condition met right at
// the deadline still counts.
template <class F>
bool WaitUntil(F cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// The key-clash test shows "ALPHA" clashing with "alpha", and Names returns rows sorted by Name,
// so default index 0 orders the rows.
ts::Dictionary Dict() {
  ts::Dictionary d;
  d.AddField("Name", ts::FieldType::kNullString, 40);
  d.AddField("Nr", ts::FieldType::kInt32);
  d.AddField("Data", ts::FieldType::kBlob);
  d.AddIndex("ByName", {"Name"}, true, true, 0x0407);
  d.default_index = 0;
  return d;
}

// Stops at the first failing step and returns its status; a failed Post leaves the record in
// insert state, which the key-clash test relies on.
Status AddRow(ts::RemoteTable& t, const std::string& name, int nr) {
  Status s = t.Insert();
  if (s.ok()) s = t.SetText("Name", name);
  if (s.ok()) s = t.SetInt("Nr", nr);
  if (s.ok()) s = t.Post();
  return s;
}

std::vector<std::string> Names(ts::RemoteTable& t) {
  std::vector<std::string> out;
  // Any failing step ends the list quietly; rows come in the order of the table's current index.
  for (Status s = t.First(); s.ok() && !t.eof(); s = t.Next()) out.push_back(*t.GetText("Name"));
  return out;
}

// A raw TCP peer for protocol abuse.
wire::Channel RawConnect(uint16_t port) {
  auto s = net::Socket::Connect({0x7F000001, port}, 3000);
  EXPECT_TRUE(s.ok()) << s.status().ToString();
  return wire::Channel(std::move(*s), 64u << 20);
}

// A raw peer after the plain handshake; Ask sends one request and reads the answer's header.
struct RawPeer {
  wire::Channel ch;
  // Sends a Hello with default fields and checks that the answer decodes; without this step a
  // request gets only the handshake error.
  explicit RawPeer(uint16_t port) : ch(RawConnect(port)) {
    wire::Hello h;
    EXPECT_TRUE(ch.Send(wire::EncodeHello(h), 1000).ok());
    auto a = ch.Receive(3000);
    wire::HelloAnswer ha;
    EXPECT_TRUE(a.ok() && wire::DecodeHelloAnswer(*a, &ha).ok());
  }
  // The answer's status; *rest gets the fields after the header. A lost connection gives its error.
  Status Ask(const wire::Writer& w, std::string* rest = nullptr) {
    // A failed send or receive returns its transport error, so a lost connection can be told apart
    // from an error answer.
    Status s = ch.Send(w.data(), 3000);
    if (!s.ok()) return s;
    auto a = ch.Receive(5000);
    if (!a.ok()) return a.status();
    wire::Reader r(*a);
    if (!r.StatusOf(&s)) return Status(wire::kBadFrame, "Antwort ohne Kopf");
    // r.left() bytes remain after the header, so the tail starts at size minus left: with a
    // 12-byte answer and a 4-byte header, rest is the last 8 bytes.
    if (rest) *rest = a->substr(a->size() - r.left());
    return s;
  }
  // Every request starts with its operation byte; callers append the fields.
  static wire::Writer Op(wire::Op op) {
    wire::Writer w;
    w.U8(static_cast<uint8_t>(op));
    return w;
  }
  // Opens alias QrvDB and table `name` (on its first record); 0 on failure.
  uint32_t OpenTable(const std::string& name) {
    // Opens alias QrvDB with extension nx1; the answer's fields start with the database handle.
    wire::Writer w = Op(wire::Op::kOpenDatabase);
    w.Str("QrvDB");
    w.Str("nx1");
    std::string rest;
    if (!Ask(w, &rest).ok()) return 0;
    uint32_t db = 0, t = 0;
    wire::Reader(rest).U32(&db);
    // The open-table request carries the database handle, the table name, two empty strings and a
    // zero byte, in the order the server reads them.
    wire::Writer o = Op(wire::Op::kOpenTable);
    o.U32(db);
    o.Str(name);
    o.Str("");
    o.Str("");
    o.U8(0);
    if (!Ask(o, &rest).ok()) return 0;
    wire::Reader(rest).U32(&t);
    // 0 marks failure, so callers compare against 0.
    return t;
  }
};

TEST(Server, InformationAliasesAndFirstStart) {
  // ReportedVersion_Value sets the version the server reports, 20599 here.
  TestServer srv("[QvServer]\r\nReportedVersion_Value=20599\r\n");
  // The alias folders exist after the first start.
  EXPECT_TRUE(std::filesystem::is_directory(srv.alias_folder("UpdateDB")));
  RemoteSession session = srv.Connect();
  EXPECT_EQ(session.server_name(), "QrvDB");
  EXPECT_EQ(*session.ServerVersion(), 20599u);
  // Both configured aliases, in this order.
  EXPECT_EQ(*session.AliasNames(), (std::vector<std::string>{"QrvDB", "UpdateDB"}));
  // The alias lookup ignores case.
  EXPECT_TRUE(session.AliasExists("updatedb"));
  // An unknown alias gives kNotFound, not a connection error.
  EXPECT_EQ(session.OpenDatabase("Nichts").status().code(), qv::kNotFound);
  EXPECT_EQ(srv.server()->ConnectionCount(), 1);
  session.Close();
  // The server notices the closed session asynchronously, so the count is polled.
  EXPECT_TRUE(WaitUntil([&] { return srv.server()->ConnectionCount() == 0; }));
}

TEST(Server, VersionQueryFailsWith15522WhenThePluginIsOff) {
  // With the info plugin off only the version query fails.
  TestServer srv("[ServerInfoPlugin]\r\nActive_Value=False\r\n");
  RemoteSession session = srv.Connect();
  auto v = session.ServerVersion();
  EXPECT_EQ(v.status().code(), ts::kPluginOff);
  EXPECT_EQ(session.AliasNames()->size(), 2u);  // the session goes on
  TestServer on;
  // A server with default settings reports at least 20600.
  EXPECT_GE(*on.Connect().ServerVersion(), 20600u);
}

TEST(Server, TwoClientsShareTablesAndTransactions) {
  TestServer srv;
  RemoteSession a = srv.Connect(), b = srv.Connect();
  auto dba = a.OpenDatabase("UpdateDB");
  auto dbb = b.OpenDatabase("UpdateDB");
  ASSERT_TRUE(dba.ok() && dbb.ok());
  // A table made by one client is listed at once for the other.
  ASSERT_OK(dba->CreateTable("UpdFiles", Dict()));
  EXPECT_EQ(*dbb->TableNames(), std::vector<std::string>{"UpdFiles"});
  auto ta = dba->OpenTable("UpdFiles");
  auto tb = dbb->OpenTable("UpdFiles");
  ASSERT_TRUE(ta.ok() && tb.ok());
  ASSERT_OK(AddRow(**ta, "alpha", 1));
  // b reads the row a posted outside any transaction.
  EXPECT_EQ(Names(**tb), std::vector<std::string>{"alpha"});

  // Rolled back: the other client never sees the row.
  ASSERT_OK(dba->StartTransaction());
  EXPECT_TRUE(dba->InTransaction());
  ASSERT_OK(AddRow(**ta, "beta", 2));
  ASSERT_OK(dba->Rollback());
  EXPECT_EQ(Names(**tb), std::vector<std::string>{"alpha"});
  // Committed: it does. While the first client holds its transaction, the second one's write waits a
  // bounded time and then reports the table as busy.
  ASSERT_OK(dba->StartTransaction());
  ASSERT_OK(AddRow(**ta, "gamma", 3));
  auto t0 = std::chrono::steady_clock::now();
  // b's insert into the same table waits while a's transaction is open and must give kTableInUse
  // within 30 s.
  EXPECT_EQ(AddRow(**tb, "epsilon", 5).code(), ts::kTableInUse);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  (*tb)->Cancel();
  ASSERT_OK(dba->Commit());
  EXPECT_EQ(Names(**tb), (std::vector<std::string>{"alpha", "gamma"}));
  // A key clash on the second client keeps its record for correction.
  EXPECT_EQ(AddRow(**tb, "ALPHA", 9).code(), ts::kKeyViolation);
  EXPECT_EQ((*tb)->state(), ts::Table::State::kInsert);
  ASSERT_OK((*tb)->SetText("Name", "delta"));
  ASSERT_OK((*tb)->Post());
  // a sees b's corrected row, with the rows sorted by name.
  EXPECT_EQ(Names(**ta), (std::vector<std::string>{"alpha", "delta", "gamma"}));
}

TEST(Server, BlobsTravelInChunksBothWays) {
  TestServer srv;
  RemoteSession session = srv.Connect();
  auto db = session.OpenDatabase("QrvDB");
  ASSERT_OK(db->CreateTable("Files", Dict()));
  auto t = db->OpenTable("Files");
  ASSERT_TRUE(t.ok());
  // 3 MiB + 17 bytes, written in 100000-byte pieces, make 31 full pieces and a last one of 45745
  // bytes, so a partial piece is covered.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The byte depends on both i and i / 1000, so a piece written at the wrong offset changes the
  // content compared below.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  ts::RemoteTable& tab = **t;
  ASSERT_OK(tab.Insert());
  ASSERT_OK(tab.SetText("Name", "big"));
  {
    auto w = tab.OpenBlobWriter("Data");
    ASSERT_TRUE(w.ok());
    for (size_t off = 0; off < big.size(); off += 100000)
      ASSERT_OK((*w)->Write(big.data() + off, std::min<size_t>(100000, big.size() - off)));
    // Close ends the blob write; the block ends the writer before Post.
    ASSERT_OK((*w)->Close());
  }
  ASSERT_OK(tab.Post());
  // A second row whose Data is never set, for the null check below.
  ASSERT_OK(AddRow(tab, "none", 0));
  ASSERT_TRUE(*tab.FindKey({ts::Value::Text("big")}));
  EXPECT_EQ(*tab.BlobSize("Data"), static_cast<int64_t>(big.size()));
  EXPECT_TRUE(*tab.GetBlob("Data") == big);
  // A file round trip, and a cancelled edit keeps the old content.
  ts::test::TempDir tmp;
  ASSERT_OK(tab.ReadBlobToFile("Data", tmp.File("out.bin")));
  EXPECT_TRUE(ts::test::ReadFile(tmp.File("out.bin")) == big);
  ASSERT_OK(tab.Edit());
  ASSERT_OK(tab.SetBlob("Data", "short"));
  // Cancel discards "short", so the stored size stays the full one.
  tab.Cancel();
  EXPECT_EQ(*tab.BlobSize("Data"), static_cast<int64_t>(big.size()));
  ASSERT_TRUE(*tab.FindKey({ts::Value::Text("none")}));
  EXPECT_TRUE(*tab.IsNull("Data"));
  // A blob never written reads as null with size 0.
  EXPECT_EQ(*tab.BlobSize("Data"), 0);
  // From a file into a record; a missing file leaves the record as it was.
  ASSERT_OK(tab.Edit());
  // The record stays in edit state after this failure, so the next write needs no new Edit.
  EXPECT_EQ(tab.WriteBlobFromFile("Data", tmp.File("missing.bin")).code(), ts::kIoError);
  ASSERT_OK(tab.WriteBlobFromFile("Data", tmp.File("out.bin")));
  ASSERT_OK(tab.Post());
  EXPECT_EQ(*tab.BlobSize("Data"), static_cast<int64_t>(big.size()));
}

TEST(Server, KilledClientIsRolledBackAndReleasesTheTable) {
  TestServer srv;
  {
    RemoteSession s = srv.Connect();
    auto db = s.OpenDatabase("UpdateDB");
    ASSERT_OK(db->CreateTable("UpdFiles", Dict()));
  }
  // A client process that starts a transaction, inserts a row, reports "ready" and waits to be killed.
  std::string port = std::to_string(srv.server()->plain_port());
  char* argv[] = {const_cast<char*>(QV_KILLED_CLIENT), const_cast<char*>(port.c_str()), nullptr};
  int pipe_fd[2];
  ASSERT_EQ(pipe(pipe_fd), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout goes to the pipe's write end, and the child does not keep the read end.
  posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipe_fd[0]);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, QV_KILLED_CLIENT, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, read sees end of file if the child dies before writing.
  close(pipe_fd[1]);
  char buf[16] = {};
  ssize_t n = read(pipe_fd[0], buf, sizeof buf - 1);
  close(pipe_fd[0]);
  // n may be 0 or -1; both give an empty string and a failed comparison instead of a bad length.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ready\n");
  // Only the helper's connection counts here.
  EXPECT_EQ(srv.server()->ConnectionCount(), 1);
  kill(pid, SIGKILL);
  int status = 0;
  // Reaps the killed child.
  waitpid(pid, &status, 0);
  // The server drops the dead peer's connection and rolls back its open transaction.
  EXPECT_TRUE(WaitUntil([&] { return srv.server()->ConnectionCount() == 0; }));

  RemoteSession s = srv.Connect();
  auto db = s.OpenDatabase("UpdateDB");
  auto t = db->OpenTable("UpdFiles");
  ASSERT_TRUE(t.ok());
  // The killed client's uncommitted row is gone.
  EXPECT_EQ(*(*t)->RecordCount(), 0);
  ASSERT_OK(AddRow(**t, "after", 1));  // the lock is gone
  EXPECT_NE(srv.ReadEventLog().find("zurückgesetzt"), std::string::npos);
}

TEST(Server, ClientsGetClearErrorsWhenTheServerIsGoneOrUnreachable) {
  TestServer srv;
  RemoteSession s = srv.Connect();
  auto db = s.OpenDatabase("QrvDB");
  ASSERT_TRUE(db.ok());
  ts::RemoteAddress addr = srv.Address();
  // Stop ends the server while s and db still hold their connection.
  srv.Stop();
  auto names = db->TableNames();
  EXPECT_EQ(names.status().code(), ts::kServerNotFound);
  EXPECT_NE(names.status().message().find("unterbrochen"), std::string::npos);
  // After the failure the session reports itself disconnected, and later calls fail the same way.
  EXPECT_FALSE(s.connected());
  EXPECT_EQ(db->StartTransaction().code(), ts::kServerNotFound);
  // Nobody listens any more; an unknown host is not found either.
  EXPECT_EQ(RemoteSession::Connect(addr).status().code(), ts::kServerNotFound);
  // Names under .invalid never resolve, so this covers a failed lookup.
  addr.server = "QrvDB@no-such-host.invalid";
  EXPECT_EQ(RemoteSession::Connect(addr).status().code(), ts::kServerNotFound);
}

TEST(Server, ProtocolViolationsEndOnlyThatConnection) {
  // A 65536-byte frame limit, small enough for the oversized cases below and the 70000-byte name.
  TestServer srv("[QvServer]\r\nMaxFrame_Value=65536\r\n");
  RemoteSession good = srv.Connect();
  uint16_t port = srv.server()->plain_port();
  {  // Not our protocol at all.
    wire::Channel ch = RawConnect(port);
    // Plain text instead of a Hello; the server's answer does not decode as a HelloAnswer, and the
    // connection closes.
    ASSERT_OK(ch.Send("GET / HTTP/1.0\r\n\r\n", 1000));
    auto a = ch.Receive(3000);
    ASSERT_TRUE(a.ok());
    wire::HelloAnswer ha;
    EXPECT_EQ(wire::DecodeHelloAnswer(*a, &ha).code(), wire::kBadFrame);
    EXPECT_FALSE(ch.Receive(3000).ok());
  }
  {  // A request before the handshake gets nothing but the handshake error.
    wire::Channel ch = RawConnect(port);
    // A lone operation byte, with no handshake before it.
    ASSERT_OK(ch.Send(std::string(1, static_cast<char>(wire::Op::kAliasNames)), 1000));
    auto a = ch.Receive(3000);
    ASSERT_TRUE(a.ok());
    // The alias list must not appear in the answer.
    EXPECT_EQ(a->find("UpdateDB"), std::string::npos);
  }
  // Sends a Hello with the given version and returns the answer's decode status, or the receive
  // error.
  auto hello = [&](wire::Channel& ch, uint16_t version) {
    wire::Hello h;
    h.version = version;
    EXPECT_TRUE(ch.Send(wire::EncodeHello(h), 1000).ok());
    auto a = ch.Receive(3000);
    wire::HelloAnswer ha;
    return a.ok() ? wire::DecodeHelloAnswer(*a, &ha) : a.status();
  };
  {  // A client of another protocol version hears "outdated".
    wire::Channel ch = RawConnect(port);
    // 99 is a version other than kProtocolVersion.
    EXPECT_EQ(hello(ch, 99).code(), ts::kServerOutdated);
  }
  struct Case {
    const char* what;
    std::string frame;  // sent after the handshake
  };
  // Each frame carries its own length header; the two without payload claim 0 bytes and 1 << 30
  // bytes, the latter far above the 65536-byte limit.
  const Case cases[] = {
      {"empty message", wire::FrameHeader(0)},
      {"unknown operation", wire::FrameHeader(1) + "\xee"},
      {"truncated open", wire::FrameHeader(3) + std::string("\x0a\x05\x00", 3)},
      {"string beyond the message", wire::FrameHeader(9) + std::string("\x0a\xff\xff\xff\xff\x00\x00\x00\x00", 9)},
      {"trailing bytes", wire::FrameHeader(2) + std::string("\x04\x00", 2)},
      {"bad table handle with garbage",
       wire::FrameHeader(9) + std::string("\x21\x07\x00\x00\x00\x01\x00\x00", 8) + "x"},
      {"step back beyond one batch", wire::FrameHeader(9) + std::string("\x21\x07\x00\x00\x00\xff\xff\xff\xff", 9)},
      {"oversized frame", wire::FrameHeader(1u << 30)},
  };
  for (const auto& c : cases) {
    // Every case gets a fresh connection, since most of them end theirs.
    wire::Channel ch = RawConnect(port);
    ASSERT_OK(hello(ch, wire::kProtocolVersion));
    // SendAll on the socket bypasses the Channel, so the bytes go out exactly as built, even when
    // the header exceeds the limit.
    ASSERT_OK(ch.socket().SendAll(c.frame.data(), c.frame.size(), 1000));
    auto a = ch.Receive(3000);
    Status st;
    // A case may get no answer at all; one that is answered must carry a failing status.
    if (a.ok()) {
      wire::Reader r(*a);
      ASSERT_TRUE(r.StatusOf(&st)) << c.what;
      EXPECT_FALSE(st.ok()) << c.what;
    }
    // The server closes the connection after such a frame (for an unknown handle it stays open).
    if (a.ok() && st.code() == wire::kBadHandle) continue;
    EXPECT_FALSE(ch.Receive(3000).ok()) << c.what;
  }
  // A message above the limit from the client side is refused before sending.
  auto db = good.OpenDatabase("QrvDB");
  ASSERT_TRUE(db.ok());
  // The client refuses the 70000-byte name before sending and answers false; the connection stays
  // up.
  EXPECT_EQ(db->TableExists(std::string(70000, 'x')), false);
  EXPECT_TRUE(good.connected());
  EXPECT_EQ(good.AliasNames()->size(), 2u);
  // The server logs each bad frame under this marker.
  EXPECT_NE(srv.ReadEventLog().find("Fehlerhafte Nachricht"), std::string::npos);
}

TEST(Server, IdleClientsAreDropped) {
  // With IdleTimeout_Value=1 a session that sends nothing is dropped within the 5000 ms wait.
  TestServer srv("[QvServer]\r\nIdleTimeout_Value=1\r\n");
  RemoteSession s = srv.Connect();
  EXPECT_TRUE(WaitUntil([&] { return srv.server()->ConnectionCount() == 0; }, 5000));
  // The client learns of the drop only at its next call.
  EXPECT_EQ(s.AliasNames().status().code(), ts::kServerNotFound);
  EXPECT_NE(srv.ReadEventLog().find("Untätigkeit"), std::string::npos);
}

TEST(Server, SecuredTransportWithDerivedKey) {
  // A second, secured transport on its own loopback port, with a clear-text key in the settings.
  TestServer srv(
      "[nxWinsockTransport1]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
      "[nxBlowfishRC4SecuredTransport1]\r\nKey_Value=Sehr geheim\r\n");
  // The clear key is gone from the settings file; the rest is as it was.
  std::string settings = ts::test::ReadFile(srv.settings_path());
  // On start the server writes the key back to the file in derived form, with the prefix checked
  // below, and keeps the other lines.
  EXPECT_EQ(settings.find("Sehr geheim"), std::string::npos);
  EXPECT_NE(settings.find("Key_Value=$qvkdf$pbkdf2-sha256$"), std::string::npos);
  EXPECT_NE(settings.find("ListenAddresses_Value=127.0.0.1"), std::string::npos);

  // Address(true, key) points at the secured port with the given key.
  auto ok = RemoteSession::Connect(srv.Address(true, "Sehr geheim"));
  ASSERT_TRUE(ok.ok()) << ok.status().ToString();
  auto db = ok->OpenDatabase("QrvDB");
  ASSERT_OK(db->CreateTable("T", Dict()));
  EXPECT_EQ(*db->TableNames(), std::vector<std::string>{"T"});

  auto wrong = RemoteSession::Connect(srv.Address(true, "falsch"));
  EXPECT_EQ(wrong.status().code(), ts::kConnectionRefused);
  EXPECT_NE(wrong.status().message().find("Schlüssel"), std::string::npos);
  // Plain client on the secured port and the other way round.
  ts::RemoteAddress plain_on_secured = srv.Address(true);
  // Address(true) with the flag cleared: secured port, plain client.
  plain_on_secured.secured = false;
  EXPECT_EQ(RemoteSession::Connect(plain_on_secured).status().code(), ts::kConnectionRefused);
  ts::RemoteAddress secured_on_plain = srv.Address(false, "Sehr geheim");
  secured_on_plain.secured = true;
  EXPECT_EQ(RemoteSession::Connect(secured_on_plain).status().code(), ts::kConnectionRefused);

  // After a restart the derived key still works and the file is not rewritten.
  srv.Stop();
  ASSERT_OK(srv.Start());
  // The already derived key is taken as it stands, and the file stays the same byte for byte.
  EXPECT_EQ(ts::test::ReadFile(srv.settings_path()), settings);
  EXPECT_TRUE(RemoteSession::Connect(srv.Address(true, "Sehr geheim")).ok());
  std::string log = srv.ReadEventLog();
  EXPECT_NE(log.find("falscher Schlüssel"), std::string::npos);
  EXPECT_EQ(log.find("geheim"), std::string::npos);
  // "falsch" alone would match the log's own "falscher", so the wrong key is sought as a value
  // ending at a CR.
  EXPECT_EQ(log.find("falsch\r"), std::string::npos);
}

TEST(Server, DiscoveryOnLoopbackBroadcastWithOneAndTwoServers) {
  // A free UDP port keeps other discovery traffic on the machine out of the counts; 0 means none
  // was found.
  uint16_t dport = test::FreeUdpPort();
  ASSERT_NE(dport, 0);
  // A discovery query to the loopback broadcast address reaches every server listening on this
  // port.
  std::string answer_on = "[TCPIPv4Transport]\r\nRespondToBroadcasts_Value=TRUE\r\n[QvServer]\r\nDiscoveryPort_Value=" +
                          std::to_string(dport) + "\r\n";
  TestServer one(answer_on);
  // Waits 500 ms for answers to one query.
  auto found = ts::DiscoverServers("127.255.255.255", dport, 500);
  ASSERT_TRUE(found.ok()) << found.status().ToString();
  ASSERT_EQ(found->size(), 1u);
  // The answer gives alias@host and the plain TCP port, which connect as a RemoteAddress below.
  EXPECT_EQ((*found)[0].address, "QrvDB@127.0.0.1");
  EXPECT_EQ((*found)[0].port, one.server()->plain_port());
  EXPECT_FALSE((*found)[0].secured);
  // The found address connects.
  ts::RemoteAddress a;
  a.server = (*found)[0].address;
  a.port = (*found)[0].port;
  EXPECT_TRUE(RemoteSession::Connect(a).ok());

  TestServer two(answer_on + "[ServerEngine]\r\nServerName_Value=Zweiter\r\n");
  // Same discovery port but without RespondToBroadcasts, so it stays silent and the count remains
  // 2.
  TestServer silent("[QvServer]\r\nDiscoveryPort_Value=" + std::to_string(dport) + "\r\n");
  found = ts::DiscoverServers("127.255.255.255", dport, 500);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 2u);
  // Answers arrive in no fixed order, so the ports are compared as a set.
  std::set<uint16_t> ports = {(*found)[0].port, (*found)[1].port};
  EXPECT_EQ(ports, (std::set<uint16_t>{one.server()->plain_port(), two.server()->plain_port()}));
  // Nobody on another port.
  EXPECT_TRUE(ts::DiscoverServers("127.255.255.255", test::FreeUdpPort(), 200)->empty());
}

TEST(Server, RestructureRunsOnTheServerWithPolledProgress) {
  TestServer srv;
  RemoteSession s = srv.Connect();
  auto db = s.OpenDatabase("QrvDB");
  // The table gets password "pw"; later opens pass it in their options.
  ASSERT_OK(db->CreateTable("T", Dict(), "pw"));
  {
    auto t = db->OpenTable("T", {"pw", "", false});
    ASSERT_TRUE(t.ok());
    ASSERT_OK(db->StartTransaction());
    for (int i = 0; i < 300; ++i) ASSERT_OK(AddRow(**t, "n" + std::to_string(i), i));
    ASSERT_OK(db->Commit());
  }
  ts::Dictionary nd = Dict();
  // The new field has default 7, which the rows already in the table receive.
  nd.AddField("Neu", ts::FieldType::kInt32).default_value = ts::Value::Int(7);
  ts::RestructureOptions cancel;
  cancel.password = "pw";
  // A progress callback that returns false cancels the restructure, and the table keeps its old
  // dictionary.
  cancel.progress = [](int) { return false; };
  EXPECT_EQ(db->Restructure("T", nd, cancel).code(), ts::kCancelled);
  EXPECT_EQ(*db->GetDictionary("T", "pw"), Dict());
  std::vector<int> seen;
  ts::RestructureOptions o;
  o.password = "pw";
  o.progress = [&](int p) {
    seen.push_back(p);
    return true;
  };
  ASSERT_OK(db->Restructure("T", nd, o));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(*db->GetDictionary("T", "pw"), nd);
  auto t = db->OpenTable("T", {"pw", "", false});
  EXPECT_EQ(*(*t)->GetInt("Neu"), 7);
  // The password still applies after the restructure.
  EXPECT_EQ(db->OpenTable("T").status().code(), ts::kBadPassword);
}

TEST(Server, OrderlyStopClosesConnectionsAndLogs) {
  TestServer srv;
  RemoteSession a = srv.Connect(), b = srv.Connect();
  auto db = a.OpenDatabase("QrvDB");
  ASSERT_OK(db->CreateTable("T", Dict()));
  // The transaction is still open when Stop runs.
  ASSERT_OK(db->StartTransaction());
  auto t = db->OpenTable("T");
  ASSERT_OK(AddRow(**t, "offen", 1));
  EXPECT_EQ(srv.server()->ConnectionCount(), 2);
  srv.Stop();
  // A second session fails like any client of a stopped server.
  EXPECT_EQ(b.AliasNames().status().code(), ts::kServerNotFound);
  std::string log = srv.ReadEventLog();
  EXPECT_NE(log.find("zurückgesetzt"), std::string::npos);
  EXPECT_NE(log.find("beendet"), std::string::npos);
  // Nothing of the open transaction reached the file.
  ASSERT_OK(srv.Start());
  RemoteSession c = srv.Connect();
  auto db2 = c.OpenDatabase("QrvDB");
  auto t2 = db2->OpenTable("T");
  EXPECT_EQ(*(*t2)->RecordCount(), 0);
}

TEST(Server, DeviceNamesAndBadExtensionsAreRefusedByEveryOperation) {
  TestServer srv;
  RemoteSession s = srv.Connect();
  auto db = s.OpenDatabase("QrvDB");
  ASSERT_TRUE(db.ok());
  // Windows devices (any case, with an extension, blanks before it), names Windows would shorten, control
  // and forbidden characters.
  const std::string bad[] = {"COM1",     "aux",    "Con",    "NUL",         "lpt1",
                             "com9",     "Com0",   "CONIN$", "conout$",     "CLOCK$",
                             "COM1.txt", "nul .x", "AUX  ",  "COM\xC2\xB9", "T.",
                             "T ",       "T..",    "a\x01z", "a\x7f",       "a<b",
                             "a|b",      "a\"b",   "a>b",    "x/..",        std::string("a\0b", 3)};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    // Every operation refuses the name the same way, with and without replace.
    EXPECT_FALSE(db->TableExists(name));
    EXPECT_EQ(db->CreateTable(name, Dict(), "", false).code(), ts::kInvalidArgument);
    EXPECT_EQ(db->CreateTable(name, Dict(), "", true).code(), ts::kInvalidArgument);
    EXPECT_EQ(db->OpenTable(name).status().code(), ts::kInvalidArgument);
    EXPECT_EQ(db->DeleteTable(name).code(), ts::kInvalidArgument);
    EXPECT_EQ(db->EmptyTable(name).code(), ts::kInvalidArgument);
    EXPECT_EQ(db->GetDictionary(name).status().code(), ts::kInvalidArgument);
    EXPECT_EQ(db->SetTablePassword(name, "", "x").code(), ts::kInvalidArgument);
    EXPECT_EQ(db->Restructure(name, Dict()).code(), ts::kInvalidArgument);
  }
  // Refused as extensions: empty, a dot alone, a trailing dot or blank, an embedded NUL,
  // separators, forbidden and control characters, and lengths of 17 and 300.
  for (const std::string& ext :
       {std::string(""), std::string("."), std::string("nx1."), std::string("nx1 "), std::string("n\0x", 3),
        std::string("a<b"), std::string("a|b"), std::string("a\"b"), std::string("a/b"), std::string("a\\b"),
        std::string("a\x02"), std::string(17, 'x'), std::string(300, 'x')}) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(s.OpenDatabase("QrvDB", ext).status().code(), ts::kInvalidArgument);
  }
  // None of the refused calls left a file in the alias folder.
  EXPECT_TRUE(std::filesystem::is_empty(srv.alias_folder("QrvDB")));
  // Names that only look alike are tables like any other; the session and a new one go on working.
  for (const char* name : {"COM10", "Console", "Auxiliar", "NUL1", "LPTX", "T.x"}) {
    SCOPED_TRACE(name);
    // Each name is created, opened and written, giving six tables.
    ASSERT_OK(db->CreateTable(name, Dict()));
    auto t = db->OpenTable(name);
    ASSERT_TRUE(t.ok());
    ASSERT_OK(AddRow(**t, "eins", 1));
  }
  // An extension with a leading dot is accepted.
  EXPECT_TRUE(s.OpenDatabase("QrvDB", ".dat").ok());
  RemoteSession other = srv.Connect();
  // The new session lists exactly the six tables made above.
  EXPECT_EQ(other.OpenDatabase("QrvDB")->TableNames()->size(), 6u);
}

TEST(Server, OnlyTableFilesAreDeletedOrReplaced) {
  TestServer srv;
  const std::string folder = srv.alias_folder("QrvDB");
  // A foreign text file, an empty file and a file with another format's header lie next to the
  // tables.
  ts::test::WriteFile(folder + "/notes.txt", "Notizen");
  ts::test::WriteFile(folder + "/leer.nx1", "");
  // 16 header bytes plus 200 zeros give the 216 bytes checked below.
  ts::test::WriteFile(folder + "/fremd.nx1", std::string("SQLite format 3\0", 16) + std::string(200, '\0'));
  RemoteSession s = srv.Connect();
  // With extension txt, notes.txt becomes visible as table "notes".
  auto txt = s.OpenDatabase("QrvDB", "txt");
  auto db = s.OpenDatabase("QrvDB");
  ASSERT_TRUE(txt.ok() && db.ok());
  EXPECT_EQ(txt->DeleteTable("notes").code(), ts::kNotATable);
  // The name matches regardless of case.
  EXPECT_EQ(txt->DeleteTable("NOTES").code(), ts::kNotATable);
  EXPECT_EQ(txt->CreateTable("notes", Dict(), "", true).code(), ts::kNotATable);
  // Without replace an existing file of any kind gives kTableExists; with replace a file that is
  // not a table is refused.
  EXPECT_EQ(txt->CreateTable("notes", Dict(), "", false).code(), ts::kTableExists);
  for (const char* name : {"leer", "fremd"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(db->DeleteTable(name).code(), ts::kNotATable);
    EXPECT_EQ(db->CreateTable(name, Dict(), "", true).code(), ts::kNotATable);
  }
  EXPECT_EQ(ts::test::ReadFile(folder + "/notes.txt"), "Notizen");
  EXPECT_EQ(ts::test::ReadFile(folder + "/leer.nx1"), "");
  EXPECT_EQ(ts::test::ReadFile(folder + "/fremd.nx1").size(), 216u);
  // Tables of the store, plain and encrypted, are replaced and deleted as before.
  ts::Dictionary secret = Dict();
  // The second table is encrypted with this engine and the password "pw".
  secret.encryption_engine = "nx1xDefault";
  ASSERT_OK(db->CreateTable("Plain", Dict()));
  ASSERT_OK(db->CreateTable("Secret", secret, "pw"));
  ASSERT_OK(db->CreateTable("Plain", Dict(), "", true));
  ASSERT_OK(db->CreateTable("Secret", secret, "pw", true));
  ASSERT_OK(db->DeleteTable("Secret"));
  auto t = db->OpenTable("Plain");
  ASSERT_TRUE(t.ok());
  ASSERT_OK(AddRow(**t, "eins", 1));
  (*t).reset();
  ASSERT_OK(db->DeleteTable("Plain"));
  EXPECT_FALSE(db->TableExists("Plain"));
}

TEST(Server, OpenTablesAreLimitedPerConnectionAndInTotal) {
  // 8 per connection, 12 together; from 9 on only a connection below its share (12 / connections) gets more.
  TestServer srv("[QvServer]\r\nMaxOpenPerConnection_Value=8\r\nMaxOpenTotal_Value=12\r\n");
  RemoteSession a = srv.Connect();
  auto dba = a.OpenDatabase("QrvDB");
  ASSERT_OK(dba->CreateTable("T", Dict()));
  std::vector<std::unique_ptr<ts::RemoteTable>> ta;
  // With the open database these 7 tables make 8 for this connection, so the next open meets the
  // per-connection limit.
  for (int i = 0; i < 7; ++i) {
    auto t = dba->OpenTable("T");
    ASSERT_TRUE(t.ok()) << i << " " << t.status().ToString();
    ta.push_back(std::move(*t));
  }
  auto own = dba->OpenTable("T");
  EXPECT_EQ(own.status().code(), kBusy);
  EXPECT_NE(own.status().message().find("in dieser Verbindung (höchstens 8)"), std::string::npos);

  RemoteSession b = srv.Connect();
  auto dbb = b.OpenDatabase("QrvDB");
  ASSERT_TRUE(dbb.ok());
  std::vector<std::unique_ptr<ts::RemoteTable>> tb;
  // With its database b holds 4, bringing the total to 12, so b's next open meets the overall
  // limit.
  for (int i = 0; i < 3; ++i) tb.push_back(std::move(*dbb->OpenTable("T")));
  auto full = dbb->OpenTable("T");  // 12 in use
  EXPECT_EQ(full.status().code(), kBusy);
  EXPECT_NE(full.status().message().find("höchstens 12"), std::string::npos);
  {
    RemoteSession c = srv.Connect();
    // A third connection cannot even open its database while 12 are in use.
    EXPECT_EQ(c.OpenDatabase("QrvDB").status().code(), kBusy);
  }
  // c closed at the end of its block; the server drops it asynchronously.
  ASSERT_TRUE(WaitUntil([&] { return srv.server()->ConnectionCount() == 2; }));

  // The first client, over its share, gets nothing back of what it closed; the second one does.
  ta.resize(5);
  EXPECT_EQ(dba->OpenTable("T").status().code(), kBusy);
  auto more = dbb->OpenTable("T");
  ASSERT_TRUE(more.ok()) << more.status().ToString();
  // Both clients still write through the tables they hold.
  ASSERT_OK(AddRow(*tb[0], "b", 2));
  ASSERT_OK(AddRow(*ta[0], "a", 1));

  // A connection that ends gives everything back.
  more->reset();
  tb.clear();
  // Closing the session also gives back b's database.
  b.Close();
  RemoteSession c = srv.Connect();
  // The server frees b's share asynchronously, so the open is retried until it succeeds.
  EXPECT_TRUE(WaitUntil([&] { return c.OpenDatabase("QrvDB").ok(); }));
  auto again = dba->OpenTable("T");
  ASSERT_TRUE(again.ok()) << again.status().ToString();
  // a's row and b's row.
  EXPECT_EQ(*(*again)->RecordCount(), 2);
}

TEST(Server, AnswersLargerThanTheFrameAreCutNeverTheConnection) {
  constexpr uint32_t kFrame = wire::kDefaultMaxFrame;
  TestServer srv;
  RemoteSession good = srv.Connect();
  auto db = good.OpenDatabase("QrvDB");
  ASSERT_OK(db->CreateTable("T", Dict()));
  {
    auto t = db->OpenTable("T");
    ASSERT_OK((*t)->Insert());
    ASSERT_OK((*t)->SetText("Name", "gross"));
    // A blob 1000 bytes larger than the frame, stored through the client's own calls.
    ASSERT_OK((*t)->SetBlob("Data", std::string(kFrame + 1000, 'b')));
    ASSERT_OK((*t)->Post());
  }
  RawPeer peer(srv.server()->plain_port());
  uint32_t t = peer.OpenTable("T");
  ASSERT_NE(t, 0u);
  // A value as large as the request may be, for a field of 40 characters: the error repeats it.
  wire::Writer post = RawPeer::Op(wire::Op::kPost);
  post.U32(t);
  post.U32(0);
  post.U8(1);
  post.U32(1);
  post.U32(0);
  // 6 + (kFrame - 40) + 4 = kFrame - 30 characters, far over the 40 of Name yet small enough, with
  // the header, for one frame, which the next line asserts.
  const std::string value = "Anfang" + std::string(kFrame - 40, 'v') + "Ende";
  post.Val(ts::Value::Text(value));
  ASSERT_LE(post.data().size(), kFrame);
  Status s = peer.Ask(post);
  EXPECT_EQ(s.code(), ts::kValueDoesNotFit);
  // The error quotes the value's start, notes the left-out bytes, names the field, and stays
  // within 1200 bytes.
  EXPECT_LE(s.message().size(), 1200u);
  EXPECT_NE(s.message().find("\"Anfang"), std::string::npos);
  EXPECT_NE(s.message().find("Bytes ausgelassen"), std::string::npos);
  EXPECT_NE(s.message().find("Feld \"Name\""), std::string::npos);
  // A field's content beyond the frame: an error, and the connection goes on.
  wire::Writer cancel = RawPeer::Op(wire::Op::kCancel);
  cancel.U32(t);
  cancel.U32(0);
  ASSERT_OK(peer.Ask(cancel));
  wire::Writer get = RawPeer::Op(wire::Op::kGetField);
  get.U32(t);
  get.U32(0);
  get.U32(2);
  // Reading the record's Data, larger than the frame, gives kFrameTooLarge while the connection
  // stays open.
  EXPECT_EQ(peer.Ask(get).code(), wire::kFrameTooLarge);
  ASSERT_OK(peer.Ask(RawPeer::Op(wire::Op::kAliasNames)));
  // The raw peer and the session.
  EXPECT_EQ(srv.server()->ConnectionCount(), 2);
  auto t2 = db->OpenTable("T");
  ASSERT_OK(AddRow(**t2, "danach", 2));
  ASSERT_TRUE(*(*t2)->FindKey({ts::Value::Text("gross")}));
  // The stored blob is untouched.
  EXPECT_EQ(*(*t2)->BlobSize("Data"), static_cast<int64_t>(kFrame + 1000));
}

TEST(Server, WrongKeysMakeTheAddressWaitLongerEachTime) {
  TestServer srv(
      "[nxWinsockTransport1]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
      "[nxBlowfishRC4SecuredTransport1]\r\nKey_Value=Sehr geheim\r\n");
  // Connects to the secured port with the given key and keeps only the status.
  auto login = [&](const char* key) { return RemoteSession::Connect(srv.Address(true, key)).status(); };
  auto wait_for = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  EXPECT_NE(login("falsch").message().find("falscher Schlüssel"), std::string::npos);
  // Even the right key waits now, with a clear message; the plain transport does not.
  Status early = login("Sehr geheim");
  EXPECT_EQ(early.code(), ts::kConnectionRefused);
  EXPECT_NE(early.message().find("neuer Versuch in 1 s"), std::string::npos) << early.message();
  // A plain connection from the same address is not delayed.
  EXPECT_TRUE(srv.Connect().connected());
  // 600 ms outlast the first 500 ms wait, so the next wrong key is judged and the wait grows to
  // 1000 ms.
  wait_for(600);
  EXPECT_EQ(login("falsch2").code(), ts::kConnectionRefused);  // the second failure in a row: 1 s
  EXPECT_EQ(login("Sehr geheim").code(), ts::kConnectionRefused);
  // 1100 ms outlast the 1000 ms wait.
  wait_for(1100);
  ASSERT_OK(login("Sehr geheim"));
  // A good login starts the count again.
  EXPECT_EQ(login("falsch3").code(), ts::kConnectionRefused);
  std::string log = srv.ReadEventLog();
  EXPECT_NE(log.find("falscher Schlüssel (nächster Versuch von 127.0.0.1 frühestens in 1000 ms)"), std::string::npos);
  size_t first = log.find("frühestens in 500 ms");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("frühestens in 500 ms", first + 1), std::string::npos);
  // Logins refused during a wait are logged under their own marker.
  EXPECT_NE(log.find("Wartezeit nach falschem Schlüssel"), std::string::npos);
  // Neither key appears in the log.
  EXPECT_EQ(log.find("geheim"), std::string::npos);
}

}  // namespace
}  // namespace qv::dbserver
