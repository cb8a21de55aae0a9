/*
 * Decides how a stored file is shown, taking the strongest evidence first and falling back to hex.
 * An image format counts when Qt's installed readers list it, and a sound when the caller says
 * sounds are shown. The two differ when that fails: an unreadable image goes on to the later
 * tests, while a sound that can't be shown ends as hex at once.
 */
#include "PreviewKind.h"

#include <QFileInfo>
#include <QImageReader>
#include <QList>

#include "TextDecode.h"

namespace preview {

namespace {

struct TSignature {
  const char* Bytes;
  // Given rather than measured, since the TIFF signatures contain a zero byte that would end a C
  // string early.
  int Length;
  int At;  // where in the file the bytes stand
  const char* Format;
};

// Only signatures long or rare enough not to turn up at the start of other
// data; formats without one (TGA) go by their extension.
const TSignature kImageSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, 0, "png"}, {"\xFF\xD8\xFF", 3, 0, "jpeg"},
    {"GIF87a", 6, 0, "gif"},            {"GIF89a", 6, 0, "gif"},
    {"II*\0", 4, 0, "tiff"},            {"MM\0*", 4, 0, "tiff"},
    {"WEBP", 4, 8, "webp"},             {"\x8aMNG\r\n\x1a\n", 8, 0, "mng"},
    {"icns", 4, 0, "icns"},             {"BM", 2, 0, "bmp"},
};

const char* const kSoundExtensions[] = {"wav", "ogg", "oga", "mp3"};
const char* const kTextExtensions[] = {"txt", "ini", "cfg", "conf", "log", "csv", "xml", "json",
                                       "lua", "js", "htm", "html", "css", "md", "nfo", "bat",
                                       "sh", "py", "shader", "glsl", "fx", "mtl", "def", "lst"};

bool HasAt(QByteArrayView head, int at, QByteArrayView bytes) {
  // The size test has to come first, as sliced needs a range inside the view. A short or empty
  // head is simply no match.
  return head.size() >= at + bytes.size() && head.sliced(at, bytes.size()) == bytes;
}

bool ImageFormatRead(const QByteArray& format) {
  // Asked for once and kept; the initialization of a local static is safe when several threads
  // arrive together.
  static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  return formats.contains(format);
}

QByteArray ImageBySignature(QByteArrayView head) {
  for (const TSignature& s : kImageSignatures) {
    if (!HasAt(head, s.At, QByteArrayView(s.Bytes, s.Length))) continue;
    // RIFF is a container shared with WAV, so WebP needs both marks. The test goes by offset:
    // another signature added at 8 would need RIFF too.
    if (s.At == 8 && !HasAt(head, 0, "RIFF")) continue;
    // "BM" alone is common; a bitmap's header also says where its pixels start.
    if (QByteArrayView(s.Format) == "bmp" && head.size() < 14) continue;
    // Empty for a known format without a reader, which lets GuessKind try the remaining tests.
    return ImageFormatRead(s.Format) ? QByteArray(s.Format) : QByteArray();
  }
  return {};
}

// The container a sound's first bytes announce, or empty.
QString SoundBySignature(QByteArrayView head) {
  if (HasAt(head, 0, "RIFF") && HasAt(head, 8, "WAVE")) return QStringLiteral("WAV");
  if (HasAt(head, 0, "OggS")) return QStringLiteral("Ogg");
  if (HasAt(head, 0, "ID3")) return QStringLiteral("MP3");
  return {};
}

TKindGuess Sound(const QString& format, bool soundShown) {
  // The default guess is hex, and GuessKind returns it as final.
  if (!soundShown) return {};
  return {TPreviewKind::Sound, {}, format};
}

bool HasTextBom(QByteArrayView head) {
  // The marks of UTF-8, UTF-16 little-endian and UTF-16 big-endian.
  return HasAt(head, 0, "\xEF\xBB\xBF") || HasAt(head, 0, "\xFF\xFE") || HasAt(head, 0, "\xFE\xFF");
}

template <size_t N>
bool Listed(const char* const (&list)[N], const QString& extension) {
  // Compares exactly, so the extension must already be in lower case.
  for (const char* e : list)
    if (extension == QLatin1String(e)) return true;
  return false;
}

}  // namespace

TKindGuess GuessKind(QByteArrayView head, const QString& fileName, bool soundShown) {
  const QByteArray image = ImageBySignature(head);
  if (!image.isEmpty()) return {TPreviewKind::Image, image};
  if (const QString sound = SoundBySignature(head); !sound.isEmpty()) return Sound(sound, soundShown);
  // Comes before the extension, so a file that opens with a byte order mark shows as text even
  // when its extension names an image format.
  if (HasTextBom(head)) return {TPreviewKind::Text, {}};
  // The part after the last dot: "Skin.TGA" gives "tga", which also serves as the format name for
  // the image reader.
  const QString extension = QFileInfo(fileName).suffix().toLower();
  if (!extension.isEmpty() && ImageFormatRead(extension.toLatin1()))
    return {TPreviewKind::Image, extension.toLatin1()};
  if (Listed(kSoundExtensions, extension)) return Sound(extension.toUpper(), soundShown);
  if (Listed(kTextExtensions, extension) || LooksLikeText(head)) return {TPreviewKind::Text, {}};
  return {TPreviewKind::Hex, {}};
}

QString KindName(TPreviewKind kind) {
  switch (kind) {
    case TPreviewKind::Text: return QStringLiteral("text");
    case TPreviewKind::Image: return QStringLiteral("image");
    case TPreviewKind::Sound: return QStringLiteral("sound");
    case TPreviewKind::Hex: return QStringLiteral("hex");
  }
  // Reached only by a value outside the enumeration.
  return {};
}

}  // namespace preview
