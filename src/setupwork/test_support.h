// Test fixtures of the installation work: a scratch root on the host of the build, ZIP building and an
// in-memory archive source.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setupwork/setupwork.h"

namespace qv::platform {
class RootedPlatform;
}

namespace qv::setupwork::testing {

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Host& host() { return *host_; }
  // Root folder of the test with trailing backslash (a Windows path).
  const std::string& root() const { return root_; }
  void Write(const std::string& path, const std::string& bytes);
  std::string Read(const std::string& path);
  // Holds the file open without sharing (deletion and moves fail) until Unlock.
  void Lock(const std::string& path);
  void Unlock(const std::string& path);
  std::vector<std::string> Started();  // programs started, "exe|params|dir" (native host only)
  // The platform below the native host (nullptr in the Windows build).
  platform::RootedPlatform* rooted() { return rooted_.get(); }

 private:
  std::unique_ptr<platform::RootedPlatform> rooted_;
  std::unique_ptr<Host> owned_;
  Host* host_ = nullptr;
  std::string root_;
  std::string native_root_;
  std::map<std::string, void*> locks_;
};

// A ZIP archive in memory holding the given entries (name, content).
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

// Archive tables in memory.
struct FakeRow {
  FileRow row;
  std::string data;  // the "Data" BLOB
};
class FakeArchives : public ArchiveSource {
 public:
  explicit FakeArchives(Host& host) : host_(host) {}
  std::map<std::string, std::vector<FakeRow>> tables;
  std::vector<std::string> opened;
  Result<std::unique_ptr<ArchiveCursor>> Open(const std::string& table, const std::string& group) override;

 private:
  Host& host_;
};

// A row for `name` whose BLOB holds the file `name` with `content`.
FakeRow Row(const std::string& rel, const std::string& content, const std::string& version = "001.000.000.000");
uint32_t Crc(const std::string& bytes);

}  // namespace qv::setupwork::testing
