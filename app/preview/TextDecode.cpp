/*
 * Finds out how a text is encoded, decodes it, and tells text from binary data. DetectEncoding
 * looks for a byte order mark, then tests the bytes against the rules of UTF-8, and settles on
 * Windows-1252 when they fail. Its answer is meant to go to DecodeText along with the same bytes,
 * mark included. Both use ValidUtf8Prefix and SplitAtEnd, so a character cut at the end is
 * accepted by the one and dropped by the other.
 */
#include "TextDecode.h"

#include <QStringDecoder>

#include <string>

#include "corvanta/Names.h"

namespace preview {

namespace {

bool StartsWith(QByteArrayView bytes, QByteArrayView prefix) { return bytes.startsWith(prefix); }

const QByteArrayView kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArrayView kUtf16LeBom("\xFF\xFE", 2);
const QByteArrayView kUtf16BeBom("\xFE\xFF", 2);

// Bytes a sequence led by b takes, 0 for a byte that can't lead one.
int SequenceLength(uint8_t b) {
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 could lead nothing but overlong forms, and 0xF5 upwards would pass U+10FFFF, so
  // these fall through to 0 just as stray continuation bytes do.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// The allowed range of the second byte, which rules out overlong forms,
// surrogates and code points past U+10FFFF.
bool SecondByteFits(uint8_t lead, uint8_t second) {
  // E0 80 80 would be an overlong U+0000 and fails here, as 80 is below A0; ED A0 80 would be the
  // surrogate U+D800 and fails on the next line.
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return second >= 0x80 && second <= 0xBF;
}

// The length of the valid UTF-8 prefix; a sequence cut off by the end ends it.
qsizetype ValidUtf8Prefix(QByteArrayView bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n) {
    const int length = SequenceLength(p[i]);
    if (length == 0) return i;
    // Checked before the second byte is read, which keeps the reads below inside the bytes.
    if (i + length > n) return i;
    if (length > 1 && !SecondByteFits(p[i], p[i + 1])) return i;
    for (int k = 2; k < length; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return i;
    i += length;
  }
  return i;
}

// True when what is left past the valid prefix is the start of a sequence
// the cut split.
bool SplitAtEnd(QByteArrayView bytes, qsizetype valid) {
  const qsizetype rest = bytes.size() - valid;
  // The longest sequence has 4 bytes, so 4 or more left over can't be a cut one. With E2 82 left
  // from a euro sign, the lead asks for 3 bytes and 2 are there, so it counts as split.
  if (rest <= 0 || rest >= 4) return false;
  const int length = SequenceLength(uint8_t(bytes[valid]));
  return length > rest;
}

}  // namespace

TTextEncoding DetectEncoding(QByteArrayView bytes, bool cut) {
  if (StartsWith(bytes, kUtf8Bom)) return TTextEncoding::Utf8;
  if (StartsWith(bytes, kUtf16LeBom)) return TTextEncoding::Utf16LE;
  if (StartsWith(bytes, kUtf16BeBom)) return TTextEncoding::Utf16BE;
  const qsizetype valid = ValidUtf8Prefix(bytes);
  // For "caf" followed by E9 the valid prefix is 3 of 4 bytes: that is UTF-8 when cut is true,
  // Windows-1252 when it is false. Plain ASCII and empty input come out as UTF-8.
  if (valid == bytes.size() || (cut && SplitAtEnd(bytes, valid))) return TTextEncoding::Utf8;
  return TTextEncoding::Windows1252;
}

QString DecodeText(QByteArrayView bytes, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Utf8: {
      if (StartsWith(bytes, kUtf8Bom)) bytes = bytes.sliced(3);
      const qsizetype valid = ValidUtf8Prefix(bytes);
      if (SplitAtEnd(bytes, valid)) bytes.truncate(valid);
      return QString::fromUtf8(bytes);
    }
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE: {
      // The first two bytes go unchecked, so these encodings are for bytes that begin with their
      // mark, as they do whenever DetectEncoding picks them.
      if (bytes.size() >= 2) bytes = bytes.sliced(2);
      // Drops a lone last byte, half of a UTF-16 unit: 7 bytes become 6.
      bytes.truncate(bytes.size() & ~qsizetype(1));
      QStringDecoder decode(encoding == TTextEncoding::Utf16LE ? QStringConverter::Utf16LE
                                                               : QStringConverter::Utf16BE);
      return decode(bytes);
    }
    case TTextEncoding::Windows1252:
      return QString::fromStdString(corvanta::Cp1252ToUtf8(std::string(bytes.data(), size_t(bytes.size()))));
  }
  return {};
}

QString EncodingName(TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Utf8: return QStringLiteral("UTF-8");
    case TTextEncoding::Utf16LE: return QStringLiteral("UTF-16 LE");
    case TTextEncoding::Utf16BE: return QStringLiteral("UTF-16 BE");
    case TTextEncoding::Windows1252: return QStringLiteral("Windows-1252");
  }
  return {};
}

bool LooksLikeText(QByteArrayView bytes) {
  // Has to come before the loop, since Latin letters in UTF-16 carry a zero byte each and would be
  // taken for binary.
  if (StartsWith(bytes, kUtf16LeBom) || StartsWith(bytes, kUtf16BeBom)) return true;
  qsizetype controls = 0;
  for (char c : bytes) {
    const auto b = uint8_t(c);
    if (b == 0) return false;
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1A) ++controls;
  }
  // Allows one control character per hundred bytes: 2 in 200 pass, 3 don't, and below 100 bytes a
  // single one fails. Empty input counts as text.
  return controls * 100 <= bytes.size();
}

}  // namespace preview
