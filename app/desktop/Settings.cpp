/*
 * Keeps the window's remembered state in QSettings, under fixed keys grouped by prefixes such as
 * "listing/" and "window/". The functions build short-lived, default-constructed QSettings
 * objects, so the application's and organization's names must be set before the first call.
 * Nothing is cached here: a getter reads what the matching setter stored, or falls back to a
 * default.
 */
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace settings {

namespace {

// These keys name values already stored for users; changing one makes the remembered folder fall
// back to home.
QString KeyOf(TFolder chooser) {
  switch (chooser) {
    case TFolder::Open: return QStringLiteral("folders/open");
    case TFolder::Add: return QStringLiteral("folders/add");
    case TFolder::Extract: return QStringLiteral("folders/extract");
  }
  return {};
}

const QString kRecent = QStringLiteral("recent/archives");

}  // namespace

QString LastFolder(TFolder chooser) {
  const QString folder = QSettings().value(KeyOf(chooser)).toString();
  // The stored folder is checked at each read but not erased when missing, so it is offered again
  // once it returns, such as on a remounted drive.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void SetLastFolder(TFolder chooser, const QString& folder) {
  // An empty folder leaves the old value alone. The path is made absolute so that it doesn't
  // depend on the working directory of a later run.
  if (!folder.isEmpty()) QSettings().setValue(KeyOf(chooser), QDir(folder).absolutePath());
}

QStringList RecentArchives() { return QSettings().value(kRecent).toStringList(); }

void AddRecentArchive(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList recent = RecentArchives();
  // Removing before prepending moves a known archive to the front: adding b to a, b, c gives b, a,
  // c.
  recent.removeAll(absolute);
  recent.prepend(absolute);
  while (recent.size() > kRecentArchives) recent.removeLast();
  QSettings().setValue(kRecent, recent);
}

void RemoveRecentArchive(const QString& path) {
  QStringList recent = RecentArchives();
  // Made absolute as in AddRecentArchive, or a relative path would not match its entry.
  recent.removeAll(QFileInfo(path).absoluteFilePath());
  QSettings().setValue(kRecent, recent);
}

TListing Listing() {
  QSettings s;
  TListing listing;
  // The defaults here repeat the initializers of TListing; change both together.
  listing.ListView = s.value(QStringLiteral("listing/listView"), false).toBool();
  listing.SortColumn = s.value(QStringLiteral("listing/sortColumn"), 0).toInt();
  listing.SortAscending = s.value(QStringLiteral("listing/sortAscending"), true).toBool();
  listing.HeaderState = s.value(QStringLiteral("listing/header")).toByteArray();
  return listing;
}

void SetListing(const TListing& listing) {
  QSettings s;
  s.setValue(QStringLiteral("listing/listView"), listing.ListView);
  s.setValue(QStringLiteral("listing/sortColumn"), listing.SortColumn);
  s.setValue(QStringLiteral("listing/sortAscending"), listing.SortAscending);
  s.setValue(QStringLiteral("listing/header"), listing.HeaderState);
}

QByteArray WindowGeometry() { return QSettings().value(QStringLiteral("window/geometry")).toByteArray(); }

void SetWindowGeometry(const QByteArray& geometry) {
  QSettings().setValue(QStringLiteral("window/geometry"), geometry);
}

TPreview Preview() {
  QSettings s;
  // Filled by position, so the order must follow the fields of TPreview.
  return {s.value(QStringLiteral("preview/shown"), false).toBool(),
          s.value(QStringLiteral("preview/splitter")).toByteArray(),
          s.value(QStringLiteral("preview/thumbnails"), false).toBool()};
}

void SetPreview(const TPreview& preview) {
  QSettings s;
  s.setValue(QStringLiteral("preview/shown"), preview.Shown);
  s.setValue(QStringLiteral("preview/splitter"), preview.SplitterState);
  s.setValue(QStringLiteral("preview/thumbnails"), preview.Thumbnails);
}

}  // namespace settings
