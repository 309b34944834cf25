// The command-line tools run as processes on their real files (native build; the Windows build runs
// the same checks on the library level only).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "base/company_codec.h"
#include "base/encoding.h"
#include "base/scramble.h"
#include "exerec/exerec.h"
#include "tools/args.h"
#include "tools/fsutil.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own folder under the temporary directory, named after the test. SetUp empties
// it first, so files left by an aborted earlier run cannot affect the result. Run starts a tool
// from Q_TOOLS_DIR through the shell and sends standard output to out.txt and errors to err.txt in
// that folder. Read("err.txt") therefore always shows the messages of the last run.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // GTEST_SKIP in SetUp skips the test body as well, so on Windows no test of this fixture
    // starts a process.
    GTEST_SKIP() << "runs the tools as processes (native build)";
#endif
    dir_ = fs::temp_directory_path() /
           ("qv_tools_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload is used so that a cleanup failure is ignored instead of throwing out
    // of TearDown.
    fs::remove_all(dir_, ec);
  }
  std::string P(const std::string& n) const { return (dir_ / n).string(); }
  void Write(const std::string& n, const std::string& data) const { std::ofstream(P(n), std::ios::binary) << data; }
  std::string Read(const std::string& n) const { return *qv::tools::ReadWholeFile(P(n)); }
  int Run(const std::string& tool, const std::string& args) const {
    std::string cmd = std::string(Q_TOOLS_DIR) + "/" + tool + " " + args + " >" + P("out.txt") + " 2>" + P("err.txt");
    int rc = std::system(cmd.c_str());
#ifdef _WIN32
    return rc;
#else
    // WIFEXITED and WEXITSTATUS turn the wait status from system() into the tool's own exit code.
    // A tool killed by a signal gives -1, which never matches an expected 0 or 1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
  }
  fs::path dir_;
};

TEST_F(ToolsTest, ScrambledScriptUnscramblesToTheOriginal) {
  const std::string plain =
      "[Program]\r\nAppName=Quarvel Demo – Übung\r\nAppRegPathKey=\\Software\\Morvane\\Demo\r\n\r\n"
      "[Info]\r\nText=Grüße; ÄÖÜ äöü ß {ProgramFiles}\\x y=z\r\nlast line without end";
  Write("plain.ins", plain);
  ASSERT_EQ(Run("scramble", "--from-utf8 " + P("plain.ins") + " " + P("Install.ins")), 0) << Read("err.txt");
  const std::string stored = Read("Install.ins");
  const std::string ansi = qv::base::Utf8ToCp1252(plain);
  // The scrambled file must keep the length of the CP1252 text and must differ from it.
  ASSERT_EQ(stored.size(), ansi.size());
  EXPECT_NE(stored, ansi);
  // line i is scrambled on its own with the line key of i
  std::size_t pos = 0;
  for (int i = 0; pos < ansi.size(); ++i) {
    std::size_t nl = ansi.find('\n', pos);
    std::size_t len = (nl == std::string::npos ? ansi.size() : nl) - pos;
    EXPECT_EQ(stored.substr(pos, len), qv::base::ScrambleText(ansi.substr(pos, len), qv::base::ScriptLineKey(i)))
        << "line " << i;
    pos += len + 1;
  }
  ASSERT_EQ(Run("scramble", "--to-utf8 " + P("Install.ins") + " " + P("back.ins")), 0);
  EXPECT_EQ(Read("back.ins"), plain);
  // With "-" as the output, the tool writes the unscrambled CP1252 text to standard output, which
  // ends up in out.txt.
  ASSERT_EQ(Run("scramble", P("Install.ins") + " -"), 0);  // listing to standard output
  EXPECT_EQ(Read("out.txt"), ansi);

  // A missing input file gives exit code 1 and an error message that names the file.
  EXPECT_EQ(Run("scramble", P("missing.ins") + " " + P("x")), 1);
  EXPECT_NE(Read("err.txt").find("missing.ins"), std::string::npos);
  Write("bad.ins", "Text=\xE2\x82\xAC ok \xE4\xB8\xAD\r\n");  // a CJK character has no ANSI form
  // Text that cannot be converted to CP1252 makes --from-utf8 fail with exit code 1.
  EXPECT_EQ(Run("scramble", "--from-utf8 " + P("bad.ins") + " " + P("x")), 1);
}

TEST_F(ToolsTest, CompanyFileRoundTripsThroughTheLoaderCodec) {
  std::string plain = std::string(qv::base::kCompanyMarker) + "\n2\n110\nDemo Steuer\nDemo GmbH Vollname\nDemo\n";
  for (int i = 6; i <= 32; ++i) plain += "Zeile " + std::to_string(i) + (i == 6 ? " Straße 1, München" : "") + "\n";
  Write("company.txt", plain);
  ASSERT_EQ(Run("companydat", "encipher --utf8 " + P("company.txt") + " " + P("COMPANY.DAT")), 0) << Read("err.txt");
  const std::string stored = Read("COMPANY.DAT");
  // The enciphered file is a whole number of 8-byte blocks, and the string "CompanyDat" must not
  // appear in it in plain form.
  EXPECT_EQ(stored.size() % 8, 0u);
  EXPECT_EQ(stored.find("CompanyDat"), std::string::npos);
  auto back = qv::base::DecipherCompanyData(stored, qv::base::DefaultCompanyKey());
  ASSERT_TRUE(back.ok()) << back.status().ToString();
  ASSERT_TRUE(qv::base::IsPlainCompanyText(*back));
  auto lines = qv::base::SplitLines(*back);
  EXPECT_EQ(lines[3], "Demo Steuer");
  EXPECT_EQ(qv::base::Cp1252ToUtf8(lines[6]), "Zeile 6 Straße 1, München");
  EXPECT_NE(back->find("\r\n"), std::string::npos);  // the plain form has CR LF line ends

  ASSERT_EQ(Run("companydat", "decipher --utf8 " + P("COMPANY.DAT") + " " + P("plain.txt")), 0);
  // The files are compared line by line through SplitLines because the line ends differ: the input
  // uses LF, the deciphered text uses CR LF.
  EXPECT_EQ(qv::base::SplitLines(Read("plain.txt")), qv::base::SplitLines(plain));
  ASSERT_EQ(Run("companydat", "list " + P("COMPANY.DAT")), 0);
  // The list command prints each line with its index, as in " 3  Demo Steuer".
  EXPECT_NE(Read("out.txt").find(" 3  Demo Steuer"), std::string::npos);

  // another key (a setting) is used both ways; the default key then fails clearly
  Write("key.txt", "ein anderer Schlüssel\n");
  ASSERT_EQ(Run("companydat", "encipher --utf8 --key-file " + P("key.txt") + " " + P("company.txt") + " " + P("C2")),
            0);
  // A file enciphered with the key file cannot be deciphered with the default key, so the tool
  // exits with 1.
  EXPECT_EQ(Run("companydat", "decipher " + P("C2") + " " + P("x")), 1);
  EXPECT_EQ(Run("companydat", "decipher --key-file " + P("key.txt") + " " + P("C2") + " " + P("x")), 0);
  Write("short.txt", std::string(qv::base::kCompanyMarker) + "\nnur zwei Zeilen\n");
  // Input with too few lines is refused with exit code 1, and the message names the required count
  // of 32 lines.
  EXPECT_EQ(Run("companydat", "encipher " + P("short.txt") + " " + P("x")), 1);
  EXPECT_NE(Read("err.txt").find("32 lines"), std::string::npos);
}

TEST_F(ToolsTest, ExerecToolAppendsWhatTheLookupFinds) {
  // Only the leading "MZ" makes these files look like executables. Byte 2 of u.exe is 'P', 0x50,
  // which marks a file without records.
  Write("u.exe", std::string("MZP") + std::string(200, '\x11'));
  Write("r.exe", std::string("MZ remover \xB6 SO!# ") + std::string(100, '\x22'));
  ASSERT_EQ(Run("exerec", "append " + P("u.exe") + " -o " + P("u.dat") +
                              " --text RemoverName=Remover.exe --file RemoverFile=" + P("r.exe")),
            0)
      << Read("err.txt");
  auto image = qv::exerec::ReadFileBytes(P("u.dat"));
  ASSERT_TRUE(image.ok());
  // After the append, byte 2 of the output is 0x01, the mark that records are present. The lookup
  // below uses a lowercase name, which shows that record names are matched without regard to case.
  EXPECT_EQ((*image)[2], 0x01);
  auto name = qv::exerec::ReadRecord(*image, "removername");
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string(name->begin(), name->end()), "Remover.exe");
  ASSERT_EQ(Run("exerec", "extract " + P("u.dat") + " RemoverFile " + P("r2.exe")), 0);
  EXPECT_EQ(Read("r2.exe"), Read("r.exe"));
  // A name that differs from an existing record only in letter case counts as a duplicate, so the
  // append fails with 1.
  EXPECT_EQ(Run("exerec", "append " + P("u.dat") + " --text REMOVERNAME=x"), 1);  // duplicate
  // With --list and no -o, the tool exits with 0 and r.exe keeps its original size.
  EXPECT_EQ(Run("exerec", "append " + P("r.exe") + " --list --text A=b"), 0);     // listing writes nothing
  EXPECT_EQ(Read("r.exe").size(), std::string("MZ remover \xB6 SO!# ").size() + 100);
}

// The argument reader as mkmedia and mkkvp use it: a flag, an option with a value, two positional words.
// Returns "list|output|first|second", or "usage" for a word nothing accepts.
std::string ReadLikeATool(std::vector<std::string> words) {
  qv::tools::ArgReader args(std::move(words));
  bool list = false;
  std::string output, first, second;
  // Every branch that goes on consumes at least one word, and the last branch returns, so the loop
  // always ends.
  while (!args.Done()) {
    if (args.Flag({"--list", "-n"})) {
      list = true;
    } else if (args.Option({"-o", "--output"}, &output)) {
    } else if (!args.Positional(&first) && !args.Positional(&second)) {
      return "usage";
    }
  }
  return std::string(list ? "1" : "0") + "|" + output + "|" + first + "|" + second;
}

TEST(ArgReaderTest, TakesFlagsOptionsAndPositionalWordsInAnyOrder) {
  const struct {
    std::vector<std::string> words;
    const char* expected;
  } cases[] = {
      {{}, "0|||"},
      {{"a.ini", "-o", "out"}, "0|out|a.ini|"},
      {{"-n", "a.ini", "b.ini"}, "1||a.ini|b.ini"},
      {{"--output", "out", "--list", "a.ini"}, "1|out|a.ini|"},
      {{"-o", "-dash"}, "0|-dash||"},     // an option's value may start with '-'
      {{"-o", "1", "-o", "2"}, "0|2||"},  // the last one counts
      {{"a.ini", "-o"}, "usage"},         // an option without its value
      {{"a", "b", "c"}, "usage"},         // a third word
      {{""}, "usage"},                    // an empty word is no positional word
      {{"--unknown"}, "usage"},
      {{"-N"}, "usage"},  // names are compared exactly
  };
  for (const auto& c : cases) {
    std::string joined;
    // Each word is shown in brackets so that an empty word is visible in a failure message.
    for (const std::string& w : c.words) joined += "[" + w + "]";
    EXPECT_EQ(ReadLikeATool(c.words), c.expected) << joined;
  }
}

}  // namespace
