// Which view shows a stored file: chosen from its first bytes where they
// carry a known signature, then from its extension, then from whether the
// bytes read as text.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace preview {

enum class TPreviewKind { Text, Image, Sound, Hex };

struct TKindGuess {
  TPreviewKind Kind = TPreviewKind::Hex;
  QByteArray ImageFormat;  // for QImageReader, when Kind is Image
  QString SoundFormat;     // "WAV", "Ogg", "MP3", when Kind is Sound
};

// head: the file's first bytes (a few kilobytes are plenty); soundShown:
// whether this build plays sounds.
TKindGuess GuessKind(QByteArrayView head, const QString& fileName, bool soundShown);

QString KindName(TPreviewKind kind);

}  // namespace preview
