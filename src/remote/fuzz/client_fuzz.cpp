// Fuzz target for the remote engine's reading of server answers (a client may reach any host that answers
// a broadcast): a fake server on loopback answers the client's requests with the input's frames, one frame
// per request, and closes when they run out. The client runs a fixed script over the whole API.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "remote/channel.h"
#include "remote/socket.h"
#include "remote/wire.h"
#include "remote/remote.h"

namespace {

constexpr int kWaitMs = 2000;

qv::net::Socket& Listener() {
  static qv::net::Socket* s = [] {
    auto l = qv::net::Socket::Listen({0x7F000001, 0});
    return new qv::net::Socket(l.ok() ? std::move(*l) : qv::net::Socket());
  }();
  return *s;
}

// Accepts the client's connection and answers each request with the next input frame, in order. It
// returns at the first failed receive or send, or when the frames run out.
void Serve(const std::vector<std::string>& frames) {
  auto s = Listener().Accept(nullptr, kWaitMs);
  if (!s.ok()) return;
  // This plain channel uses the same 1 MiB limit as the input split, so each frame fits. The first
  // frame answers the client's Hello.
  qv::wire::Channel ch(std::move(*s), 1u << 20);
  for (const auto& f : frames) {
    if (!ch.Receive(kWaitMs).ok()) return;
    if (!ch.Send(f, kWaitMs).ok()) return;
  }
}

// Results are ignored except where later steps need the session, database or table, so the fuzzed
// answers decide how far the script gets.
void Script(uint16_t port) {
  using namespace qv::ts;
  RemoteAddress a;
  a.server = "QrvDB@127.0.0.1";
  a.port = port;
  a.connect_timeout_ms = kWaitMs;
  a.answer_timeout_ms = kWaitMs;
  auto session = RemoteSession::Connect(a);
  if (!session.ok()) return;
  session->ServerVersion();
  session->AliasNames();
  auto db = session->OpenDatabase("QrvDB");
  if (!db.ok()) return;
  db->TableNames();
  db->GetDictionary("T");
  auto t = db->OpenTable("T");
  if (t.ok()) {
    RemoteTable& tab = **t;
    int nf = static_cast<int>(tab.dictionary().fields.size());
    for (int step = 0; step < 3; ++step) {
      for (int i = 0; i < nf; ++i) {
        tab.GetAt(i);
        tab.ValueAt(i);
      }
      tab.Next();
    }
    tab.Prior();
    tab.FindKey({Value::Text("a")});
    tab.RecordCount();
    if (nf > 0) {
      tab.GetBlob(tab.dictionary().fields[nf - 1].name);
      tab.BlobSize(tab.dictionary().fields[nf - 1].name);
    }
    tab.Insert();
    if (nf > 0) tab.SetAt(0, Value::Text("x"));
    tab.Post();
    tab.Cancel();
    for (int i = 0; i < 2; ++i) {
      tab.Insert();
      if (nf > 0) tab.SetAt(0, Value::Text("y"));
      auto queued = tab.PostQueued();
      // A record that PostQueued fails on or declines is posted directly, so both paths meet
      // fuzzed answers.
      if (!queued.ok() || !*queued) tab.Post();
    }
    std::vector<qv::Status> outcomes;
    tab.FlushQueue(&outcomes);
    tab.Edit();
    tab.Cancel();
    tab.Delete();
    tab.GetAutoIncValue();
  }
  RestructureOptions o;
  o.progress = [](int) { return true; };
  Dictionary d;
  d.AddField("F", FieldType::kInt32);
  // This is reached even when opening the table failed, so restructure polling and the transaction
  // calls still run.
  db->Restructure("T", d, o);
  db->StartTransaction();
  db->Commit();
}

}  // namespace

// Input that does not split into whole frames is skipped. The server thread is joined before
// returning, so no run overlaps the next on the shared listener.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Listener().valid()) return 0;
  std::vector<std::string> frames;
  auto used = qv::wire::SplitFrames(std::string_view(reinterpret_cast<const char*>(data), size), 1u << 20, &frames);
  if (!used.ok()) return 0;
  auto port = Listener().LocalEndpoint();
  if (!port.ok()) return 0;
  std::thread server(Serve, frames);
  Script(port->port);
  server.join();
  return 0;
}
