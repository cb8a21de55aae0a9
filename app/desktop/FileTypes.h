// File type names and icons for stored files, looked up once per extension
// and kept in FileTypeList with the images in two image lists.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QVector>

#include <optional>

// The look-ups a file type needs, in the shape of the classic type registry:
// an extension key naming a type, the type's class with its name, its own
// icon, and the program that opens it. Tests answer them from a fake.
class TFileTypeRegistry {
 public:
  virtual ~TFileTypeRegistry() = default;

  struct TExtensionKey {
    QString ProgramId;    // the type the extension names
    QString ContentType;  // the first guess at a type name
  };
  // Empty when no key exists for the extension (with its leading point).
  virtual std::optional<TExtensionKey> OpenExtension(const QString& extension) = 0;
  // The class's name; empty optional when the class key doesn't open.
  virtual std::optional<QString> ClassName(const QString& programId) = 0;

  // Where the type's picture comes from.
  struct TIconLocation {
    enum TKind { OwnIcon, OpenerIcon } Kind = OwnIcon;
    QImage Icon;  // a null image when the location yields no icon
  };
  // The type's own icon when it has one, else the icon of the program that
  // opens it; empty when neither is registered.
  virtual std::optional<TIconLocation> IconLocation(const QString& programId) = 0;

  // The program that opens files of a type, as a desktop entry describes
  // it: its Exec value (string escapes undone) and what the field codes %c,
  // %i and %k stand for.
  struct TOpenCommand {
    QString Exec;
    QString Name;
    QString Icon;
    QString Location;  // the desktop entry's file
    bool Terminal = false;  // it runs in a terminal
  };
  // Empty when no program is registered for the type.
  virtual std::optional<TOpenCommand> OpenCommand(const QString& programId) {
    (void)programId;
    return std::nullopt;
  }
};

// The pure green that marks transparent pixels while images are built.
inline QRgb KeyColour() { return qRgb(0, 255, 0); }

// An image with every KeyColour pixel transparent.
QPixmap MaskedPixmap(const QImage& image);

struct TEXTL {
  int ImageIndex = 0;
  QString Ext;
  QString TypeName;
};

class TFileTypeList {
 public:
  explicit TFileTypeList(TFileTypeRegistry* registry);

  // Forgets every row and every image but the four built-in ones.
  void Clear();
  int GetTypeImageIndex(const QString& extension);
  QString TypeNameOf(const QString& fileName) const;
  QString ReadTypeName(const QString& extension);
  void AddFileType(const QString& extension, const QString& typeName, int imageIndex);
  int LoadFileType(const QString& extension);

  int ImageCount() const { return int(small_.size()); }
  const QPixmap& SmallImage(int index) const { return small_[index]; }
  const QPixmap& LargeImage(int index) const { return large_[index]; }
  // Both sizes of one image, for the views.
  QIcon Icon(int index) const;
  const QVector<TEXTL>& Rows() const { return rows_; }
  TFileTypeRegistry* Registry() const { return registry_; }

  // The extension of a file name or archive path, with its point; empty
  // when the last name has none.
  static QString ExtensionOf(const QString& name);

 private:
  void AddImages(const QImage& small, const QImage& large);
  TFileTypeRegistry* registry_;
  QVector<TEXTL> rows_;
  QVector<QPixmap> small_;
  QVector<QPixmap> large_;
  mutable QVector<QIcon> icons_;
};
