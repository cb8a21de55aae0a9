/*
 * Registers the file type for the current user by writing a MIME package, a desktop entry and a
 * default-application setting, then refreshing the MIME database. All three name the same MIME
 * type or entry id, which ties them together. RegistersFileTypeAtStart decides whether a run
 * should do this, by looking for the entry at the place InstalledDesktopEntry works out.
 */
#include "FileAssociation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include "XdgDesktop.h"

namespace {

// QSaveFile replaces the target only on commit, and commit fails if a write did, so an old file is
// never left half overwritten. It doesn't create folders, hence mkpath.
bool WriteWhole(const QString& file, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  QSaveFile f(file);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(bytes);
  return f.commit();
}

}  // namespace

void RegisterFileType(const QString& programPath) {
  const QString mime = QString::fromLatin1(VfsMimeType());
  const QString dataHome = XdgDataHome();

  const QByteArray package =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" + mime.toUtf8() + "\">\n"
      "    <comment>Virtual File System</comment>\n"
      "    <glob pattern=\"*.vfs\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  const bool packageWritten =
      WriteWhole(dataHome + QStringLiteral("/mime/packages/corvanta-vfs.xml"), package);

  // Quoting first, then the string escaping, as the entry format reads them
  // back in the opposite order.
  const QString exec = EscapeDesktopString(QuoteExecArgument(programPath)) + QStringLiteral(" %f");
  const QByteArray entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Corvanta\n"
      "Exec=" + exec.toUtf8() + "\n"
      "MimeType=" + mime.toUtf8() + ";\n"
      "Terminal=false\n"
      "NoDisplay=true\n";
  WriteWhole(dataHome + QStringLiteral("/applications/") + QString::fromLatin1(VfsDesktopId()),
             entry);

  const QString listFile = XdgConfigHome() + QStringLiteral("/mimeapps.list");
  TKeyFile list;
  // Loading first keeps the user's other defaults, since the whole list is written back.
  list.Load(listFile);  // a missing file starts empty
  list.SetValue(QStringLiteral("Default Applications"), mime, QString::fromLatin1(VfsDesktopId()));
  list.Save(listFile);

  const QString updater = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
  // The refresh is pointless without a new package. The waits are limited to 5 seconds for
  // starting and 30 for finishing, and an updater that overruns is killed.
  if (packageWritten && !updater.isEmpty()) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(updater, {dataHome + QStringLiteral("/mime")});
    if (p.waitForStarted(5000) && !p.waitForFinished(30000)) p.kill();
  }
}

QString InstalledDesktopEntry(const QString& programDir) {
  // cleanPath folds any ".." in the joined path by text alone, without looking at the disk.
  return QDir::cleanPath(programDir + QStringLiteral("/" CORVANTA_BINDIR_TO_DATADIR
                                                     "/applications/" CORVANTA_DESKTOP_ID));
}

bool RegistersFileTypeAtStart(const QString& programPath, const QStringList& arguments) {
  if (!arguments.isEmpty()) return false;
  return !QFileInfo::exists(InstalledDesktopEntry(QFileInfo(programPath).absolutePath()));
}
