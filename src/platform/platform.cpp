/*
 * Implements the platform-independent helpers. Windows error codes map to general status codes,
 * registry roots to names, and well-known SIDs are built from fixed bytes. Current() and
 * ScopedPlatform select the active platform. Paths split at the last separator, and Windows
 * wildcards match case-insensitively.
 */
#include "platform/platform.h"

#include "base/encoding.h"

namespace qv::platform {
namespace {
// The installed platform, or null for the default. Only ScopedPlatform changes it.
Platform* g_current = nullptr;
}

int StatusCodeOfWindowsError(uint32_t error) {
  switch (error) {
    case kErrFileNotFound:
    case kErrPathNotFound:
    case 15:  // ERROR_INVALID_DRIVE
    case kErrNoMoreFiles:
    case 1168:  // ERROR_NOT_FOUND
    case kErrNoneMapped:
      return kNotFound;
    case kErrAccessDenied:
    case 19:    // ERROR_WRITE_PROTECT
    case 1314:  // ERROR_PRIVILEGE_NOT_HELD
    case kErrLogonFailure:
      return kAccessDenied;
    case kErrSharingViolation:
    case 33:   // ERROR_LOCK_VIOLATION
    case 170:  // ERROR_BUSY
      return kBusy;
    case kErrFileExists:
    case kErrAlreadyExists:
      return kExists;
    case 39:  // ERROR_HANDLE_DISK_FULL
    case kErrDiskFull:
      return kDiskFull;
    case kErrInvalidData:
    case 1392:  // ERROR_FILE_CORRUPT
      return kCorrupt;
    case kErrInvalidHandle:
    case kErrInvalidParameter:
    case 123:  // ERROR_INVALID_NAME
    case 161:  // ERROR_BAD_PATHNAME
      return kInvalidArgument;
    case kErrNotSupported:
    case 120:  // ERROR_CALL_NOT_IMPLEMENTED
      return kUnsupported;
    case 995:   // ERROR_OPERATION_ABORTED
    case 1223:  // ERROR_CANCELLED
      return kCancelled;
    case kErrNotEnoughMemory:
    case 14:  // ERROR_OUTOFMEMORY
    case kErrInsufficientBuffer:
    case kErrMoreData:
      return kInternal;
    default:
      // Unlisted codes fall here, e.g. kErrDirNotEmpty (145) and kErrNotSameDevice (17) both give
      // kIoError.
      return kIoError;
  }
}

Status WindowsError(uint32_t error, std::string message) {
  // The raw error travels beside the general code, so callers can still tell which Windows error
  // occurred.
  return Status(StatusCodeOfWindowsError(error), std::move(message), error);
}

const char* RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegRoot::kUsers:
      return "HKEY_USERS";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::string Platform::ShortDate(const LocalTime& t) {
  // Day and month are padded to two digits and the year to four, joined by points.
  return base::ZeroPad(t.day, 2) + "." + base::ZeroPad(t.month, 2) + "." + base::ZeroPad(t.year, 4);
}

std::string ShellLinkText(const ShellLink& d) {
  // Every field, the last included, ends with a newline, and show_cmd is written in decimal.
  return "LNK\n" + d.target + "\n" + d.arguments + "\n" + d.working_dir + "\n" + d.description + "\n" +
         std::to_string(d.show_cmd) + "\n";
}

Sid MakeWellKnownSid(WellKnownSid which) {
  // Revision 1, sub-authority count, the 48-bit authority (big endian), the sub-authorities (little endian).
  switch (which) {
    case WellKnownSid::kAdministrators:
      // The explicit length is needed: the literals contain zero bytes, and a plain char pointer
      // would stop at the first one.
      return Sid("\x01\x02\0\0\0\0\0\x05\x20\0\0\0\x20\x02\0\0", 16);
    case WellKnownSid::kLocalSystem:
      return Sid("\x01\x01\0\0\0\0\0\x05\x12\0\0\0", 12);
    case WellKnownSid::kEveryone:
      break;
  }
  // Reached for kEveryone, and for any value outside the enum.
  return Sid("\x01\x01\0\0\0\0\0\x01\0\0\0\0", 12);
}

Platform& Current() { return g_current ? *g_current : DefaultPlatform(); }

// Saving the previous pointer lets guards nest; they must end in reverse order of creation to
// restore correctly.
ScopedPlatform::ScopedPlatform(Platform* p) : previous_(g_current) { g_current = p; }
ScopedPlatform::~ScopedPlatform() { g_current = previous_; }

std::string FolderOf(const std::string& path) {
  size_t p = path.find_last_of("\\/");
  // The folder keeps its trailing separator. A path without a separator gives an empty folder.
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string NameOf(const std::string& path) {
  size_t p = path.find_last_of("\\/");
  // A path ending in a separator gives an empty name.
  return p == std::string::npos ? path : path.substr(p + 1);
}

namespace {
bool Match(const std::u16string& p, size_t pi, const std::u16string& n, size_t ni) {
  while (pi < p.size()) {
    char16_t c = p[pi];
    if (c == u'*') {
      while (pi < p.size() && p[pi] == u'*') ++pi;
      // A trailing '*' matches whatever is left of the name, including nothing.
      if (pi == p.size()) return true;
      // The '*' tries every split point, from matching nothing (k == ni) up to the rest of the
      // name, e.g. "A*C" against "ABC" succeeds at k = 2.
      for (size_t k = ni; k <= n.size(); ++k) {
        if (Match(p, pi, n, k)) return true;
      }
      return false;
    }
    if (ni >= n.size()) return false;
    if (c != u'?' && c != n[ni]) return false;
    ++pi;
    ++ni;
  }
  // The pattern is used up; the match holds only if the name is used up too.
  return ni == n.size();
}
}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // Both sides are upper-cased first, which makes the match case-insensitive.
  std::string pat = base::ToUpperText(pattern);
  std::string nm = base::ToUpperText(name);
  // "*.*" and "name.*" also match names without any point, as on Windows.
  if (pat.size() >= 2 && pat.compare(pat.size() - 2, 2, ".*") == 0 && nm.find('.') == std::string::npos) {
    // E.g. "*.*" becomes "*" and matches "README", while "NAME.*" becomes "NAME" and matches only
    // "NAME".
    pat.resize(pat.size() - 2);
  }
  // Matching runs on UTF-16, so '?' stands for one UTF-16 unit rather than one UTF-8 byte.
  return Match(base::Utf8ToUtf16(pat), 0, base::Utf8ToUtf16(nm), 0);
}

}  // namespace qv::platform
