// File-system helpers of the converter (UTF-8 paths on every platform).
#pragma once

#include <filesystem>
#include <string>

namespace qv::converter {

std::filesystem::path FsPath(const std::string& utf8);
std::string PathText(const std::filesystem::path& p);
bool DirectoryExists(const std::string& utf8);
// The file "<name>.<extension>" in folder, letters of name and extension matched ignoring case;
// "" when there is none.
std::string FindFileIgnoringCase(const std::string& folder, const std::string& fileName);
// Folder with a trailing path separator.
std::string WithSeparator(const std::string& folder);

}  // namespace qv::converter
