/*
 * Holds two fixed name-to-number tables, one of languages and one of sort orders, looked up by
 * exact display name. LocaleCode joins a language number and a sort number into one value with the
 * sort in the upper 16 bits. LocaleCodeText prints such a value as eight hex digits. Both tables
 * are built on first use and live for the rest of the process.
 */
#include "converter/locale_list.h"

#include <cstdio>

namespace qv::converter {

const std::vector<TNxiLocaleItem>& LanguageItems() {
  // Initialized once on first call, thread-safely since C++11, and returned by reference, so
  // callers can keep the reference. "Bokmål" is matched byte for byte, so a caller's name must use
  // the same encoding as this source.
  static const std::vector<TNxiLocaleItem> items = {
      {"Arabic Saudi Arabia", 0x0401},
      {"Arabic Iraq", 0x0801},
      {"Arabic Egypt", 0x0C01},
      {"Arabic Libya", 0x1001},
      {"Arabic Algeria", 0x1401},
      {"Arabic Morocco", 0x1801},
      {"Arabic Tunisia", 0x1C01},
      {"Arabic Oman", 0x2001},
      {"Arabic Yemen", 0x2401},
      {"Arabic Syria", 0x2801},
      {"Arabic Jordan", 0x2C01},
      {"Arabic Lebanon", 0x3001},
      {"Arabic Kuwait", 0x3401},
      {"Arabic U.A.E.", 0x3801},
      {"Arabic Bahrain", 0x3C01},
      {"Arabic Qatar", 0x4001},
      {"Bulgarian Bulgaria", 0x0402},
      {"Catalan Spain", 0x0403},
      {"Chinese Taiwan", 0x0404},
      {"Chinese PRC", 0x0804},
      {"Chinese Hong Kong", 0x0C04},
      {"Chinese Singapore", 0x1004},
      {"Chinese Macau", 0x1404},
      {"Czech Czech Republic", 0x0405},
      {"Danish Denmark", 0x0406},
      {"German Germany", 0x0407},
      {"German Switzerland", 0x0807},
      {"German Austria", 0x0C07},
      {"German Luxembourg", 0x1007},
      {"German Liechtenstein", 0x1407},
      {"Greek Greece", 0x0408},
      {"English United States", 0x0409},
      {"English United Kingdom", 0x0809},
      {"English Australia", 0x0C09},
      {"English Canada", 0x1009},
      {"English New Zealand", 0x1409},
      {"English Ireland", 0x1809},
      {"English South Africa", 0x1C09},
      {"English Jamaica", 0x2009},
      {"English Caribbean", 0x2409},
      {"English Belize", 0x2809},
      {"English Trinidad", 0x2C09},
      {"English Zimbabwe", 0x3009},
      {"English Philippines", 0x3409},
      {"Spanish Spain", 0x040A},
      {"Spanish Mexico", 0x080A},
      {"Spanish Spain (International Sort)", 0x0C0A},
      {"Spanish Guatemala", 0x100A},
      {"Spanish Costa Rica", 0x140A},
      {"Spanish Panama", 0x180A},
      {"Spanish Dominican Republic", 0x1C0A},
      {"Spanish Venezuela", 0x200A},
      {"Spanish Colombia", 0x240A},
      {"Spanish Peru", 0x280A},
      {"Spanish Argentina", 0x2C0A},
      {"Spanish Ecuador", 0x300A},
      {"Spanish Chile", 0x340A},
      {"Spanish Uruguay", 0x380A},
      {"Spanish Paraguay", 0x3C0A},
      {"Spanish Bolivia", 0x400A},
      {"Spanish El Salvador", 0x440A},
      {"Spanish Honduras", 0x480A},
      {"Spanish Nicaragua", 0x4C0A},
      {"Spanish Puerto Rico", 0x500A},
      {"Finnish Finland", 0x040B},
      {"French France", 0x040C},
      {"French Belgium", 0x080C},
      {"French Canada", 0x0C0C},
      {"French Switzerland", 0x100C},
      {"French Luxembourg", 0x140C},
      {"French Monaco", 0x180C},
      {"Hebrew Israel", 0x040D},
      {"Hungarian Hungary", 0x040E},
      {"Icelandic Iceland", 0x040F},
      {"Italian Italy", 0x0410},
      {"Italian Switzerland", 0x0810},
      {"Japanese Japan", 0x0411},
      {"Korean Korea", 0x0412},
      {"Dutch Netherlands", 0x0413},
      {"Dutch Belgium", 0x0813},
      {"Norwegian Norway (Bokmål)", 0x0414},
      {"Norwegian Norway (Nynorsk)", 0x0814},
      {"Polish Poland", 0x0415},
      {"Portuguese Brazil", 0x0416},
      {"Portuguese Portugal", 0x0816},
      {"Romanian Romania", 0x0418},
      {"Russian Russia", 0x0419},
      {"Croatian Croatia", 0x041A},
      {"Serbian Serbia (Latin)", 0x081A},
      {"Serbian Serbia (Cyrillic)", 0x0C1A},
      {"Slovak Slovakia", 0x041B},
      {"Albanian Albania", 0x041C},
      {"Swedish Sweden", 0x041D},
      {"Swedish Finland", 0x081D},
      {"Thai Thailand", 0x041E},
      {"Turkish Turkey", 0x041F},
      {"Urdu Pakistan", 0x0420},
      {"Indonesian Indonesia", 0x0421},
      {"Ukrainian Ukraine", 0x0422},
      {"Belarusian Belarus", 0x0423},
      {"Slovene Slovenia", 0x0424},
      {"Estonian Estonia", 0x0425},
      {"Latvian Latvia", 0x0426},
      {"Lithuanian Lithuania", 0x0427},
      {"Classic Lithuanian Lithuania", 0x0827},
      {"Farsi Iran", 0x0429},
      {"Vietnamese Viet Nam", 0x042A},
      {"Armenian Armenia", 0x042B},
      {"Azeri Azerbaijan (Latin)", 0x042C},
      {"Azeri Azerbaijan (Cyrillic)", 0x082C},
      {"Basque Spain", 0x042D},
      {"Macedonian", 0x042F},
      {"Afrikaans South Africa", 0x0436},
      {"Georgian Georgia", 0x0437},
      {"Faeroese Faeroe Islands", 0x0438},
      {"Hindi India", 0x0439},
      {"Malay Malaysia", 0x043E},
      {"Malay Brunei Darussalam", 0x083E},
      {"Kazak Kazakstan", 0x043F},
      {"Swahili Kenya", 0x0441},
      {"Uzbek Uzbekistan (Latin)", 0x0443},
      {"Uzbek Uzbekistan (Cyrillic)", 0x0843},
      {"Tatar Tatarstan", 0x0444},
      {"Bengali India", 0x0445},
      {"Punjabi India", 0x0446},
      {"Gujarati India", 0x0447},
      {"Oriya India", 0x0448},
      {"Tamil India", 0x0449},
      {"Telugu India", 0x044A},
      {"Kannada India", 0x044B},
      {"Malayalam India", 0x044C},
      {"Assamese India", 0x044D},
      {"Marathi India", 0x044E},
      {"Sanskrit India", 0x044F},
      {"Konkani India", 0x0457},
      {"Language-Neutral", 0x0000},
      {"Process Default Language", 0x0400},
  };
  return items;
}

const std::vector<TNxiLocaleItem>& SortingItems() {
  // Several sort names share a number (0 five times, 1 four times), so a number cannot lead back
  // to a name.
  static const std::vector<TNxiLocaleItem> items = {
      {"Sorting Default", 0},
      {"Japanese XJIS order", 0},
      {"Japanese Unicode order", 1},
      {"Chinese BIG5 order", 0},
      {"PRC Chinese Phonetic order", 0},
      {"Chinese Unicode order", 1},
      {"PRC Chinese Stroke Count order", 2},
      {"Korean KSC order", 0},
      {"Korean Unicode order", 1},
      {"German Phone Book order", 1},
  };
  return items;
}

namespace {
// Linear scan comparing names exactly, case included. The first match's number is returned, and
// none when no entry matches, an empty name included.
int Find(const std::vector<TNxiLocaleItem>& items, const std::string& name, int none) {
  for (const auto& i : items)
    if (name == i.Name) return i.Number;
  return none;
}
}  // namespace

// Both lookups hand back the caller's none for an unknown name.
int LanguageNumber(const std::string& name, int none) { return Find(LanguageItems(), name, none); }
int SortingNumber(const std::string& name, int none) { return Find(SortingItems(), name, none); }

int LocaleCode(const std::string& language, const std::string& sorting) {
  // Works in unsigned so the shift cannot overflow a signed int. German Germany (0x0407) with
  // German Phone Book order (1) gives 0x0407 + 0x10000 = 0x00010407.
  unsigned code =
      static_cast<unsigned>(LanguageNumber(language)) + (static_cast<unsigned>(SortingNumber(sorting)) << 16);
  // A code with bit 31 set comes back negative from this cast; LocaleCodeText undoes that through
  // its unsigned cast.
  return static_cast<int>(code);
}

std::string LocaleCodeText(int code) {
  char buf[16];
  // "%8.8x" pads to eight lowercase hex digits, so 0x00010407 prints as "00010407". The unsigned
  // cast makes a negative code print as its 32-bit pattern, which fits the 16-byte buffer.
  std::snprintf(buf, sizeof buf, "%8.8x", static_cast<unsigned>(code));
  return buf;
}

}  // namespace qv::converter
