/*
 * Tests for the install log's path helpers, its text format and its writer. ToLogPath and
 * FromLogPath turn absolute paths into "@"-relative log paths against a destination folder and
 * back again. ParseLogFile and SerializeLogFile split and join the CRLF text, converting between
 * ANSI and UTF-8. InstallLog is driven by Begin, which either returns an error message and writes
 * nothing or opens a block, followed by entry calls; it keeps both the log lines and a journal of
 * absolute paths. The last test checks that the per-block hashes from LogIntegrityValue accept
 * only the exact saved text.
 */
#include "installlog/install_log.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::installlog {
namespace {

using Lines = std::vector<std::string>;

TEST(LogPath, ToAndFromLogPath) {
  // path is the absolute input, dest the destination with its trailing backslash, and log the
  // expected log form. The "C:\Program\x" case shows that "C:\Prog" counts as a prefix only when
  // followed by its backslash.
  struct Case {
    const char* path;
    const char* dest;
    const char* log;
  } cases[] = {
      {"C:\\Prog\\a.exe", "C:\\Prog\\", "@a.exe"},
      {"c:\\PROG\\Sub\\b.dll", "C:\\Prog\\", "@Sub\\b.dll"},  // prefix compared ignoring case
      {"C:\\Prog\\", "C:\\Prog\\", "@"},                      // the destination itself
      {"C:\\Program\\x", "C:\\Prog\\", "C:\\Program\\x"},     // only whole folder prefixes (trailing "\")
      {"D:\\Other\\y", "C:\\Prog\\", "D:\\Other\\y"},
      {"C:\\Prog\\z", "", "C:\\Prog\\z"},  // no destination: absolute
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLogPath(c.path, c.dest), c.log) << c.path;
  }
  // FromLogPath expands a leading "@" by putting the destination in front. "@" alone yields the
  // destination itself, and absolute or empty text passes through unchanged.
  EXPECT_EQ(FromLogPath("@Sub\\b.dll", "C:\\Prog\\"), "C:\\Prog\\Sub\\b.dll");
  EXPECT_EQ(FromLogPath("@", "C:\\Prog\\"), "C:\\Prog\\");
  EXPECT_EQ(FromLogPath("D:\\x", "C:\\Prog\\"), "D:\\x");
  EXPECT_EQ(FromLogPath("", "C:\\Prog\\"), "");
}

TEST(LogFile, ParseAcceptsAllLineEndsAndRoundTripsAnsi) {
  // CRLF, bare LF and bare CR each end a line. A final line end adds no empty entry, but an empty
  // line between two ends is kept, so "a\r\n\r\nb\r\n" gives three entries, not four.
  EXPECT_EQ(ParseLogFile("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(ParseLogFile("a\r\n\r\nb\r\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(ParseLogFile(""), Lines{});
  // "Title: Übung" in Windows-1252 reads as UTF-8 and is written back byte for byte.
  const std::string ansi =
      "Title: \xDC"
      "bung\r\nDestination: C:\\M\xF6\\\r\n";
  // Parsing turns the single non-ASCII byte of the title into a two-byte UTF-8 sequence.
  // Serializing converts it back and ends each line with CRLF, so the round trip reproduces the
  // input exactly.
  const Lines lines = ParseLogFile(ansi);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "Title: \xC3\x9C"
            "bung");
  EXPECT_EQ(SerializeLogFile(lines), ansi);
}

// Fixed product identity for the writer tests. Only the destination varies, since ToLogPath
// shortens paths against it.
BlockIdentity Product(const std::string& dest = "C:\\Quarvel\\") {
  BlockIdentity id;
  id.kind = BlockKind::kProduct;
  id.title = "Quarvel 2026";
  id.product_id = "QV2026";
  id.version = "26.1";
  id.build = "1045";
  id.source = "D:\\";
  id.destination = dest;
  return id;
}

TEST(Writer, NewFileGetsMarkerLineHeaderAndEntries) {
  InstallLog log;
  // An empty optional means the block was opened. With no previous file, Begin writes the marker
  // line, the "Installation Started" line with the given time text, and the six identity lines.
  ASSERT_FALSE(log.Begin(Product(), std::nullopt, "13.12.2026 20:00:00"));
  // false tells the writer the folder did not exist before, so "Made Dir: @" goes into the log and
  // the absolute folder into the journal.
  EXPECT_TRUE(log.NeedDestinationFolder(false));
  log.FileCopy("C:\\Quarvel\\Quarvel.exe");
  log.SharedFile("C:\\Windows\\System32\\shared.dll");
  // The flag tells whether the deletion succeeded. Only the successful deletion reaches the log,
  // while the journal records both.
  log.FileDelete("C:\\Quarvel\\old.dll", true);
  log.FileDelete("C:\\Quarvel\\locked.dll", false);
  log.ShellLink("C:\\Users\\a\\Desktop\\Quarvel.lnk");
  log.RegServer("C:\\Quarvel\\srv.exe");
  EXPECT_EQ(log.lines(), (Lines{
                             "*** THIS FILE MUST NOT BE ALTERED! ***",
                             "*** Installation Started 13.12.2026 20:00:00 ***",
                             "Title: Quarvel 2026",
                             "ProductID: QV2026",
                             "ProductVersion: 26.1",
                             "ProductBuild: 1045",
                             "Source: D:\\",
                             "Destination: C:\\Quarvel\\",
                             "Made Dir: @",
                             "File Copy: @Quarvel.exe",
                             "Shared File: C:\\Windows\\System32\\shared.dll",
                             "File Delete: @old.dll",
                             "Shell Link: C:\\Users\\a\\Desktop\\Quarvel.lnk",
                             "Reg Server: C:\\Quarvel\\srv.exe",
                         }));
  // The journal: absolute paths, only these four kinds, a failed deletion included.
  EXPECT_EQ(log.journal(), (Lines{
                               "Made Dir: C:\\Quarvel\\",
                               "File Copy: C:\\Quarvel\\Quarvel.exe",
                               "Shared File: C:\\Windows\\System32\\shared.dll",
                               "File Delete: C:\\Quarvel\\old.dll",
                               "File Delete: C:\\Quarvel\\locked.dll",
                           }));
  // The marker is 38 characters; with CRLF that makes the 40 compared, so the file starts with
  // exactly the marker and a Windows line end.
  EXPECT_EQ(SerializeLogFile(log.lines()).substr(0, 40), "*** THIS FILE MUST NOT BE ALTERED! ***\r\n");
}

TEST(Writer, SecondProductBlockInOneRunContinuesTheFirstAndKeepsEarlierBlocks) {
  InstallLog log;
  ASSERT_FALSE(log.Begin(Product(), std::nullopt, "t1"));
  // An existing folder gives a product block no folder entry and returns false, so a removal never
  // treats that folder as its own.
  EXPECT_FALSE(log.NeedDestinationFolder(true));  // existing client folder: no "Made Dir: @"
  log.FileCopy("C:\\Quarvel\\a");
  // Serialize produces the file text that the next Begin receives as its previous file.
  const std::string saved = log.Serialize();
  log.Finish();
  // CopyFilesVerein in the same run: reloads the file and appends without a header.
  ASSERT_FALSE(log.Begin(Product(), saved, "t2"));
  log.FileCopy("C:\\Quarvel\\b");
  const Lines lines = log.lines();
  // rfind(prefix, 0) == 0 is a starts-with test. Exactly one header line proves the second Begin
  // added none.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("*** Installation Started", 0) == 0; }),
            1);
  EXPECT_EQ(lines.back(), "File Copy: @b");
  EXPECT_EQ(lines[lines.size() - 2], "File Copy: @a");

  // A workstation block appends its header (with build) and "Made Dir: @" every time.
  BlockIdentity ws = Product();
  ws.kind = BlockKind::kWorkstation;
  // A workstation block on the same file writes its own header again and, unlike a product block,
  // logs "Made Dir: @" even for an existing folder.
  ASSERT_FALSE(log.Begin(ws, log.Serialize(), "t3"));
  EXPECT_TRUE(log.NeedDestinationFolder(true));
  EXPECT_EQ(log.lines().back(), "Made Dir: @");
  EXPECT_TRUE(log.journal().empty());  // the folder existed: nothing for the rollback
}

TEST(Writer, ServerBlocksHaveNoBuildLine) {
  BlockIdentity srv;
  srv.kind = BlockKind::kServerService;
  srv.title = kServiceTitle;
  srv.product_id = kServiceProductId;
  srv.version = "1.0";
  srv.source = "D:\\";
  srv.destination = "C:\\DB\\";
  InstallLog log;
  ASSERT_FALSE(log.Begin(srv, std::nullopt, "t"));
  const Lines& l = log.lines();
  // Seven lines: marker, started line, Title, ProductID, ProductVersion, Source, Destination.
  // There is no ProductBuild line, which is why index 5 is Source.
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[4], "ProductVersion: 1.0");
  EXPECT_EQ(l[5], "Source: D:\\");
}

TEST(Writer, ProductCheckRefusesAnotherProductAndWritesNothing) {
  // The previous file carries two ProductID lines. The first matches the product, but the second,
  // foreign one is enough for a refusal.
  const std::string other = "*** THIS FILE MUST NOT BE ALTERED! ***\r\nProductID: QV2026\r\nProductID: Fremd\r\n";
  InstallLog log;
  auto msg = log.Begin(Product(), other, "t");
  ASSERT_TRUE(msg);
  EXPECT_EQ(*msg,
            "Im Zielordner wurde ein anderes Produkt gefunden!\nQuarvel 2026 kann hier nicht installiert werden!");
  // The check runs before any header is written, so a refused Begin leaves the writer empty.
  EXPECT_TRUE(log.lines().empty());

  BlockIdentity srv;
  srv.kind = BlockKind::kServerProgram;
  srv.product_id = kServerProductId;
  srv.destination = "C:\\DB\\";
  // For a server program the message names the foreign identifier found. The server title in the
  // text does not come from srv.title, which is empty here.
  msg = log.Begin(srv, other, "t");
  ASSERT_TRUE(msg);
  EXPECT_EQ(*msg,
            "Im Zielordner wurde ein anderes Produkt (QV2026) gefunden!\n"
            "Morvane-Datenbank-Server kann hier nicht installiert werden!");
  // The identifier is compared with exact case.
  EXPECT_TRUE(log.Begin(Product(), std::string("ProductID: qv2026\r\n"), "t"));
  // The service writer makes no check.
  srv.kind = BlockKind::kServerService;
  EXPECT_FALSE(log.Begin(srv, other, "t"));
}

TEST(Writer, CreatedFilesRegistryAndUninstallBlocks) {
  InstallLog log;
  ASSERT_FALSE(log.Begin(Product(), std::nullopt, "t"));
  // header counts the lines Begin wrote, so the slice from there holds only the created-files
  // block.
  const size_t header = log.lines().size();
  CreatedFiles cf;
  cf.app_main_exe = "Quarvel.exe";
  cf.local_db = "NxLocal";
  cf.forms_db = "NxForms";
  cf.data_db = "NxData";
  // The empty name among the extras is dropped: Extra.txt and Sub\* end up adjacent in the block.
  cf.extra_created = {"Extra.txt", "", "Sub\\*"};
  log.AddCreatedFilesBlock(cf);
  Lines block(log.lines().begin() + header, log.lines().end());
  const Lines expected_start = {"File Create: @Quarvel.ERR", "File Create: @Quarvel.ini", "File Create: @DATABASE.INI",
                                "File Create: @files.log"};
  // The block opens with four fixed names relative to the destination. The database names from cf
  // appear as subfolders, as in NxLocal\$SQL$VIEWS.nx1.
  EXPECT_TRUE(std::equal(expected_start.begin(), expected_start.end(), block.begin()));
  EXPECT_EQ(std::count(block.begin(), block.end(), "File Create: @NET.DAT"), 0);
  EXPECT_EQ(std::count(block.begin(), block.end(), "File Create: @NxLocal\\$SQL$VIEWS.nx1"), 1);
  EXPECT_EQ(std::count(block.begin(), block.end(), "File Create: @SKINS\\*"), 1);
  EXPECT_EQ(std::count(block.begin(), block.end(), "File Create: @FFSALIAS.FF2"), 1);
  const Lines expected_end = {"File Create: @Extra.txt",
                              "File Create: @Sub\\*",
                              "Made Dir: @Themes\\",
                              "Made Dir: @Dialoge\\Eingabe\\Vorlage\\",
                              "Made Dir: @Dialoge\\Eingabe\\User\\",
                              "Made Dir: @Dialoge\\Eingabe\\",
                              "Made Dir: @Dialoge\\"};
  // Comparing from the back checks that the block ends with the two extras in their order and then
  // five folder entries. Each child folder is listed before its parent.
  EXPECT_TRUE(std::equal(expected_end.rbegin(), expected_end.rend(), block.rbegin()));
  // The total is a sum of fixed group sizes plus the two extras, so adding or dropping any fixed
  // name in the writer breaks this count.
  EXPECT_EQ(block.size(), 2u + 8 + 6 + 6 + 3 + 4 + 4 + 2 + 5);

  cf.workstation = true;
  cf.extra_created.clear();
  log.Finish();
  ASSERT_FALSE(log.Begin(Product(), std::nullopt, "t"));
  log.AddCreatedFilesBlock(cf);
  // Index 0 is the marker, so the slice also holds the header lines; the counts below do not
  // depend on them.
  block.assign(log.lines().begin() + 1, log.lines().end());
  // With workstation set, NET.DAT joins the block and FFSALIAS.FF2 leaves it.
  EXPECT_EQ(std::count(block.begin(), block.end(), "File Create: @NET.DAT"), 1);
  EXPECT_EQ(std::count(block.begin(), block.end(), "File Create: @FFSALIAS.FF2"), 0);

  log.Finish();
  ASSERT_FALSE(log.Begin(Product(), std::nullopt, "t"));
  const size_t start = log.lines().size();
  // AddRegistryBlock writes five lines: application key, root, base key, the key joined with the
  // version, and the value name. AddUninstallEntryBlock adds the root, the key under Uninstall for
  // the id, and 17 value names from UninstallString to Comments.
  log.AddRegistryBlock("\\Software\\Morvane\\Quarvel", "26.1", "InstallPath");
  log.AddUninstallEntryBlock("QV2026");
  block.assign(log.lines().begin() + start, log.lines().end());
  ASSERT_EQ(block.size(), 5u + 2 + 17);
  EXPECT_EQ(Lines(block.begin(), block.begin() + 7),
            (Lines{"RegDB AppRegKey: \\Software\\Morvane\\Quarvel", "RegDB RootKey: HKEY_LOCAL_MACHINE",
                   "RegDB Key: \\Software\\Morvane\\Quarvel", "RegDB Key: \\Software\\Morvane\\Quarvel\\26.1",
                   "RegDB Name: InstallPath", "RegDB RootKey: HKEY_LOCAL_MACHINE",
                   "RegDB Key: \\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV2026"}));
  EXPECT_EQ(block[7], "RegDB Name: UninstallString");
  EXPECT_EQ(block.back(), "RegDB Name: Comments");
}

}  // namespace
}  // namespace qv::installlog

namespace qv::installlog {
namespace {

// What the wizard saved is recognised; any change by someone else (a line appended, a block added, a
// line changed) is not, and a log without a record is told apart.
TEST(LogIntegrity, OnlyTheSavedFileIsVerified) {
  // Two blocks, each opened by an "Installation Started" line. The integrity value carries one
  // hash per block.
  const std::string saved =
      "*** THIS FILE MUST NOT BE ALTERED! ***\r\n*** Installation Started 1 ***\r\nDestination: C:\\Prog\\\r\n"
      "File Copy: @a.exe\r\n*** Installation Started 2 ***\r\nDestination: C:\\Prog\\\r\nFile Copy: @b.exe\r\n";
  const std::string value = LogIntegrityValue(saved);
  EXPECT_EQ(0u, value.rfind("sha256:", 0));
  // 7 characters of "sha256:", then 64 hex digits per block joined by one separator: 7 + 64 + 1 +
  // 64 = 136 for two blocks.
  EXPECT_EQ(7u + 64 + 1 + 64, value.size()) << "one hash per block";
  EXPECT_EQ(LogTrust::kVerified, CheckLogIntegrity(saved, value));
  // An empty recorded value means no record exists, and it is reported apart from a mismatch.
  EXPECT_EQ(LogTrust::kUnrecorded, CheckLogIntegrity(saved, ""));
  // An appended line, an appended block, a case change of one letter, and the final CRLF cut off:
  // each must read as altered, so the hash covers the full text byte for byte.
  for (const std::string& altered :
       {saved + "File Create: C:\\Windows\\system32\\x.dll\r\n",
        saved + "*** Installation Started 3 ***\r\nReg Server: C:\\Prog\\x.exe\r\n",
        std::string(saved).replace(saved.find("a.exe"), 5, "A.exe"), saved.substr(0, saved.size() - 2)})
    EXPECT_EQ(LogTrust::kAltered, CheckLogIntegrity(altered, value)) << altered;
  // The value name is the log path in lower case, so differently cased spellings of one path map
  // to the same record.
  EXPECT_EQ("c:\\programme\\q\\install.log", LogIntegrityValueName("C:\\Programme\\Q\\install.log"));
}

}  // namespace
}  // namespace qv::installlog
