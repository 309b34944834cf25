// Result codes of the table store. Every failing operation returns a qv::Status whose code() is one of
// these (or one of the general qv::StatusCode values for plain I/O trouble) and whose message() is a
// complete German sentence naming the table, field or index concerned.
#pragma once

#include "base/status.h"

namespace qv::ts {

enum Code : int {
  // Codes other programs of the suite test for by number.
  kKeyViolation = 9729,        // a unique index already holds the key of the posted record
  kServerNotFound = 10036,     // remote client: server not reachable ("not found")
  kConnectionRefused = 11278,  // remote client: connection refused
  kServerOutdated = 12039,     // remote client: server too old
  kPluginOff = 15522,          // remote client: server-information plug-in switched off

  // Codes of the local engine.
  kTableNotFound = 13001,      // no table file of that name in the database folder
  kBadPassword = 13002,        // table has a password and none or a wrong one was given
  kNotATable = 13003,          // file is not a table file of ours (foreign SQLite file, other format)
  kNewerFormat = 13004,        // table file written by a newer format or collation version
  kCorrupt = 13005,            // table file damaged (truncated, bad pages, inconsistent dictionary)
  kFieldNotFound = 13006,      // no field of that name
  kIndexNotFound = 13007,      // no index of that name
  kValueDoesNotFit = 13008,    // value out of range / too long / not representable in the field's type
  kConversion = 13009,         // value cannot be converted to the field's type at all (e.g. "abc" to int)
  kRequiredMissing = 13010,    // a required field is null at post
  kWrongState = 13011,         // operation not allowed in the cursor's state (e.g. Post while browsing)
  kNoRecord = 13012,           // no current record (empty table, range or end of table)
  kInvalidDictionary = 13013,  // dictionary fails validation (duplicate names, bad sizes, ...)
  kTableInUse = 13014,         // table is open or locked by someone else
  kReadOnly = 13015,           // write to a table opened read-only
  kIoError = 13016,            // read or write error of the file system
  kDiskFull = 13017,           // disk (or quota) full
  kCancelled = 13018,          // a progress callback asked to stop (restructure)
  kInvalidArgument = 13019,    // caller error (empty name, bad key, ...)
  kTableExists = 13020,        // target of a create or rename exists and replacing was not allowed
  kInternal = 13099,           // unexpected engine error (message carries SQLite's text)
};

}  // namespace qv::ts
