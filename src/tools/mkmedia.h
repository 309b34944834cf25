// The media builder: turns a medium description (README.md, "Medium description") into an installation
// source folder: Install.ins, the archive tables, the program files, the licence text and the pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace qv::tools {

struct MediumOptions {
  std::string description;     // path of the description file (medium.ini)
  std::string output;          // folder to create; must not exist unless `replace`
  bool replace = false;        // replace an existing output folder
  std::string programs;        // folder with install.exe, Uninstall.dat (or Uninstall.exe + Remover.exe), ...
  std::string previous;        // installation source folder of the previous medium ("" = none)
  std::string table_password;  // password of the archive tables
  // Script keys set on top of the template: (section, key, value).
  std::vector<std::pair<std::string, std::string>> set;  // "Section/Key", "Value"
  std::function<void(const std::string&)> warn;          // warnings (missing optional input, ...)
};

// One row as it will be written (for the listing and the tests).
struct PlannedRow {
  std::string rel_path_file;
  std::string komponente;
  std::string version;
  std::uint32_t crc = 0;
  std::uint32_t file_date = 0;
  std::int32_t file_attrib = 0;
  std::int64_t file_size = 0;
  bool shared = false;
  bool nx_crypt = false;
  bool deleted = false;  // a "zzz - deleted" row
  std::string source;    // file it comes from ("" for deleted rows)
};

struct PlannedTable {
  std::string table;                   // table name ("install", or a component's KompFile)
  std::string file;                    // file name in the medium ("Install.dat")
  std::string size_section, size_key;  // script key that receives the size
  std::int64_t size = 0;               // value of the size key
  std::vector<PlannedRow> rows;
};

struct PlannedCopy {
  std::string target;  // file name in the medium
  std::string source;  // path it comes from ("" when it is made from other files)
  std::string note;    // how it is made
};

struct MediumPlan {
  std::string script;  // the installation script as Install.ins holds it, unscrambled (ANSI lines, CR LF)
  std::vector<PlannedTable> tables;
  std::vector<PlannedCopy> copies;
  std::vector<std::string> warnings;
};

// Reads the description and every input and decides what would be built; writes nothing.
// Errors (kInvalidArgument for a bad or inconsistent description, kNotFound / kIoError for inputs) name
// the file, section or key concerned.
Result<MediumPlan> PlanMedium(const MediumOptions& options);

// Plans and builds the medium. The folder is built beside `output` and moved into place only when it is
// complete, so a failure never leaves a half-built medium.
Result<MediumPlan> BuildMedium(const MediumOptions& options);

// Human-readable listing of a plan (what --list prints).
std::string FormatPlan(const MediumPlan& plan);

// The table password of a release tool: the first line of `password_file` when given, else the
// environment variable QV_TABLE_PASSWORD when set, else the build's setting. An unreadable file or an
// empty first line is an error naming the file.
Result<std::string> ReleaseToolTablePassword(const std::string& password_file);

// The version stamp the wizard will compute for the installed file: the file version of a PE file
// with a version resource (not 0.0.0.0), otherwise the file date in the form ddmmyyyy.hhnnss.
std::string MediumVersionStamp(const std::string& path, std::uint32_t dos_date_time);

}  // namespace qv::tools
