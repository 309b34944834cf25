// What an installation medium is made of: the archive tables, their row layout (FileRecord), the
// version text of a deleted file and the table password setting. The one definition shared by the media
// builder, the wizard's working steps, the installation work and every program that reads archive tables
// or fills the update database.
#pragma once

#include <cstdint>
#include <string>

#include "base/ini.h"
#include "base/status.h"
#include "tablestore/dictionary.h"

namespace qv::medium {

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

// The extension of the archive table files in the installation source ("Install.dat"), as the table
// store's Database::OpenFolder takes it (without dot, letter case ignored).
inline constexpr char kArchiveExtension[] = "dat";

// "Version" of a row that tells the wizard to delete the file.
inline constexpr char kDeletedVersion[] = "zzz - deleted";

// Field names of a FileRecord row.
namespace field {
inline constexpr char kRelPathFile[] = "RelPathFile";
inline constexpr char kKomponente[] = "Komponente";
inline constexpr char kVersion[] = "Version";
inline constexpr char kSharedFile[] = "SharedFile";
inline constexpr char kNxCrypt[] = "NxCrypt";
inline constexpr char kFileDate[] = "FileDate";
inline constexpr char kFileAttrib[] = "FileAttrib";
inline constexpr char kFileSize[] = "FileSize";
inline constexpr char kFileSizeZip[] = "FileSizeZip";
inline constexpr char kCrc[] = "CRC";
inline constexpr char kData[] = "Data";
}  // namespace field

// Field and index layout of every archive table and of "UpdFiles": RelPathFile, Komponente, Version,
// SharedFile, NxCrypt, FileDate, FileAttrib, FileSize, FileSizeZip, CRC, Data; "FF$PRIMARY" over
// (RelPathFile, Komponente) unique and "IdxKomponente" over Komponente, both ignoring case with the
// system default locale; default index "IdxKomponente"; encryption engine "nx1xDefault".
ts::Dictionary FileRecordDictionary();

// Widths (in characters) of the text fields of the update database's table "Komponents", which stores
// each component's section keys and the links of "LinksNetlauf", "LinksNetlaufEinAus" and
// "LinksToDelete": "Description" and "LinkDescrip" hold kKomponentsLongWidth, every other text field
// kKomponentsWidth.
inline constexpr int kKomponentsWidth = 50;
inline constexpr int kKomponentsLongWidth = 255;

// Checks that every script value the update database stores in "Komponents" fits its field: for each
// section named by a key of [Komponents] the section name and its keys Name, KompFile, KompName,
// Description, BaseDir, LinkRelDir, LinkTarget, LinkName, LinkDescription, ParamString, Subfolder and
// ShellFolder; for link n (1 .. "count") of the three link sections the keys LinkRelDir<n>, LinkTarget<n>,
// LinkName<n>, ParamString<n>, Subfolder<n>, ShellFolder<n> and Description<n>. The script's text is UTF-8; length
// counts characters. kInvalidArgument naming section, key, length and width of the first value that does not fit.
Status CheckKomponentsFit(const base::IniDocument& script);

// The gate every "RelPathFile" of an archive row, a service pack or the update database passes before it
// becomes a file name: Ok when it names a file below its base folder. Allowed: an optional leading
// "{Placeholder}" (the base folder it selects), one optional leading separator, then one or more names
// separated by "\" or "/". Refused (kInvalidArgument, a German message naming the path and the reason):
// an empty path or name, "." or "..", a name ending in a dot or blank (Windows would change it), a drive
// letter or stream name (":"), "\\?\" and other UNC forms, wildcards and control characters, and the
// device names CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, CONIN$, CONOUT$ (with any extension).
Status CheckRelPathFile(const std::string& rel_path_file);

// Index the wizard reads archive tables by (rows of one "Komponente" or group folder).
inline constexpr char kKomponenteIndex[] = "IdxKomponente";

// The suite's table password when no setting gives another one. The program keeps it only scrambled
// and unscrambles it here (ScrambleText with a fixed key).
std::string DefaultTablePassword();

// The table password setting of this build: the first line of the file named by the CMake cache
// variable Q_TABLE_PASSWORD_FILE when the build was configured with one, otherwise
// DefaultTablePassword(). The shipped programs take the password from here only; the release tools
// let an option or QV_TABLE_PASSWORD override it (see src/tools/README.md).
std::string TablePasswordSetting();

}  // namespace qv::medium
