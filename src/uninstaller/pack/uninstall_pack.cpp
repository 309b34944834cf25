// Build helper (runs on the build machine): marks the plain uninstaller as carrying no records, appends
// the remover to it as the records "RemoverName" and "RemoverFile", and checks the result.
//
//   uninstall_pack mark  UNINSTALL.EXE                 byte 2 := 0x50 (no records)
//   uninstall_pack pack  UNINSTALL.EXE REMOVER.EXE OUT  OUT := the uninstaller with both records
//   uninstall_pack check UNINSTALL.EXE REMOVER.EXE OUT  verifies marks, records and the marker rule
#include <algorithm>
#include <cstdio>
#include <string>

#include "exerec/exerec.h"

namespace {

using qv::exerec::Bytes;

// Prints the message with the tool's prefix to stderr and returns 1, so every error path can end
// main with "return Fail(...)".
int Fail(const std::string& message) {
  std::fprintf(stderr, "uninstall_pack: %s\n", message.c_str());
  return 1;
}

bool Contains(const Bytes& image, const std::string& needle) {
  return std::search(image.begin(), image.end(), needle.begin(), needle.end()) != image.end();
}

// Strips everything up to the last '/' or '\\', so "out\\UNINSTALL.EXE" becomes "UNINSTALL.EXE"; a
// path without separators comes back whole.
std::string BaseName(const std::string& path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments the mode is empty and falls through to the usage message at the end.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mark" && argc == 3) {
    auto exe = qv::exerec::ReadFileBytes(argv[2]);
    if (!exe.ok()) return Fail(exe.status().ToString());
    // Requires at least three bytes and the "MZ" signature before the mark byte is overwritten in
    // place, in the same file.
    if (exe->size() < 3 || (*exe)[0] != 'M' || (*exe)[1] != 'Z')
      return Fail("not an executable: " + std::string(argv[2]));
    (*exe)[qv::exerec::kMarkOffset] = qv::exerec::kNoRecordsMark;
    const qv::Status s = qv::exerec::WriteFileBytes(argv[2], *exe);
    return s.ok() ? 0 : Fail(s.ToString());
  }
  if ((mode == "pack" || mode == "check") && argc == 5) {
    auto exe = qv::exerec::ReadFileBytes(argv[2]);
    auto remover = qv::exerec::ReadFileBytes(argv[3]);
    if (!exe.ok()) return Fail(exe.status().ToString());
    if (!remover.ok()) return Fail(remover.status().ToString());
    const std::string remover_name = "Remover.exe";
    if (mode == "pack") {
      // Works on a copy so the input uninstaller keeps its marked bytes; only OUT receives the
      // records.
      Bytes image = *exe;
      const qv::Status s = qv::exerec::AppendRecords(
          image, {{"RemoverName", Bytes(remover_name.begin(), remover_name.end())}, {"RemoverFile", *remover}});
      if (!s.ok()) return Fail(s.ToString());
      const qv::Status w = qv::exerec::WriteFileBytes(argv[4], image);
      return w.ok() ? 0 : Fail(w.ToString());
    }
    // check
    auto packed = qv::exerec::ReadFileBytes(argv[4]);
    if (!packed.ok()) return Fail(packed.status().ToString());
    int failures = 0;
    // Collects results instead of stopping, so one run reports every failed check and the exit
    // code is 1 if any failed.
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) {
        std::fprintf(stderr, "FAIL %s\n", what.c_str());
        ++failures;
      } else {
        std::printf("ok   %s\n", what.c_str());
      }
    };
    expect(exe->size() > 2 && (*exe)[2] == qv::exerec::kNoRecordsMark, BaseName(argv[2]) + ": byte 2 is 0x50");
    expect(!qv::exerec::HasRecordsMark(*exe), BaseName(argv[2]) + ": no records mark");
    // Scans the whole plain image, program code included, not only data after it.
    for (const char* m : {"SO!#", "EO!#"}) {
      expect(!Contains(*exe, m), BaseName(argv[2]) + ": own bytes hold no marker text " + m);
    }
    expect(packed->size() > 2 && (*packed)[2] == qv::exerec::kRecordsMark, BaseName(argv[4]) + ": byte 2 is 0x01");
    // Each record is expected to add 4 + 11 + 1 + payload + 4 + 11 bytes, where 11 is the length
    // of "RemoverName" and of "RemoverFile"; for the 11-byte name "Remover.exe" that is 42 bytes,
    // and the file record adds 31 plus the remover's size.
    expect(packed->size() ==
               exe->size() + 4 + 11 + 1 + remover_name.size() + 4 + 11 + 4 + 11 + 1 + remover->size() + 4 + 11,
           BaseName(argv[4]) + ": two records appended back to back, nothing else");
    // Compares everything after byte 2, so the two images may differ at the start only in the
    // mark.
    expect(std::equal(exe->begin() + 3, exe->end(), packed->begin() + 3),
           BaseName(argv[4]) + ": program bytes unchanged");
    // The name is looked up in lower case, so this check passes only if ReadRecord matches record
    // names without regard to case.
    auto name = qv::exerec::ReadRecord(*packed, "removername");
    expect(name && std::string(name->begin(), name->end()) == remover_name, "record RemoverName = Remover.exe");
    auto file = qv::exerec::ReadRecord(*packed, "RemoverFile");
    expect(file && *file == *remover, "record RemoverFile = the remover, byte for byte");
    return failures == 0 ? 0 : 1;
  }
  // Reached for an unknown mode or a wrong argument count, for example "pack" with only three
  // arguments.
  return Fail("usage: mark EXE | pack EXE REMOVER OUT | check EXE REMOVER OUT");
}
