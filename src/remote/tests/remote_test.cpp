// The remote engine against the local one: the same random sequence of cursor and editing operations runs
// on a local table and on a table behind a real server on loopback; after every step both must report the
// same status, position and record. This checks the client's read-ahead and record buffer, which the
// protocol tests do not see.
#include "remote/remote.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbserver/testing/test_server.h"
#include "tablestore/tests/test_util.h"

namespace qv::ts {
namespace {

Dictionary Dict() {
  Dictionary d;
  d.AddField("Name", FieldType::kNullString, 20);
  d.AddField("Nr", FieldType::kInt32);
  d.AddField("Cnt", FieldType::kAutoInc);
  d.AddField("Note", FieldType::kBlobMemo);
  d.AddField("Flag", FieldType::kBoolean).default_value = Value::Bool(true);
  d.AddIndex("ByName", {"Name"}, true, true, 0x0407);
  d.AddIndex("ByNr", {"Nr"}, false);
  d.default_index = 0;
  return d;
}

// What a caller can observe after one step.
struct View {
  int code = 0;
  bool eof = false, bof = false, has = false;
  int state = 0;
  std::vector<std::string> values;
  std::string extra;
  bool operator==(const View& o) const {
    return code == o.code && eof == o.eof && bof == o.bof && has == o.has && state == o.state && values == o.values &&
           extra == o.extra;
  }
};

std::ostream& operator<<(std::ostream& os, const View& v) {
  os << "code " << v.code << " eof " << v.eof << " bof " << v.bof << " has " << v.has << " state " << v.state
     << " extra '" << v.extra << "' [";
  for (const auto& s : v.values) os << s << "|";
  return os << "]";
}

View Observe(AnyTable& t, const Status& s, std::string extra = "") {
  View v;
  v.code = s.code();
  v.eof = t.eof();
  v.bof = t.bof();
  v.has = t.has_record();
  v.state = static_cast<int>(t.state());
  v.extra = std::move(extra);
  if (v.has)
    for (const char* f : {"Name", "Nr", "Cnt", "Flag", "Note"}) v.values.push_back(*t.GetText(f));
  return v;
}

// One step chosen by `op` with the random numbers a, b.
View Step(AnyTable& t, int op, int a, int b) {
  std::string name = "k" + std::to_string(a % 40);
  switch (op) {
    case 0:
      return Observe(t, t.First());
    case 1:
      return Observe(t, t.Last());
    case 2:
    case 3:
    case 4:
      return Observe(t, t.Next());
    case 5:
      return Observe(t, t.Prior());
    case 6: {
      auto f = t.FindKey(t.index_name() == "ByNr" ? std::vector<Value>{Value::Int(a % 10)}
                                                  : std::vector<Value>{Value::Text(name)});
      return Observe(t, f.status(), f.ok() && *f ? "found" : "");
    }
    case 7: {
      KeyRange r;
      if (t.index_name() == "ByNr") {
        r.start = {Value::Int(a % 10)};
        r.end = {Value::Int(a % 10 + b % 4)};
      } else {
        r.start = {Value::Text("k" + std::to_string(a % 4))};
        r.end = {Value::Text("k" + std::to_string(a % 4 + b % 3))};
        r.end_exclusive = b % 2 == 0;
      }
      return Observe(t, t.SetRange(r));
    }
    case 8:
      return Observe(t, t.CancelRange());
    case 9:
    case 10: {  // insert (may clash with an existing name)
      Status s = t.Insert();
      if (s.ok()) s = t.SetText("Name", name);
      if (s.ok()) s = t.SetInt("Nr", b % 10);
      if (s.ok() && b % 3 == 0) s = t.SetText("Note", "Notiz " + std::to_string(b));
      if (s.ok()) s = t.Post();
      View v = Observe(t, s);
      if (t.state() != AnyTable::State::kBrowse) t.Cancel();
      return v;
    }
    case 11: {  // edit the current record
      Status s = t.Edit();
      if (s.ok()) s = t.SetInt("Nr", b % 10);
      if (s.ok() && b % 2 == 0) s = t.SetText("Name", name);
      if (s.ok()) s = t.Post();
      View v = Observe(t, s);
      if (t.state() != AnyTable::State::kBrowse) t.Cancel();
      return v;
    }
    case 12:
      return Observe(t, t.Delete());
    case 13: {
      static const char* kIndexes[] = {"ByName", "ByNr", ""};
      Status s = t.SetIndex(kIndexes[a % 3]);
      return Observe(t, s, t.index_name());
    }
    case 14: {
      auto n = t.RecordCount();
      return Observe(t, n.status(), n.ok() ? std::to_string(*n) : "");
    }
    case 15: {  // insert, then cancel: nothing changes
      Status s = t.Insert();
      if (s.ok()) s = t.SetText("Name", name);
      t.Cancel();
      return Observe(t, s);
    }
    default: {
      auto n = t.GetAutoIncValue();
      return Observe(t, n.status(), n.ok() ? std::to_string(*n) : "");
    }
  }
}

TEST(RemoteEngine, BehavesLikeTheLocalEngineStepByStep) {
  test::TempDir local_dir;
  dbserver::test::TestServer srv;
  auto local_db = Database::OpenFolder(local_dir.path(), "nx1");
  ASSERT_TRUE(local_db.ok());
  RemoteSession session = srv.Connect();
  auto remote_db = session.OpenDatabase("QrvDB");
  ASSERT_TRUE(remote_db.ok()) << remote_db.status().ToString();
  ASSERT_TRUE(local_db->CreateTable("T", Dict()).ok());
  ASSERT_TRUE(remote_db->CreateTable("T", Dict()).ok());
  auto lt = local_db->OpenTable("T");
  auto rt = remote_db->OpenTable("T");
  ASSERT_TRUE(lt.ok() && rt.ok());
  EXPECT_EQ((*rt)->dictionary(), (*lt)->dictionary());

  std::mt19937 rng(4711);
  // Fill enough rows that scans cross several read-ahead batches.
  for (int i = 0; i < 60; ++i) {
    View l = Step(**lt, 9, i, i * 7);
    View r = Step(**rt, 9, i, i * 7);
    ASSERT_EQ(l, r) << "fill " << i;
  }
  for (int i = 0; i < 1500; ++i) {
    int op = static_cast<int>(rng() % 17);
    int a = static_cast<int>(rng() % 1000), b = static_cast<int>(rng() % 1000);
    View l = Step(**lt, op, a, b);
    View r = Step(**rt, op, a, b);
    ASSERT_EQ(l, r) << "step " << i << " op " << op << " a " << a << " b " << b;
  }
}

TEST(RemoteEngine, PasswordsTransactionsAndTableManagement) {
  dbserver::test::TestServer srv;
  RemoteSession session = srv.Connect();
  auto db = session.OpenDatabase("UpdateDB");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->CreateTable("Geheim", Dict(), "pw").ok());
  EXPECT_EQ(db->CreateTable("Geheim", Dict(), "", false).code(), kTableExists);
  EXPECT_EQ(db->OpenTable("Geheim").status().code(), kBadPassword);
  EXPECT_EQ(db->OpenTable("Fehlt").status().code(), kTableNotFound);
  EXPECT_EQ(db->CreateTable("../raus", Dict()).code(), kInvalidArgument);
  EXPECT_TRUE(db->TableExists("GEHEIM"));
  ASSERT_TRUE(db->SetTablePassword("Geheim", "pw", "").ok());
  auto t = db->OpenTable("Geheim", {"", "ByNr", false});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)->index_name(), "ByNr");
  ASSERT_TRUE(db->StartTransaction().ok());
  ASSERT_TRUE((*t)->Insert().ok());
  ASSERT_TRUE((*t)->SetText("Name", "x").ok());
  EXPECT_EQ((*t)->SetText("Nr", "abc").code(), kConversion);  // checked at once, on the client
  EXPECT_EQ((*t)->SetText("Name", std::string(21, 'y')).code(), kValueDoesNotFit);
  ASSERT_TRUE((*t)->Post().ok());
  EXPECT_EQ(*(*t)->GetInt("Cnt"), 1);
  ASSERT_TRUE(db->Rollback().ok());
  EXPECT_EQ(*(*t)->RecordCount(), 0);
  auto ro = db->OpenTable("Geheim", {"", "", true});
  EXPECT_EQ((*ro)->Insert().code(), kReadOnly);
  t->reset();
  ro->reset();
  ASSERT_TRUE(db->EmptyTable("Geheim").ok());
  ASSERT_TRUE(db->DeleteTable("Geheim").ok());
  EXPECT_TRUE(db->TableNames()->empty());
}

// The server keeps its tables through the local engine: a table created remotely with an engine name and a
// password is encrypted on the server's disk, and the remote engine reads it back only with the password.
TEST(RemoteEngine, ServesEncryptedTables) {
  dbserver::test::TestServer srv;
  RemoteSession session = srv.Connect();
  auto db = session.OpenDatabase("UpdateDB");
  ASSERT_TRUE(db.ok());
  Dictionary d = Dict();
  d.encryption_engine = kDefaultEncryptionEngine;
  ASSERT_TRUE(db->CreateTable("Steuer", d, "Tabellen-Passwort").ok());
  {
    auto t = db->OpenTable("Steuer", {"Tabellen-Passwort", "", false});
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    ASSERT_TRUE((*t)->Insert().ok());
    ASSERT_TRUE((*t)->SetText("Name", "Mustermann-Geheim").ok());
    ASSERT_TRUE((*t)->SetBlob("Note", std::string(50000, 'q') + "Anlage-KAP-Geheim").ok());
    ASSERT_TRUE((*t)->Post().ok());
  }
  EXPECT_EQ(db->OpenTable("Steuer", {"falsch", "", false}).status().code(), kBadPassword);
  EXPECT_EQ(db->OpenTable("Steuer").status().code(), kBadPassword);
  auto t = db->OpenTable("Steuer", {"Tabellen-Passwort", "", true});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*(*t)->GetText("Name"), "Mustermann-Geheim");
  EXPECT_EQ((*t)->GetBlob("Note")->size(), 50017u);
  t->reset();

  auto local = Database::OpenFolder(srv.alias_folder("UpdateDB"), "nx1");
  ASSERT_TRUE(local.ok());
  std::string file = test::ReadFile(local->TablePath("Steuer"));
  EXPECT_EQ(file.compare(0, 8, "QVTBENC1"), 0);
  EXPECT_EQ(file.find("Mustermann-Geheim"), std::string::npos);
  EXPECT_EQ(file.find("Anlage-KAP-Geheim"), std::string::npos);
}

// Queued appends, the one bulk insert of both engines: the same contract holds locally and on a server.
// Records reach the table in order, across several requests; a key clash is that record's outcome and the
// others are stored; a record posted at once goes in before the waiting ones; Commit and cursor moves
// refuse while records wait; Rollback and closing drop them.
void CheckQueuedAppends(AnyDatabase& db, bool remote) {
  SCOPED_TRACE(remote ? "remote" : "local");
  Dictionary d = Dict();
  d.fields.erase(d.fields.begin() + 2);  // no auto-increment field: the local engine queues such records too
  ASSERT_TRUE(db.CreateTable("Queued", d).ok());
  auto opened = db.OpenAnyTable("Queued");
  ASSERT_TRUE(opened.ok());
  AnyTable& t = **opened;
  auto queue = [&](const std::string& name, int nr) {
    ASSERT_TRUE(t.Insert().ok());
    ASSERT_TRUE(t.SetText("Name", name).ok());
    ASSERT_TRUE(t.SetInt("Nr", nr).ok());
    auto queued = t.PostQueued();
    ASSERT_TRUE(queued.ok() && *queued) << name;
  };
  std::vector<Status> outcomes;

  ASSERT_TRUE(db.StartTransaction().ok());
  const int n = 5000;  // more than one PostBatch request
  for (int i = 0; i < n; ++i) queue("n" + std::to_string(100000 + i), i);
  EXPECT_EQ(t.QueuedCount(), static_cast<size_t>(n));
  EXPECT_EQ(db.Commit().code(), kWrongState);
  EXPECT_EQ(t.First().code(), kWrongState);
  EXPECT_EQ(t.RecordCount().status().code(), kWrongState);
  // A record with a BLOB is posted at once, before the waiting ones.
  ASSERT_TRUE(t.Insert().ok());
  ASSERT_TRUE(t.SetText("Name", "mit BLOB").ok());
  ASSERT_TRUE(t.SetInt("Nr", -1).ok());
  ASSERT_TRUE(t.SetBlob("Note", "Notiz").ok());
  auto blob_queued = t.PostQueued();
  ASSERT_TRUE(blob_queued.ok());
  if (!*blob_queued) {
    ASSERT_TRUE(t.Post().ok());
  }
  ASSERT_TRUE(t.FlushQueue(&outcomes).ok());
  ASSERT_EQ(outcomes.size(), static_cast<size_t>(n));
  for (const Status& o : outcomes) ASSERT_TRUE(o.ok()) << o.ToString();
  EXPECT_EQ(t.QueuedCount(), 0u);
  ASSERT_TRUE(db.Commit().ok());
  ASSERT_EQ(*t.RecordCount(), n + 1);
  ASSERT_TRUE(t.SetIndex("ByNr").ok());
  int i = -1;
  for (Status s = t.First(); s.ok() && !t.eof(); s = t.Next(), ++i) ASSERT_EQ(*t.GetInt("Nr"), i);
  EXPECT_EQ(i, n);
  ASSERT_TRUE(*t.FindKey({Value::Int(-1)}));
  EXPECT_EQ(*t.GetBlob("Note"), "Notiz");

  // Key clashes in the middle: each is that record's outcome, the records around them are stored, and
  // QueuedRecord still shows what clashed.
  opened->reset();
  ASSERT_TRUE(db.CreateTable("Queued", d).ok());
  opened = db.OpenAnyTable("Queued");
  ASSERT_TRUE(opened.ok());
  AnyTable& u = **opened;
  ASSERT_TRUE(db.StartTransaction().ok());
  const std::vector<std::string> names = {"a", "b", "a", "c", "b", "d"};
  for (size_t k = 0; k < names.size(); ++k) {
    ASSERT_TRUE(u.Insert().ok());
    ASSERT_TRUE(u.SetText("Name", names[k]).ok());
    ASSERT_TRUE(u.SetInt("Nr", static_cast<int>(k)).ok());
    ASSERT_TRUE(*u.PostQueued());
  }
  ASSERT_TRUE(u.FlushQueue(&outcomes).ok());
  ASSERT_EQ(outcomes.size(), names.size());
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(outcomes[k].code(), k == 2 || k == 4 ? kKeyViolation : 0) << k;
  EXPECT_EQ(u.QueuedRecord(2)[1].as_int(), 2);
  ASSERT_TRUE(db.Commit().ok());
  EXPECT_EQ(*u.RecordCount(), 4);

  // Rollback drops what waits, and so does closing the table.
  ASSERT_TRUE(db.StartTransaction().ok());
  ASSERT_TRUE(u.Insert().ok());
  ASSERT_TRUE(u.SetText("Name", "x").ok());
  ASSERT_TRUE(*u.PostQueued());
  ASSERT_TRUE(db.Rollback().ok());
  EXPECT_EQ(u.QueuedCount(), 0u);
  ASSERT_TRUE(u.Insert().ok());
  ASSERT_TRUE(u.SetText("Name", "y").ok());
  ASSERT_TRUE(*u.PostQueued());
  opened->reset();
  EXPECT_EQ(*(*db.OpenAnyTable("Queued"))->RecordCount(), 4);
}

TEST(RemoteEngine, QueuedAppendsMeanTheSameOnBothEngines) {
  test::TempDir local_dir;
  auto local_db = Database::OpenFolder(local_dir.path(), "nx1");
  ASSERT_TRUE(local_db.ok());
  CheckQueuedAppends(*local_db, false);

  dbserver::test::TestServer srv;
  RemoteSession session = srv.Connect();
  auto remote_db = session.OpenDatabase("UpdateDB");
  ASSERT_TRUE(remote_db.ok());
  CheckQueuedAppends(*remote_db, true);
}

// The remote engine queues also records of a table with an auto-increment field (the server hands out the
// values in queue order); the local engine posts them at once.
TEST(RemoteEngine, QueuesRecordsWithAutoIncrement) {
  dbserver::test::TestServer srv;
  RemoteSession session = srv.Connect();
  auto db = session.OpenDatabase("UpdateDB");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->CreateTable("Auto", Dict()).ok());
  auto t = std::move(*db->OpenTable("Auto"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t->Insert().ok());
    ASSERT_TRUE(t->SetText("Name", "n" + std::to_string(i)).ok());
    ASSERT_TRUE(t->SetInt("Nr", i).ok());
    ASSERT_TRUE(*t->PostQueued());
  }
  std::vector<Status> outcomes;
  ASSERT_TRUE(t->FlushQueue(&outcomes).ok());
  ASSERT_TRUE(t->SetIndex("ByNr").ok());
  int i = 0;
  for (Status s = t->First(); s.ok() && !t->eof(); s = t->Next(), ++i) EXPECT_EQ(*t->GetInt("Cnt"), i + 1);
  EXPECT_EQ(i, 3);
}

}  // namespace
}  // namespace qv::ts
