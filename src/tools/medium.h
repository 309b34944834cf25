// What an installation medium is made of: the archive tables, their row layout (FileRecord) and the
// table password. Shared by the media builder, its tests and benchmark, and every program that reads
// archive tables or fills the update database.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "tablestore/dictionary.h"

namespace qv::tools {

// The nine archives with fixed names. `file` is the table file's name in the installation source.
struct FixedArchive {
  const char* table;       // table name the wizard opens ("install")
  const char* file;        // file name as shipped ("Install.dat")
  const char* section;     // script section of its size key
  const char* size_key;    // size key ("FilesSizeMain")
  const char* komponente;  // "Komponente" of its rows ("Std"); "" = the group folder (instvv)
};
inline constexpr FixedArchive kFixedArchives[] = {
    {"install", "Install.dat", "Program", "FilesSizeMain", "Std"},
    {"instw98", "Instw98.dat", "Program", "FilesSizeW98", "WinW98"},
    {"instwin", "Instwin.dat", "Program", "FilesSizeWin", "WinSys"},
    {"instcom", "Instcom.dat", "Program", "FilesSizeCom", "Common"},
    {"instnet", "Instnet.dat", "Program", "FilesSizeNet", "Net"},
    {"instcli", "InstCli.dat", "Program", "FilesSizeCli", "Client"},
    {"instio", "Instio.dat", "Program", "FilesSizeIO", "EinAus"},
    {"instsrv", "Instsrv.dat", "Program", "FilesSizeSrv", "DBSrv"},
    {"instvv", "Instvv.dat", "Verein", "FilesSize01", ""},
};

// The fixed archive of that table name (letter case ignored), or nullptr.
const FixedArchive* FindFixedArchive(const std::string& table);

// "Version" of a row that tells the wizard to delete the file.
inline constexpr char kDeletedVersion[] = "zzz - deleted";

// Field and index layout of every archive table and of "UpdFiles": RelPathFile, Komponente, Version,
// SharedFile, NxCrypt, FileDate, FileAttrib, FileSize, FileSizeZip, CRC, Data; "FF$PRIMARY" over
// (RelPathFile, Komponente) unique and "IdxKomponente" over Komponente, both ignoring case with the
// system default locale; default index "IdxKomponente"; encryption engine "nx1xDefault".
ts::Dictionary FileRecordDictionary();

// The suite's table password when no setting gives another one. The program keeps it only scrambled
// and unscrambles it here (ScrambleText with a fixed key).
std::string DefaultTablePassword();

// The table password in effect: the environment variable QV_TABLE_PASSWORD when set and not empty,
// otherwise DefaultTablePassword(). Tools also accept it from a file (--table-password-file).
std::string TablePasswordSetting();

}  // namespace qv::tools
