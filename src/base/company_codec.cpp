/*
 * Enciphers and deciphers the company data with Blowfish in ECB mode through libgcrypt.
 * EncipherCompanyData adds the 1..8 padding bytes and DecipherCompanyData checks and strips them;
 * both hand the work to Run, which starts the library and applies the key. SplitLines and
 * IsPlainCompanyText tell a plain file from enciphered bytes by its line count and its first line.
 * DefaultCompanyKey unscrambles the built-in key on each call.
 */
#include "base/company_codec.h"

#include <gcrypt.h>

#include "base/crypto_init.h"
#include "base/scramble.h"

namespace qv::base {
namespace {

// The default key, scrambled with ScrambleText and kKeyScrambleKey. Plain text only at run time.
constexpr char kScrambledDefaultKey[] = "9oiG%w#,$/3!1)iN5-.(08fotpic:81CA8D&ilnveDB\?UIS5lc53-31F";
constexpr int kKeyScrambleKey = 5613;

// Uses one cipher handle for one call and closes it on every path. The output has the input's
// length because ECB maps each 8-byte block to one 8-byte block. libgcrypt rejects ECB input that
// is not a whole number of blocks, so both callers pass lengths that are multiples of 8.
Result<std::string> Run(std::string_view in, std::string_view key, bool encrypt) {
  if (key.empty()) return Result<std::string>::Error(kInvalidArgument, "empty key");
  // Blowfish takes at most 56 key bytes, so only the first 56 bytes of a longer key are used.
  if (key.size() > 56) key = key.substr(0, 56);
  // The library must be initialised before gcry_cipher_open.
  EnsureCryptoReady();
  gcry_cipher_hd_t hd;
  if (gcry_cipher_open(&hd, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0) != 0) {
    return Result<std::string>::Error(kInternal, "Blowfish not available");
  }
  // Filled in place by the cipher call; its length always equals the input's.
  std::string out(in.size(), '\0');
  // A setkey failure skips the cipher call, and err then falls through to the close and the error
  // return.
  gcry_error_t err = gcry_cipher_setkey(hd, key.data(), key.size());
  if (err == 0) {
    err = encrypt ? gcry_cipher_encrypt(hd, out.data(), out.size(), in.data(), in.size())
                  : gcry_cipher_decrypt(hd, out.data(), out.size(), in.data(), in.size());
  }
  gcry_cipher_close(hd);
  if (err != 0) return Result<std::string>::Error(kInternal, gcry_strerror(err));
  return out;
}

}  // namespace

// Builds the plain key again at each call, so the unscrambled text exists only at run time.
std::string DefaultCompanyKey() { return ScrambleText(kScrambledDefaultKey, kKeyScrambleKey); }

Result<std::string> EncipherCompanyData(std::string_view plain, std::string_view key) {
  std::string padded(plain);
  // Always adds 1..8 bytes. For example, 13 bytes get pad 3, making 16 bytes that end in three
  // 0x03 bytes, and 16 bytes get a whole block of eight 0x08 bytes, making 24.
  size_t pad = 8 - padded.size() % 8;
  padded.append(pad, static_cast<char>(pad));
  return Run(padded, key, true);
}

Result<std::string> DecipherCompanyData(std::string_view stored, std::string_view key) {
  // An empty input is rejected as well, since a valid file holds at least one padding block.
  if (stored.empty() || stored.size() % 8 != 0) {
    return Result<std::string>::Error(kCorrupt, "company data: length is not a multiple of 8");
  }
  Result<std::string> r = Run(stored, key, false);
  if (!r.ok()) return r;
  std::string& s = *r;
  // The last deciphered byte gives the pad length. A wrong key usually leaves a value outside 1..8
  // here, or pad bytes that do not match.
  unsigned pad = static_cast<unsigned char>(s.back());
  if (pad < 1 || pad > 8) return Result<std::string>::Error(kCorrupt, "company data: bad padding");
  // Every one of the last pad bytes must hold the pad value, for example the last three bytes each
  // 0x03 when pad is 3.
  for (size_t i = s.size() - pad; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) != pad) {
      return Result<std::string>::Error(kCorrupt, "company data: bad padding");
    }
  }
  // Cuts the padding off the string held in r itself, so the returned result carries the plain
  // text.
  s.resize(s.size() - pad);
  return r;
}

// For example, "a\r\nb\n\nc" gives a, b, an empty line and c, and "a\n" gives only a.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      // Takes CR LF as one line end, so it does not add an extra empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
    }
  }
  // A final line without an ending is kept, but a text that ends with a line break adds no empty
  // last line.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

bool IsPlainCompanyText(std::string_view text) {
  std::vector<std::string> lines = SplitLines(text);
  // At least 33 lines are needed, and the first must equal the marker exactly, with no trimming
  // and no case folding.
  return lines.size() > 32 && lines[0] == kCompanyMarker;
}

}  // namespace qv::base
