/*
 * Answers questions about file types from Qt's MIME database. OpenExtension turns an extension
 * into a MIME type name, and that name serves as the programId the other methods look up again.
 * Icons and open commands fall back on DefaultApplication and the desktop entry it finds. An
 * unknown type gives nullopt.
 */
#include "XdgFileTypes.h"

#include <QMimeDatabase>

#include "XdgDesktop.h"

std::optional<TFileTypeRegistry::TExtensionKey> TXdgFileTypeRegistry::OpenExtension(
    const QString& extension) {
  // The extension includes its dot, so a lone "." or an empty string has nothing to look up.
  if (extension.size() < 2) return std::nullopt;
  QMimeDatabase db;
  // The database matches whole file names, so ".txt" is asked as "x.txt"; no file is read.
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
  // The type's specific icon comes first, then its generic one, and only then the icon of the
  // program that opens it.
  for (const QString& name : {type.iconName(), type.genericIconName()}) {
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
      TIconLocation loc;
      loc.Kind = TIconLocation::OwnIcon;
      loc.Icon = IconImage(name, 32);
      return loc;
    }
  }
  if (auto app = DefaultApplication(type.name())) {
    TIconLocation loc;
    loc.Kind = TIconLocation::OpenerIcon;
    loc.Icon = IconImage(app->Icon, 32);
    return loc;
  }
  return std::nullopt;
}

std::optional<TFileTypeRegistry::TOpenCommand> TXdgFileTypeRegistry::OpenCommand(
    const QString& programId) {
  QMimeDatabase db;
  const QMimeType type = db.mimeTypeForName(programId);
  if (!type.isValid()) return std::nullopt;
  // A type without a default of its own is opened as its parent types are
  // (a shell script as plain text); anything at all is no useful editor.
  QStringList candidates{type.name()};
  for (const QString& parent : type.allAncestors())
    if (parent != QLatin1String("application/octet-stream")) candidates << parent;
  for (const QString& name : candidates) {
    const auto app = DefaultApplication(name);
    // An entry without a command can't open anything, so the search goes on to the next parent
    // type.
    if (!app || app->Exec.trimmed().isEmpty()) continue;
    // Filled by position: command, name, icon, entry file, terminal flag. The command is still
    // unexpanded, with its field codes in place.
    return TOpenCommand{app->Exec, app->Name, app->Icon, app->File, app->Terminal};
  }
  return std::nullopt;
}
