/*
 * Turns a file extension into a type name and an image index, and remembers the answer.
 * GetTypeImageIndex searches the rows; on a miss LoadFileType asks the registry, builds a small
 * and a large image and adds a row. The two image lists grow in step, so one index serves both,
 * and index 0 is the fallback. Images are composed on the key colour, which MaskedPixmap finally
 * turns transparent.
 */
#include "FileTypes.h"

#include <QPainter>

#include "UiText.h"

namespace {

QImage KeyFilled(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(KeyColour());
  return img;
}

// Built-in pictures have soft edges; as a background for a program's icon
// they are used hard-edged, so no green fringe survives the masking.
QImage HardEdged(const QImage& image) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    // Alpha 127 becomes fully transparent and 128 fully opaque; nothing in between is left.
    for (int x = 0; x < out.width(); ++x)
      line[x] = qAlpha(line[x]) < 128 ? qRgba(0, 0, 0, 0) : (line[x] | 0xFF000000u);
  }
  return out;
}

// With matchKey true it replaces the key pixels, with false all the others. Only opaque green
// counts as key. Pixels are read as QRgb, so the image must be in a 32-bit format.
void ReplaceColour(QImage& img, bool matchKey, QRgb replacement) {
  for (int y = 0; y < img.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const bool isKey = (line[x] | 0xFF000000u) == KeyColour() && qAlpha(line[x]) == 255;
      if (isKey == matchKey) line[x] = replacement;
    }
  }
}

// Nearest-pixel stretching keeps the key colour pure.
void StretchDraw(QImage& target, const QRect& rect, const QImage& source) {
  QPainter p(&target);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(rect, source);
}

QImage Builtin(int index, int size) {
  QImage img(QStringLiteral(":/corvanta/type%1_%2.png").arg(index).arg(size));
  // A missing picture becomes an empty one of the right size, so the images after it keep their
  // indexes.
  if (img.isNull()) {
    img = QImage(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
  }
  return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

QPixmap MaskedPixmap(const QImage& image) {
  QImage img = image.convertToFormat(QImage::Format_ARGB32);
  ReplaceColour(img, true, qRgba(0, 0, 0, 0));
  return QPixmap::fromImage(img);
}

TFileTypeList::TFileTypeList(TFileTypeRegistry* registry) : registry_(registry) { Clear(); }

// Rows hold indexes into the image lists, so they must be dropped together. The built-in pictures
// go in first and in order, which fixes them at 0 to 3.
void TFileTypeList::Clear() {
  rows_.clear();
  small_.clear();
  large_.clear();
  icons_.clear();
  for (int i = 0; i < 4; ++i) {
    small_.push_back(QPixmap::fromImage(Builtin(i, 16)));
    large_.push_back(QPixmap::fromImage(Builtin(i, 32)));
  }
}

QIcon TFileTypeList::Icon(int index) const {
  if (index < 0 || index >= small_.size()) index = 0;
  // Icons are made on first use; images added since the last call only get their empty places
  // here.
  if (icons_.size() < small_.size()) icons_.resize(small_.size());
  QIcon& icon = icons_[index];
  if (icon.isNull()) {
    icon.addPixmap(small_[index]);
    icon.addPixmap(large_[index]);
  }
  return icon;
}

QString TFileTypeList::ExtensionOf(const QString& name) {
  const int sep = std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')));
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // A point before the last separator belongs to a folder: "a.b/c" has no extension, "x/a.tar.gz"
  // gives ".gz" and ".profile" gives itself.
  if (dot < 0 || dot < sep) return QString();
  return name.mid(dot);
}

// Failed look-ups leave a row with index 0 too, so the registry isn't asked again for that
// extension until Clear.
int TFileTypeList::GetTypeImageIndex(const QString& extension) {
  const QString wanted = AsciiLowerQ(extension);
  for (const TEXTL& row : rows_)
    if (AsciiLowerQ(row.Ext) == wanted) return row.ImageIndex;
  return LoadFileType(extension);
}

// Only searches the rows and loads nothing, so a type not yet looked up is "Unknown".
QString TFileTypeList::TypeNameOf(const QString& fileName) const {
  const QString wanted = AsciiLowerQ(ExtensionOf(fileName));
  for (const TEXTL& row : rows_)
    if (AsciiLowerQ(row.Ext) == wanted) return row.TypeName;
  return QStringLiteral("Unknown");
}

QString TFileTypeList::ReadTypeName(const QString& extension) {
  auto key = registry_ ? registry_->OpenExtension(extension) : std::nullopt;
  if (!key) return QString();
  QString typeName = key->ContentType;
  // The class's own name outranks the content type, which stays when the class doesn't open.
  if (auto name = registry_->ClassName(key->ProgramId)) typeName = *name;
  return typeName;
}

void TFileTypeList::AddFileType(const QString& extension, const QString& typeName,
                                int imageIndex) {
  TEXTL row;
  row.ImageIndex = imageIndex;
  row.Ext = extension;
  // Without a name, ".txt" becomes "TXT File", while an empty extension or a lone point becomes
  // "File".
  row.TypeName = !typeName.isEmpty()    ? typeName
                 : extension.size() > 1 ? AsciiUpperQ(extension.mid(1)) + QStringLiteral(" File")
                                        : QStringLiteral("File");
  rows_.push_back(row);
}

void TFileTypeList::AddImages(const QImage& small, const QImage& large) {
  small_.push_back(MaskedPixmap(small));
  large_.push_back(MaskedPixmap(large));
}

int TFileTypeList::LoadFileType(const QString& extension) {
  auto key = registry_ ? registry_->OpenExtension(extension) : std::nullopt;
  if (!key) {
    AddFileType(extension, QString(), 0);
    return 0;
  }
  QString typeName = key->ContentType;
  if (auto name = registry_->ClassName(key->ProgramId)) typeName = *name;

  auto location = registry_->IconLocation(key->ProgramId);
  // The type name is still worth keeping when there is no picture, so the row gets it with the
  // fallback image.
  if (!location || location->Icon.isNull()) {
    AddFileType(extension, typeName, 0);
    return 0;
  }

  // B: the icon on the key colour, then every covered pixel made white and
  // the icon drawn again, so soft edges blend with white, not with green.
  const QImage icon = location->Icon.convertToFormat(QImage::Format_ARGB32);
  QImage b = KeyFilled(icon.width(), icon.height());
  {
    QPainter p(&b);
    p.drawImage(0, 0, icon);
  }
  // A half-transparent black edge pixel over green is dark green, not the key, so it turns white
  // here; drawn again it ends up mid grey.
  ReplaceColour(b, false, qRgb(255, 255, 255));
  {
    QPainter p(&b);
    p.drawImage(0, 0, icon);
  }

  if (location->Kind == TFileTypeRegistry::TIconLocation::OpenerIcon) {
    // The opening program's icon, opaque on white, shrunk onto a page.
    ReplaceColour(b, true, qRgb(255, 255, 255));
    QImage c = KeyFilled(32, 32);
    {
      QPainter p(&c);
      p.drawImage(0, 0, HardEdged(large_[3].toImage()));
    }
    // The icon covers x 8 to 23 and y 10 to 25 of the page. Its key pixels were made white above,
    // or they would be cut out of the page as holes.
    StretchDraw(c, QRect(8, 10, 16, 16), b);
    QImage small = KeyFilled(16, 16);
    StretchDraw(small, small.rect(), c);
    AddImages(small, c);
  } else {
    QImage small = KeyFilled(16, 16);
    StretchDraw(small, small.rect(), b);
    QImage large = KeyFilled(32, 32);
    StretchDraw(large, large.rect(), b);
    AddImages(small, large);
  }
  // The new pair was just appended, so its index is the last one; the row can only be added after
  // that.
  const int index = int(small_.size()) - 1;
  AddFileType(extension, typeName, index);
  return index;
}
