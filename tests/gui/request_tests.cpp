// The window's changing requests as the engine runs them: the gauge and
// Abort, what an outcome shows, Repair, and the notice of a change that an
// open rolled back.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include "AppGlobals.h"
#include "ArchiveCheck.h"
#include "FaultInjection.h"
#include "FormMessage.h"
#include "GuiTestSupport.h"
#include "HashFile.h"
#include "Journal.h"
#include "ProgressRelay.h"
#include "RequestReport.h"
#include "Requests.h"
#include "VFSAddForm.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "Zarvik1.h"

using namespace guitest;

namespace {

// Answers the add dialog with these sources, into the root.
void AnswerAdd(const QStringList& sources) {
  // Queues the answer and returns at once; it runs when the add dialog opens, so call this before
  // AddFile1Click. The sources are captured by value because the handler outlives this call.
  WhenModal<TFrmAddFile>([=](TFrmAddFile* d) {
    for (const QString& s : sources) d->AddPath(s);
    // Comes before the click because Qt delivers no click to a disabled button.
    d->OKEnabled();
    QTest::mouseClick(d->OKButton, Qt::LeftButton);
  });
}

// Waits in the event loop until done holds, at most timeoutMs.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  // Counts nominal 10 ms steps rather than real time, so slow event handling can stretch the
  // limit. The condition is tested before the limit each time round, so a result that arrives
  // during the last wait still counts.
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= timeoutMs) return false;
    QTest::qWait(10);
  }
  return true;
}

// Returns a bool instead of using QVERIFY so that a handler inside a modal loop can record the
// answer and go on to release its gate.
bool ShowsTheGauge() {
  return !FrmMessage->InWaitForm() && FrmMessage->ProgressBar->isVisible() && FrmMessage->Button1->isVisible() &&
         FrmMessage->Button1->isEnabled();
}

}  // namespace

// Qt Test runs the private slots that return void and take no arguments, and pairs each with its
// _data slot if there is one. Tests first queue the answers to coming dialogs, then trigger a
// window action, then check the window and the files on disk.
class TRequestTests : public TArchiveSuite {
  Q_OBJECT

  void Start(const QString& archive = {}) {
    // Any box that opening the archive brings up must have its answer queued before this call. A
    // QVERIFY that fails here leaves only this helper; the calling test runs on, though it is
    // marked as failed.
    ShowWindow(archive);
    if (!archive.isEmpty()) QVERIFY(FrmMain->Archive());
  }

  // A small archive whose big.bin chain links outside the cluster table at
  // its third cluster; the bytes before that still read.
  QString DamagedArchive(QByteArray* big) {
    const QString path = tmp_.filePath(QStringLiteral("damaged%1.vfs").arg(++serial_));
    // With 512-byte clusters, 4000 bytes that don't compress need at least eight clusters (4000 /
    // 512 is about 7.8), so the chain runs well past the place where it is broken.
    TGeometry g;
    g.ClusterSize = 512;
    g.NumClusters = 16;
    *big = Incompressible(4000, 9);
    MakeArchive(path, {{QStringLiteral("big.bin"), *big}, {QStringLiteral("small.txt"), Incompressible(100, 8)}}, {}, g);
    BreakChainAfter(path, QStringLiteral("big.bin"), 2);
    return path;
  }

 private slots:
  void initTestCase() { MakeFixture(); }

  void cleanup() {
    // Tests install file systems that are locals, and a failed QVERIFY returns before the test
    // uninstalls its own. Clearing the pointer first keeps the teardown of the forms from reaching
    // an object that is gone.
    vfs::TFileSystem::Install(nullptr);
    DestroyForms();
  }

  // --- outcomes ----------------------------------------------------------------------

  void outcomeTexts_data() {
    QTest::addColumn<int>("kind");  // 0 add, 1 delete, 2 defragment
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("rolledBack");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("status");
    // A row without errors and warnings expects no box, so its caption is not compared; only the
    // status line counts there.
    QTest::newRow("add stopped") << 0 << 120 << 3000 << 0 << 0 << true << false << "Add"
                                 << "Stopped: 120 of 3,000 files added";
    QTest::newRow("delete stopped") << 1 << 40 << 200 << 0 << 0 << true << false << "Delete"
                                    << "Stopped: 40 of 200 entries deleted";
    // Skipped sources are warnings, not errors: the caption stays the name of the request, and the
    // status still reports zero files.
    QTest::newRow("only skipped sources") << 0 << 0 << 2 << 0 << 2 << false << false << "Add" << "0 files added";
    // With an error and nothing done, the caption turns to Error and the status stays empty,
    // unlike the row above.
    QTest::newRow("everything refused") << 0 << 0 << 1 << 1 << 0 << false << false << "Error" << "";
    // One refusal among three still leaves two done, so the caption names the request. The total
    // appears in the status only when the request was stopped.
    QTest::newRow("some refused") << 1 << 2 << 3 << 1 << 0 << false << false << "Delete" << "2 entries deleted";
    // The rollback outweighs the count: seven entries were done, yet the status must say that
    // nothing changed.
    QTest::newRow("rolled back") << 2 << 7 << 9 << 1 << 0 << false << true << "Error"
                                 << "Nothing was changed: the archive was left as it was";
    QTest::newRow("a long list") << 0 << 5 << 30 << 25 << 0 << false << false << "Add" << "5 files added";
    QTest::newRow("add finished") << 0 << 3000 << 3000 << 0 << 0 << false << false << "Add" << "3,000 files added";
    QTest::newRow("defragment finished") << 2 << 1 << 1 << 0 << 0 << false << false << "Defragment"
                                         << "1 entry placed";
  }

  void outcomeTexts() {
    QFETCH(int, kind);
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, errors);
    QFETCH(int, warnings);
    QFETCH(bool, stopped);
    QFETCH(bool, rolledBack);
    QFETCH(QString, caption);
    QFETCH(QString, status);
    vfs::TRequestOutcome out;
    out.Done = uint64_t(done);
    out.Total = uint64_t(total);
    for (int i = 0; i < errors; ++i) out.Errors.push_back("error " + std::to_string(i));
    for (int i = 0; i < warnings; ++i) out.Warnings.push_back("Skipped " + std::to_string(i));
    out.Stopped = stopped;
    out.RolledBack = rolledBack;
    // The order must match the numbers in the kind column: 0 add, 1 delete, 2 defragment.
    const TRequestKind* kinds[] = {&kAddRequest, &kDeleteRequest, &kDefragmentRequest};
    const TOutcomeReport r = ReportOf(*kinds[kind], out);
    QCOMPARE(r.Status, status);
    // One box for everything, or none.
    QCOMPARE(r.Text.isEmpty(), errors + warnings == 0);
    if (!r.Text.isEmpty()) QCOMPARE(r.Caption, caption);
    for (int i = 0; i < std::min(errors, 20); ++i) QVERIFY(r.Text.contains(QStringLiteral("error %1").arg(i)));
    for (int i = 0; i < warnings; ++i) QVERIFY(r.Text.contains(QStringLiteral("Skipped %1").arg(i)));
    // A long list shows its start; the details hold every line.
    const QString last = QStringLiteral("error %1").arg(errors - 1);
    // With 25 errors the last is "error 24", which must be missing from the text and present in
    // the details. With one error it is "error 0", in the text only. With none it becomes "error
    // -1", which neither may contain.
    QCOMPARE(r.Text.contains(last), errors > 0 && errors <= 20);
    QCOMPARE(r.Details.contains(last), errors > 20);
  }

  // --- adding --------------------------------------------------------------------------

  void abortOfAFolderAddKeepsWhatWasStored() {
    const QString archive = Game();
    const QString pack = Folder("pack");
    // The pattern matched against the status further down spells out this 40, so the two must
    // change together.
    const int files = 40;
    // Each file gets its own seed, 50 + i, so bytes stored under the wrong name would show in the
    // comparison below.
    for (int i = 0; i < files; ++i)
      WriteFile(pack + QStringLiteral("/f%1.bin").arg(i, 2, 10, QLatin1Char('0')), Incompressible(2000, uint32_t(50 + i)));
    // Held at a read of a source some files in: the worker waits for that
    // file's bytes while the files before it are stored.
    TGateFileSystem gate(pack.toStdString(), 0, TGateFileSystem::Reads);
    vfs::TFileSystem::Install(&gate);
    Start(archive);
    gate.ArmReadsFrom(0, 16);
    // The handler only records what it sees, and the checks follow once the request has ended. A
    // QVERIFY inside it would return from the lambda alone and could skip the release, leaving the
    // worker held.
    bool gauge = false, stored = false, clicked = false;
    // Waits for both conditions, the progress window being up and the worker being held, so the
    // handler acts at a known point of the request.
    WhenModal([&](QWidget* w) { return w == FrmMessage && gate.Holding(); }, [&](QWidget*) {
      gauge = ShowsTheGauge();
      // Waiting in the event loop lets progress reach the window while the worker is held. Two
      // files in is also the lower bound checked against the status below.
      stored = WaitFor([] { return FrmMain->Progress->Figures().Pos >= 2; });
      // The click comes before the release. The other way round, the worker could finish all 40
      // files before it learned of the stop.
      QTest::mouseClick(FrmMessage->Button1, Qt::LeftButton);
      clicked = true;
      gate.Release();
    });
    AnswerAdd({pack});
    // Returns only after the add dialog, the progress window and the request itself are done, so
    // the results can be checked straight away.
    FrmMain->AddFile1Click();
    vfs::TFileSystem::Install(nullptr);
    QVERIFY(clicked);
    QVERIFY(gauge);
    QVERIFY(stored);

    // The anchors make the whole status match, and the group yields the count: "Stopped: 7 of 40
    // files added" gives 7.
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("^Stopped: (\\d+) of 40 files added$")).match(FrmMain->StatusPanel1->text());
    QVERIFY2(said.hasMatch(), qPrintable(FrmMain->StatusPanel1->text()));
    const int done = said.captured(1).toInt();
    QVERIFY2(done >= 2 && done < files, qPrintable(said.captured(0)));
    // Exactly the files stored before the stop were committed, whole.
    vfs::TVFSFile a;
    // A second, read-only open can succeed while the window still shows the archive, because the
    // window holds no lock between requests.
    a.Open(archive.toStdString(), true, {}, vfs::TAccess::ReadOnly);
    QVERIFY(a.Damage().empty());
    QVERIFY(a.RecoveryNotice().empty());
    // Six is the number of files the archive from Game() starts with.
    QCOMPARE(a.Tree->FileCount(), 6u + uint32_t(done));
    a.Close();
    const QString packName = QFileInfo(pack).fileName();
    // Counts whichever pack files are present instead of expecting the first ones, so the test
    // doesn't depend on the order in which they were added.
    int found = 0;
    for (int i = 0; i < files; ++i) {
      const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
      bool here = false;
      const QByteArray bytes = StoredBytes(archive, packName + "\\" + name, &here);
      if (!here) continue;
      ++found;
      QCOMPARE(bytes, Incompressible(2000, uint32_t(50 + i)));
    }
    QCOMPARE(found, done);
    QVERIFY(vfs::CheckArchive(archive.toStdString()).Findings.empty());
  }

  void addShowsSkippedSources_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a FIFO") << "fifo";
  }

  void addShowsSkippedSources() {
    QFETCH(QString, kind);
    const QString archive = Game();
    const QString src = Folder("src");
    WriteFile(src + "/good.txt", "good");
    const QString odd = src + "/odd";
    // For "missing" nothing is created, so the path names no file. A FIFO without a writer would
    // block a plain open for reading, so an add that tried one would hang here.
    if (kind == "fifo") QVERIFY(::mkfifo(QFile::encodeName(odd).constData(), 0600) == 0);
    Start(archive);
    auto box = AnswerBox(QMessageBox::Ok);
    // The odd source goes first, so storing good.txt shows that the request carries on after a
    // skip.
    AnswerAdd({odd, src + "/good.txt"});
    FrmMain->AddFile1Click();
    QVERIFY(box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Add"));
    QVERIFY2(box->Text.startsWith("Skipped") && box->Text.contains(odd), qPrintable(box->Text));
    // The other source was stored all the same.
    QCOMPARE(StoredBytes(archive, "good.txt"), QByteArray("good"));
    QCOMPARE(FrmMain->StatusPanel1->text(), QStringLiteral("1 file added"));
  }

  void failedWriteLeavesTheArchiveAsItWas() {
    const QString archive = Game();
    const QString src = Folder("src");
    WriteFile(src + "/big.bin", Incompressible(20000, 3));
    const QByteArray before = ReadFile(archive);
    vfs::test::TFaultInjectingFileSystem faulty;
    vfs::TFileSystem::Install(&faulty);
    Start(archive);
    // Set after Start, and counted from the writes made so far, so that opening the archive is not
    // hit. If opening had made three writes, the fourth would fail as if the disk were full.
    faulty.Fail(vfs::test::TFaultOp::Write, faulty.Writes() + 1, ENOSPC);
    auto box = AnswerBox(QMessageBox::Ok);
    AnswerAdd({src + "/big.bin"});
    FrmMain->AddFile1Click();
    vfs::TFileSystem::Install(nullptr);
    QVERIFY(faulty.Failed());
    QVERIFY(box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Error"));
    QVERIFY2(box->Text.contains("left as it was"), qPrintable(box->Text));
    QCOMPARE(FrmMain->StatusPanel1->text(), QStringLiteral("Nothing was changed: the archive was left as it was"));
    // Starts as true, so the check passes only if StoredBytes reports the file as absent.
    bool found = true;
    StoredBytes(archive, "big.bin", &found);
    QVERIFY(!found);
    // Compares the whole file, so leftover bytes or a changed length would fail as well as a
    // changed entry.
    QCOMPARE(ReadFile(archive), before);
    // The window goes on with the archive as it is.
    QVERIFY(!FrmMain->Archive()->IsReadOnly());
    QVERIFY(FrmMain->AddFile1->isEnabled());
  }

  // --- deleting ------------------------------------------------------------------------

  void deleteOfManyEntriesShowsTheGauge() {
    const QString archive = tmp_.filePath("many.vfs");
    QList<TFixtureFile> files;
    for (int i = 0; i < 200; ++i) files.push_back({QStringLiteral("many\\f%1.txt").arg(i), QByteArray::number(i)});
    MakeArchive(archive, files);
    // Changes gather their writes until they commit: held there, every
    // entry is deleted and the gauge shows it.
    TGateFileSystem gate(archive.toStdString(), 0, TGateFileSystem::Writes);
    vfs::TFileSystem::Install(&gate);
    Start(archive);
    FrmMain->Report1Click();
    // The list shows the 200 files rather than the one folder that holds them, so selecting all of
    // it gives the delete 200 entries.
    QCOMPARE(FrmMain->Model->RowCount(), 200);
    FrmMain->SelectAll1Click();
    // Armed only once the window is open, so that nothing written while opening can be held.
    gate.ArmWrites();
    bool gauge = false, full = false;
    QString status;
    AnswerBox(QMessageBox::Yes);
    WhenModal([&](QWidget* w) { return w == FrmMessage && gate.Holding(); }, [&](QWidget*) {
      gauge = ShowsTheGauge();
      full = WaitFor([] {
        return FrmMessage->ProgressBar->MaxValue() == 200 && FrmMessage->ProgressBar->Progress() == 200;
      });
      // Read while the worker is still held, because the status line changes when the request
      // ends.
      status = FrmMain->StatusPanel1->text();
      gate.Release();
    });
    FrmMain->DeleteFile1Click();
    vfs::TFileSystem::Install(nullptr);
    QVERIFY(gauge);
    QVERIFY(full);
    QCOMPARE(status, QStringLiteral("Deleting: 200 of 200 entries"));
    QCOMPARE(FrmMain->Model->RowCount(), 0);
    vfs::TVFSFile a;
    a.Open(archive.toStdString(), true, {}, vfs::TAccess::ReadOnly);
    QCOMPARE(a.Tree->FileCount(), 0u);
    QVERIFY(vfs::CheckArchive(archive.toStdString()).Findings.empty());
  }

  // --- writing the hash list ---------------------------------------------------------------

  void writeHashListIsARequestUnderTheLock() {
    const QString archive = Game();
    const QString list = QString::fromStdString(vfs::HashFileNameOf(archive.toStdString()));
    {
      // The engine writes a reference list first. The scope ends before the window opens, so this
      // object's hold on the archive is gone by then.
      vfs::TVFSFile a;
      a.Open(archive.toStdString(), true);
      a.Tree->WriteHashFile();
    }
    const QByteArray written = ReadFile(list);  // as the engine writes it
    QVERIFY(!written.isEmpty());
    TGateFileSystem gate(list.toStdString(), 1);
    vfs::TFileSystem::Install(&gate);
    Start(archive);
    // Removed so that a list found later can only have come from the window's request.
    QFile::remove(list);
    // Another program holds the archive: nothing is written, and the box says why.
    const int lockWait = vfs::TVFSFile::LockWaitMs;
    // The limit is static and so shared by every archive object. Shortening it makes the refusal
    // come quickly; it is restored afterwards so that other tests keep the usual wait.
    vfs::TVFSFile::LockWaitMs = 50;
    // Held by pointer so that the lock can be dropped at a chosen moment, between the refused
    // request and the one that must succeed.
    auto other = std::make_unique<vfs::TVFSFile>();
    other->Open(archive.toStdString(), true);
    auto refused = AnswerBox(QMessageBox::Ok);
    FrmMain->WriteHF1Click();
    other.reset();
    vfs::TVFSFile::LockWaitMs = lockWait;
    QVERIFY(refused->Seen);
    QCOMPARE(refused->Caption, QStringLiteral("Error"));
    QVERIFY(!QFile::exists(list));
    // The refused request never got as far as opening the list, so the lock is taken before any
    // writing starts.
    QCOMPARE(gate.Opened(), 0);
    // The worker writes it, held here at its temporary file, while the
    // window shows the progress window and holds the exclusive lock.
    bool waiting = false, lockedOut = false;
    WhenModal([&](QWidget* w) { return w == FrmMessage && gate.Holding(); }, [&](QWidget*) {
      waiting = FrmMessage->isVisible() && !QFile::exists(list);
      // The probe must fail at once: the lock cannot come free until this same handler releases
      // the gate, so any wait would be wasted.
      vfs::TVFSFile::LockWaitMs = 0;
      vfs::TVFSFile probe;
      // The exception is caught here because it must not pass through Qt's event loop. That even a
      // read-only open is refused shows that the lock is exclusive.
      try {
        probe.Open(archive.toStdString(), true, {}, vfs::TAccess::ReadOnly);
      } catch (const vfs::EVFSError&) {
        lockedOut = true;
      }
      vfs::TVFSFile::LockWaitMs = lockWait;
      gate.Release();
    });
    FrmMain->WriteHF1Click();
    vfs::TFileSystem::Install(nullptr);
    QVERIFY(waiting);
    QVERIFY(lockedOut);
    QCOMPARE(ReadFile(list), written);
    QVERIFY(!QFile::exists(list + ".tmp"));
  }

  void failedHashListWriteKeepsTheOldList() {
    const QString archive = Game();
    const QString list = QString::fromStdString(vfs::HashFileNameOf(archive.toStdString()));
    // Recognisable old contents: a list that was truncated or partly overwritten would no longer
    // match at the end.
    WriteFile(list, "the list from before");
    vfs::test::TFaultInjectingFileSystem faulty;
    vfs::TFileSystem::Install(&faulty);
    Start(archive);
    faulty.Fail(vfs::test::TFaultOp::Write, faulty.Writes() + 1, ENOSPC);
    auto box = AnswerBox(QMessageBox::Ok);
    FrmMain->WriteHF1Click();
    vfs::TFileSystem::Install(nullptr);
    QVERIFY(faulty.Failed());
    QVERIFY(box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Error"));
    QVERIFY2(box->Text.startsWith("The hash list could not be written."), qPrintable(box->Text));
    QCOMPARE(ReadFile(list), QByteArray("the list from before"));
  }

  // --- repair --------------------------------------------------------------------------

  void repairMendsADamagedArchive() {
    QByteArray big;
    const QString path = DamagedArchive(&big);
    const QString name = QFileInfo(path).fileName();
    Start();
    QVERIFY(!FrmMain->Repair1->isEnabled());
    // Queued before the open, because the report of the damage comes up while InitOpen is still
    // running.
    auto damaged = AnswerBox(QMessageBox::Ok);
    FrmMain->InitOpen(path);
    QVERIFY(damaged->Seen);
    QVERIFY(FrmMain->Archive()->IsReadOnly());
    QVERIFY(!FrmMain->AddFile1->isEnabled());
    QVERIFY(FrmMain->Repair1->isEnabled());
    QCOMPARE(FrmMain->Repair1->parent(), FrmMain->CommandsMenu);

    // No leaves it as it was.
    const QByteArray before = ReadFile(path);
    auto no = AnswerBox(QMessageBox::No);
    FrmMain->Repair1Click();
    QVERIFY(no->Seen);
    QCOMPARE(no->Caption, QStringLiteral("Repair"));
    QVERIFY2(no->Text.contains(name), qPrintable(no->Text));
    QCOMPARE(ReadFile(path), before);
    QVERIFY(FrmMain->Archive()->IsReadOnly());

    std::shared_ptr<TSeenBox> changes;
    // The second answer is queued only when the first box is being answered. Queued together, both
    // would be waiting for a message box and the OK could go to the question. Until then changes
    // is null, hence the null check below.
    auto yes = AnswerBox(QMessageBox::Yes, [&] { changes = AnswerBox(QMessageBox::Ok); });
    FrmMain->Repair1Click();
    QVERIFY(yes->Seen);
    QVERIFY(changes && changes->Seen);
    QCOMPARE(changes->Caption, QStringLiteral("Repair"));
    QVERIFY2(changes->Text.contains("big.bin") && changes->Text.contains("outside"), qPrintable(changes->Text));

    QVERIFY(vfs::CheckArchive(path.toStdString()).Findings.empty());
    // The window shows the repaired archive, open for changing.
    QVERIFY(FrmMain->Archive() && !FrmMain->Archive()->IsReadOnly());
    QVERIFY(FrmMain->AddFile1->isEnabled());
    // Repair stays available on a sound archive: it depends on the file being writable, not on
    // damage.
    QVERIFY(FrmMain->Repair1->isEnabled());
    QVERIFY(Captions().contains("big.bin") && Captions().contains("small.txt"));
    {
      // A fresh object reads the result from disk, independent of what the window holds in memory.
      vfs::TVFSFile a;
      a.Open(path.toStdString(), true);
      QVERIFY(!a.IsReadOnly());
      QVERIFY(a.Damage().empty());
    }
    // big.bin was cut to the clusters before the broken link.
    const QByteArray kept = StoredBytes(path, "big.bin");
    // Tested as a non-empty, strictly shorter prefix of the original, so the test doesn't fix the
    // exact length that survives.
    QVERIFY2(!kept.isEmpty() && kept.size() < big.size() && big.startsWith(kept), qPrintable(QString::number(kept.size())));
    QCOMPARE(StoredBytes(path, "small.txt"), Incompressible(100, 8));
  }

  void repairNeedsAWritableFile() {
    if (::geteuid() == 0) QSKIP("every file can be written with the rights of root");
    QByteArray big;
    const QString path = DamagedArchive(&big);
    // Damage alone leaves Repair enabled, as the test above shows, so the file mode is what must
    // disable it here.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    AnswerBox(QMessageBox::Ok);  // opened read-only
    Start(path);
    QVERIFY(FrmMain->Archive()->IsReadOnly());
    QVERIFY(!FrmMain->Repair1->isEnabled());
  }

  // --- an interrupted change -----------------------------------------------------------

  // Another program's change (an add and a delete) that dies at its commit,
  // leaving its journal beside the archive; the archive's bytes from before.
  QByteArray LeaveInterruptedChange(const QString& archive) {
    const std::string path = archive.toStdString();
    const QString list = QString::fromStdString(vfs::HashFileNameOf(path));
    // Both files are saved because the trial run below really carries out the change and can alter
    // either of them.
    const QByteArray before = ReadFile(archive), listBefore = ReadFile(list);
    const QString source = Folder("src") + "/big.bin";
    WriteFile(source, Incompressible(9000, 4));
    // Run twice with the same steps, once to count the writes and once to die. The file system is
    // passed to this object alone and not installed, so a window that is already open keeps its
    // own.
    auto change = [&](vfs::TFileSystem* fs) {
      vfs::TVFSFile a;
      a.Open(path, true, {}, vfs::TAccess::ReadWrite, fs);
      a.Tree->AddFile(-1, source.toStdString());
      a.Tree->DeleteNode(a.Tree->FindPath("readme.txt"), false);
      a.WriteHeader(false);
    };
    // A change that dies at its commit, with its journal on disk.
    uint64_t writes = 0;
    {
      vfs::test::TFaultInjectingFileSystem counting;
      change(&counting);
      writes = counting.Writes();
    }
    // Puts back what the trial run changed, so that the second run starts from the same bytes and
    // its writes fall at the same counts.
    WriteFile(archive, before);
    WriteFile(list, listBefore);
    {
      vfs::test::TFaultInjectingFileSystem faulty;
      // Late enough for the journal to be on disk, but short of the final writes: if the trial
      // made 30, the crash is set at 28.
      faulty.CrashAt(writes - 2);
      // The simulated crash arrives as an exception and is swallowed here. Callers confirm with
      // HasJournal that the change really was left unfinished.
      try {
        change(&faulty);
      } catch (const vfs::test::TSimulatedCrash&) {
      }
    }
    return before;
  }

  // Qt Test doesn't run this or the helper above as tests, although both stand among the slots,
  // since they take arguments and return values.
  bool HasJournal(const QString& archive) {
    return QFile::exists(QString::fromStdString(vfs::JournalPathOf(archive.toStdString())));
  }

  void rolledBackChangeIsNotedOnce() {
    const QString archive = Game();
    const QByteArray before = LeaveInterruptedChange(archive);
    QVERIFY(HasJournal(archive));

    Start(archive);
    QVERIFY2(FrmMain->StatusPanel1->text().contains("interrupted change was rolled back"),
             qPrintable(FrmMain->StatusPanel1->text()));
    QVERIFY(!HasJournal(archive));
    QCOMPARE(ReadFile(archive), before);
    // The interrupted change had deleted readme.txt, so its presence shows that the window lists
    // the archive as it was after the rollback.
    QVERIFY(Captions().contains("readme.txt"));
    // Said once: the next open has nothing to tell.
    FrmMain->InitOpen(archive);
    QVERIFY(FrmMain->StatusPanel1->text().isEmpty());
  }

  void rollbackAtARequestsLockIsNotedOnce() {
    const QString archive = Game();
    // Opened while the archive is still sound. Opening it after the interrupted change would do
    // the rollback there, and no request would have anything to report.
    Start(archive);
    // While the window sits idle, holding no lock, another program dies in
    // the middle of a change; the window's next request rolls it back.
    LeaveInterruptedChange(archive);
    QVERIFY(HasJournal(archive));
    const QString src = Folder("more");
    WriteFile(src + "/new.txt", Compressible(3000));
    AnswerAdd({src + "/new.txt"});
    FrmMain->AddFile1Click();
    QVERIFY(!HasJournal(archive));
    const QString note = FrmMain->StatusPanel1->text();
    QVERIFY2(note.startsWith("Note: an interrupted change was rolled back"), qPrintable(note));
    // The note shares the status line with the request's own result, so this makes sure that the
    // rollback is not mentioned twice.
    QVERIFY2(note.count("rolled back") == 1, qPrintable(note));
    QVERIFY(Captions().contains("readme.txt"));
    QVERIFY(Captions().contains("new.txt"));
    // big.bin belonged to the change that died, while new.txt came from the window's own request,
    // so only the latter may be listed.
    QVERIFY(!Captions().contains("big.bin"));
    // The next request has nothing to tell.
    WriteFile(src + "/other.txt", Compressible(100));
    AnswerAdd({src + "/other.txt"});
    FrmMain->AddFile1Click();
    QVERIFY2(!FrmMain->StatusPanel1->text().contains("rolled back"), qPrintable(FrmMain->StatusPanel1->text()));
    QVERIFY(Captions().contains("other.txt"));
  }
};

// Supplies main with a QApplication, which widgets need. The moc file is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TRequestTests)
#include "request_tests.moc"
