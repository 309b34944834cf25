// exerec: appends named records to a Windows executable, lists and extracts them (format: exerec.md).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exerec/exerec.h"

namespace {

using qv::exerec::Bytes;

// Exit code 2 for usage errors; Fail returns 1.
int Usage() {
  std::fputs(
      "usage:\n"
      "  exerec append EXE [-o OUT] [--list] (--text NAME=TEXT | --file NAME=PATH)...\n"
      "      appends the records in the given order and sets the records-present mark (byte 2);\n"
      "      writes OUT (default: EXE in place); --list only shows what would be written\n"
      "  exerec list EXE              records of EXE: name, offset, size, and the mark byte\n"
      "  exerec extract EXE NAME OUT  writes the data of record NAME (any letter case) to OUT\n"
      "example (the uninstaller as shipped):\n"
      "  exerec append Uninstall.exe -o Uninstall.dat --text RemoverName=Remover.exe \\\n"
      "         --file RemoverFile=Remover.exe\n",
      stderr);
  return 2;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "exerec: %s\n", text.c_str());
  return 1;
}

// Splits at the first '='. The name must not be empty, but the value may be empty or contain more
// '=': "A=b=c" gives name "A" and value "b=c".
bool SplitAssign(const std::string& arg, std::string& name, std::string& value) {
  std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

// Words from argv[3] on are options. Records keep the order of their --text and --file words, and
// `sources` runs parallel to `records` for the report.
int Append(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string exe = argv[2], out;
  bool list_only = false;
  std::vector<qv::exerec::Record> records;
  std::vector<std::string> sources;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    // -n is a short form of --list.
    if (a == "--list" || a == "-n") {
      list_only = true;
    } else if ((a == "-o" || a == "--output") && i + 1 < argc) {
      out = argv[++i];
    } else if ((a == "--text" || a == "--file") && i + 1 < argc) {
      std::string name, value;
      if (!SplitAssign(argv[++i], name, value)) return Fail("expected NAME=VALUE after " + a);
      qv::exerec::Record r{name, {}};
      if (a == "--text") {
        // Text records hold the bytes of the value with no terminating zero.
        r.data.assign(value.begin(), value.end());
        sources.push_back("text \"" + value + "\"");
      } else {
        auto data = qv::exerec::ReadFileBytes(value);
        if (!data.ok()) return Fail(data.status().message());
        r.data = std::move(*data);
        sources.push_back("file " + value);
      }
      records.push_back(std::move(r));
    } else {
      return Usage();
    }
  }
  // A run with no records is refused before the executable is read.
  if (records.empty()) return Fail("no records given (--text or --file)");
  auto image = qv::exerec::ReadFileBytes(exe);
  if (!image.ok()) return Fail(image.status().message());
  // Size before appending, shown in the report line.
  const std::size_t before = image->size();
  // The records are added to the in-memory image only; nothing is written yet.
  qv::Status st = qv::exerec::AppendRecords(*image, records);
  if (!st.ok()) return Fail(exe + ": " + st.message());
  // Without -o the executable is replaced in place.
  if (out.empty()) out = exe;
  std::printf("%s (%zu bytes) -> %s (%zu bytes), mark 0x%02X\n", exe.c_str(), before, out.c_str(), image->size(),
              (*image)[qv::exerec::kMarkOffset]);
  for (std::size_t i = 0; i < records.size(); ++i)
    std::printf("  + %-20s %10zu bytes  from %s\n", records[i].name.c_str(), records[i].data.size(),
                sources[i].c_str());
  // --list stops after the report, so no file is touched.
  if (list_only) return 0;
  // Write beside the target first, so a failure never leaves a half-written executable.
  const std::string temp = out + ".~exerec";
  st = qv::exerec::WriteFileBytes(temp, *image);
  if (!st.ok()) return Fail(st.message());
  std::error_code ec;
  // rename replaces an existing target. If it fails, the temporary file is removed and the target
  // keeps its old contents.
  std::filesystem::rename(std::filesystem::u8path(temp), std::filesystem::u8path(out), ec);
  if (ec) {
    std::filesystem::remove(std::filesystem::u8path(temp), ec);
    return Fail("cannot replace " + out + ": " + ec.message());
  }
  return 0;
}

int List(const std::string& exe) {
  auto image = qv::exerec::ReadFileBytes(exe);
  if (!image.ok()) return Fail(image.status().message());
  // The mark byte (byte 2, per the usage text) needs at least three bytes to be readable.
  if (image->size() < 3) return Fail(exe + ": file too short for an executable");
  std::printf("%s: %zu bytes, mark byte 0x%02X (%s)\n", exe.c_str(), image->size(), (*image)[qv::exerec::kMarkOffset],
              qv::exerec::HasRecordsMark(*image) ? "records present" : "no records");
  for (const auto& r : qv::exerec::ListRecords(*image))
    std::printf("  %-20s offset %10zu  size %10zu\n", r.name.c_str(), r.data_offset, r.data_size);
  return 0;
}

int Extract(const std::string& exe, const std::string& name, const std::string& out) {
  auto image = qv::exerec::ReadFileBytes(exe);
  if (!image.ok()) return Fail(image.status().message());
  // An empty result means no record of that name was found.
  auto data = qv::exerec::ReadRecord(*image, name);
  if (!data) return Fail(exe + ": no record " + name);
  qv::Status st = qv::exerec::WriteFileBytes(out, *data);
  if (!st.ok()) return Fail(st.message());
  std::printf("%s: %zu bytes -> %s\n", name.c_str(), data->size(), out.c_str());
  return 0;
}

}  // namespace

// list needs exactly one argument and extract exactly three; any other count prints usage.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "append") return Append(argc, argv);
  if (cmd == "list" && argc == 3) return List(argv[2]);
  if (cmd == "extract" && argc == 5) return Extract(argv[2], argv[3], argv[4]);
  return Usage();
}
