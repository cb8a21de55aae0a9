/*
 * Answers file-type look-ups from Qt's MIME database. OpenExtension turns an extension into a MIME
 * type name that serves as the program id, and ClassName and IconLocation look that id up again.
 */
#include "XdgFileTypes.h"

#include <QMimeDatabase>

#include "XdgDesktop.h"

std::optional<TFileTypeRegistry::TExtensionKey> TXdgFileTypeRegistry::OpenExtension(
    const QString& extension) {
  // The extension includes its dot, so a lone "." names no type.
  if (extension.size() < 2) return std::nullopt;
  QMimeDatabase db;
  // The database matches whole file names, so ".txt" is asked for as "x.txt".
  const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x") + extension);
  if (types.isEmpty()) return std::nullopt;
  TExtensionKey key;
  key.ProgramId = types.first().name();
  key.ContentType = types.first().name();
  return key;
}

std::optional<QString> TXdgFileTypeRegistry::ClassName(const QString& programId) {
  QMimeDatabase db;
  const QMimeType type = db.mimeTypeForName(programId);
  if (!type.isValid()) return std::nullopt;
  return type.comment();
}

std::optional<TFileTypeRegistry::TIconLocation> TXdgFileTypeRegistry::IconLocation(
    const QString& programId) {
  QMimeDatabase db;
  const QMimeType type = db.mimeTypeForName(programId);
  if (!type.isValid()) return std::nullopt;
  for (const QString& name : {type.iconName(), type.genericIconName()}) {
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
      TIconLocation loc;
      loc.Kind = TIconLocation::OwnIcon;
      loc.Icon = IconImage(name, 32);
      return loc;
    }
  }
  // With neither of the type's icons in the theme, the default application's icon stands in; the
  // image may still be null if that icon isn't found.
  if (auto app = DefaultApplication(type.name())) {
    TIconLocation loc;
    loc.Kind = TIconLocation::OpenerIcon;
    loc.Icon = IconImage(app->Icon, 32);
    return loc;
  }
  return std::nullopt;
}
