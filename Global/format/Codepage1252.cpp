/*
 * Converts text between Windows-1252 bytes and UTF-8, and folds or compares names by ASCII letters
 * alone. Going to UTF-8 can't fail, because each byte value has a code point. Going back works one
 * code point at a time and gives up on the whole string at the first malformed sequence or
 * character without a byte. The undefined bytes map to C1 controls both ways, so a byte string
 * comes back unchanged from a round trip.
 */
#include "Codepage1252.h"

#include <cstdint>

namespace vfs {

namespace {

// Code points of bytes 0x80..0x9F. The five bytes the code page leaves
// undefined map to the C1 controls of the same value, as the platform does.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t ByteToCodePoint(uint8_t b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
  return b;
}

// Three bytes are enough here, since no code point in kHigh reaches 0x10000. For example 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Code points 0x80 to 0x9F must go through the table and not straight to a byte: U+0081 is found
// there, but U+0080 isn't and gives nullopt.
std::optional<uint8_t> CodePointToByte(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return uint8_t(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return uint8_t(0x80 + i);
  return std::nullopt;
}

// Decodes one UTF-8 sequence; empty on malformed input.
std::optional<char32_t> NextCodePoint(const std::string& s, size_t& i) {
  auto byte = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) { ++i; return b0; }
  int extra;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; }
  else return std::nullopt;
  // i + extra is the index of the last continuation byte, so a sequence cut off by the end of the
  // string is malformed.
  if (i + extra >= s.size()) return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = cp << 6 | (b & 0x3F);
  }
  // Overlong forms are malformed: C1 9C would otherwise smuggle a "\" into a name.
  static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[extra]) return std::nullopt;
  // i moves only after a full, valid sequence.
  i += extra + 1;
  return cp;
}

}  // namespace

std::string Cp1252ToUtf8(const std::string& cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (char c : cp1252) AppendUtf8(out, ByteToCodePoint(uint8_t(c)));
  return out;
}

std::optional<std::string> Utf8ToCp1252(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    auto cp = NextCodePoint(utf8, i);
    if (!cp) return std::nullopt;
    auto b = CodePointToByte(*cp);
    if (!b) return std::nullopt;
    out += char(*b);
  }
  return out;
}

std::string AsciiLower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool SameNameAscii(const std::string& a, const std::string& b) {
  // Folding keeps the length, so names of different lengths can't match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace vfs
