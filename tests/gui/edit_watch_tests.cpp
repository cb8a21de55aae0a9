// The watch on edited copies and the program's temporary folders, without a
// window: when a changed copy is asked about, and what a program leaves
// behind when it ends or dies.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppGlobals.h"
#include "EditWatch.h"
#include "GuiTestSupport.h"
#include "SessionFolder.h"

using namespace guitest;

namespace {

// Rewrites the copy with other bytes; a size change is seen whatever the
// file system's time resolution.
void Change(const QString& path, const QByteArray& data) { WriteFile(path, data); }

// Gives paths relative to the folder, each subfolder as "name/" followed by its own contents,
// sorted by name within a folder. Hidden entries count too, so a check against an exact list also
// catches leftover dot files. An empty or missing folder gives an empty list.
QStringList FilesUnder(const QString& folder) {
  QStringList out;
  const QDir dir(folder);
  for (const QFileInfo& i : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                              QDir::Name)) {
    if (i.isDir()) {
      out << i.fileName() + "/";
      for (const QString& inner : FilesUnder(i.filePath())) out << i.fileName() + "/" + inner;
    } else {
      out << i.fileName();
    }
  }
  return out;
}

}  // namespace

// The tests share one temporary folder, so each keeps to its own names in it; Qt removes the
// folder when the test object is destroyed.
class TEditWatchTests : public QObject {
  Q_OBJECT
  QTemporaryDir tmp_;

 private slots:
  // Each step: what happens to the copy before a look, and which looks
  // report it to be asked about.
  void changedCopiesAreAskedAboutOnceSettled_data() {
    QTest::addColumn<QStringList>("steps");  // per look: "same", "change", "gone"
    // One entry for each step; the test reads asked[i] for steps[i], so both lists of a row need
    // the same length.
    QTest::addColumn<QList<bool>>("asked");
    QTest::addColumn<bool>("watchedAfter");
    QTest::newRow("unchanged") << QStringList{"same", "same", "same"} << QList<bool>{false, false, false}
                               << true;
    // The look that first sees a change reports nothing. Only the next look, finding the copy as
    // the last one left it, reports it.
    QTest::newRow("saved once, then left") << QStringList{"change", "same"} << QList<bool>{false, true}
                                           << true;
    QTest::newRow("still being written") << QStringList{"change", "change", "same"}
                                         << QList<bool>{false, false, true} << true;
    // One look without the file is forgiven, since some programs save by replacing it. Two in a
    // row, as in the next row, end the watch.
    QTest::newRow("gone for a moment") << QStringList{"gone", "back"} << QList<bool>{false, false}
                                       << true;
    QTest::newRow("gone for good") << QStringList{"gone", "gone"} << QList<bool>{false, false} << false;
  }

  void changedCopiesAreAskedAboutOnceSettled() {
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, asked);
    QFETCH(bool, watchedAfter);
    const QString copy = tmp_.filePath("copy.txt");
    WriteFile(copy, "original");
    TEditWatch watch(nullptr);
    watch.StartWatching(copy, "Docs\\Copy.TXT");
    QVERIFY(watch.Watching && watch.FileWatch->isActive());
    QCOMPARE(watch.FileMonitorList[0].ArchivePath, QStringLiteral("docs\\copy.txt"));
    int changes = 0;
    for (int i = 0; i < steps.size(); ++i) {
      if (steps[i] == "change") Change(copy, "edited " + QByteArray(++changes, 'x'));
      // Renaming keeps the bytes and the modification time, so "back" returns an unchanged copy. A
      // second "gone" finds nothing to rename, and the copy simply stays away.
      if (steps[i] == "gone") QFile::rename(copy, copy + ".aside");
      if (steps[i] == "back") QFile::rename(copy + ".aside", copy);
      // The look is made directly instead of waiting for the timer, so each step gets exactly one
      // look from this loop.
      const std::vector<int> changed = watch.ChangedCopies();
      QCOMPARE(!changed.empty(), asked[i]);
    }
    QCOMPARE(watch.ActiveWatchCount(), watchedAfter ? 1 : 0);
    QCOMPARE(watch.FileWatch->isActive(), watchedAfter);
    // The rows share both names, and QFile::rename doesn't overwrite: a leftover ".aside" would
    // make a later row's "gone" fail.
    QFile::remove(copy);
    QFile::remove(copy + ".aside");
  }

  void slotsAreReusedAndStoppingIsByPath() {
    TEditWatch watch(nullptr);
    watch.StartWatching("/t/a", "a");
    watch.StartWatching("/t/b", "b");
    // The path differs from the watched one in case only and must still match.
    watch.StopWatching("/T/A");
    QCOMPARE(watch.ActiveWatchCount(), 1);
    watch.StartWatching("/t/c", "c");
    // The slot freed by "/t/a" is taken by "/t/c", so the list stays at two entries and "/t/b"
    // needn't move.
    QCOMPARE(watch.FileMonitorList.size(), size_t(2));
    QCOMPARE(watch.FileMonitorList[0].DiskPath, QStringLiteral("/t/c"));
    watch.ClearWatches();
    QVERIFY(watch.FileMonitorList.empty() && !watch.Watching && !watch.FileWatch->isActive());
  }

  // --- the program's folders -------------------------------------------------------

  void anEndingProgramKeepsOnlyChangedCopies() {
    const QString parent = tmp_.filePath("end/");
    session::TSessionFolder folder;
    const QString path = folder.Claim(parent);
    QVERIFY(!path.isEmpty() && path.startsWith(parent));
    // Neither the group nor others may read the folder, because extracted copies can hold private
    // data.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QDir().mkpath(path + "maps");
    WriteFile(path + "maps/kept.map", "as extracted");
    WriteFile(path + "readme.txt", "as extracted");
    // Copies are recorded while still as extracted; the edit further down then differs from the
    // record, 15 bytes against 12.
    folder.RecordCopy(path + "maps/kept.map");
    folder.RecordCopy(path + "readme.txt");
    const QString drag = session::FreshFolder(path, "drag-");
    WriteFile(drag + "big.dat", QByteArray(4096, 'd'));
    Change(path + "maps/kept.map", "the user's edit");

    folder.Release();
    // The comparison is exact and includes hidden files, so the unchanged copy, the drag folder
    // and any bookkeeping must all be gone. "maps/" stays only because it holds the edited copy.
    QCOMPARE(FilesUnder(path), (QStringList{"maps/", "maps/kept.map"}));

    // With nothing changed, nothing is left.
    const QString clean = folder.Claim(parent);
    WriteFile(clean + "readme.txt", "as extracted");
    folder.RecordCopy(clean + "readme.txt");
    folder.Release();
    QVERIFY(!QFileInfo::exists(clean));
  }

  void startingTidiesOnlyFoldersOfProgramsThatEnded() {
    const QString parent = tmp_.filePath("start/");
    QVERIFY(session::PrivateFolder(parent));
    // A program still running: its folder is locked.
    session::TSessionFolder running;
    // The object has to live until the end of the test, as its claim is what marks the folder as
    // in use.
    const QString live = running.Claim(parent);
    const QString liveDrag = session::FreshFolder(live, "drag-");
    // A program that dies: a child process ends without tidying anything.
    const pid_t child = ::fork();
    if (child == 0) {
      // Never deleted, and _exit skips destructors and exit handlers, so the child neither tidies
      // its folder nor removes the parent's temporary folder.
      auto* died = new session::TSessionFolder;
      const QString path = died->Claim(parent);
      WriteFile(path + "same.txt", "as extracted");
      WriteFile(path + "edited.txt", "as extracted");
      died->RecordCopy(path + "same.txt");
      died->RecordCopy(path + "edited.txt");
      Change(path + "edited.txt", "the user's edit");
      session::FreshFolder(path, "drag-");
      // A record may not reach outside its folder.
      QFile record(path + ".copies");
      // From "start/run-.../" two steps up lead to the temporary folder itself, so this names the
      // very "outside.txt" that the parent writes below.
      if (record.open(QIODevice::Append)) record.write("0 0 0 0\t../../outside.txt\n");
      record.close();
      ::_exit(0);
    }
    QVERIFY(child > 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    WriteFile(tmp_.filePath("outside.txt"), "not the program's");
    // Two "run-" folders exist, the live one and the child's. QDir ignores a trailing slash, so
    // dirName() still gives the live folder's name to take out.
    QStringList dead = QDir(parent).entryList({"run-*"}, QDir::Dirs);
    dead.removeAll(QDir(live).dirName());
    QCOMPARE(dead.size(), 1);
    const QString deadPath = parent + dead.first() + "/";
    // Shows that the child really left its files behind; otherwise the check after tidying would
    // prove nothing.
    QVERIFY(QFileInfo::exists(deadPath + "same.txt"));

    session::TidyAbandoned(parent);
    QVERIFY(QFileInfo::exists(liveDrag));
    QCOMPARE(FilesUnder(deadPath), (QStringList{"edited.txt"}));
    QVERIFY(QFileInfo::exists(tmp_.filePath("outside.txt")));
    // Once the kept copy is gone too, the next start removes the folder.
    QFile::remove(deadPath + "edited.txt");
    session::TidyAbandoned(parent);
    QVERIFY(!QFileInfo::exists(deadPath));
    QVERIFY(QFileInfo::exists(live));
  }
};

QTEST_GUILESS_MAIN(TEditWatchTests)
#include "edit_watch_tests.moc"
