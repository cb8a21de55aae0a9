// Telling how a stored text is encoded and turning its bytes into text:
// UTF-8, UTF-16 behind its byte order mark, or else Windows-1252, the
// single-byte encoding the games' own texts use.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace preview {

enum class TTextEncoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

// cut: the bytes are the start of a longer file, so a character split at
// their end doesn't count against UTF-8.
TTextEncoding DetectEncoding(QByteArrayView bytes, bool cut = false);
// The text, without its byte order mark; a character split at the end of
// bytes is left out.
QString DecodeText(QByteArrayView bytes, TTextEncoding encoding);
QString EncodingName(TTextEncoding encoding);

// True when bytes read as text rather than binary data: no NUL, and hardly
// any control characters but line ends, tabs and form feeds.
bool LooksLikeText(QByteArrayView bytes);

}  // namespace preview
