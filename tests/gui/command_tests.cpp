// The window's commands driven through their real dialogs offscreen, with
// the archive checked through the engine afterwards.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QFileSystemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include "AppGlobals.h"
#include "ArchiveDigest.h"
#include "ExpectedReport.h"
#include "FormAbout.h"
#include "FormExtractTo.h"
#include "FormFileInfo.h"
#include "FormMessage.h"
#include "FormNewVFS.h"
#include "FormSelectDir.h"
#include "GuiTestSupport.h"
#include "SpaceMap.h"
#include "VFSAddForm.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "DetailsPanel.h"
#include "Zarvik1.h"
#include "Zarvik_Thread.h"

using namespace guitest;

namespace {

// RowOf gives the row of a caption in the list now shown, and a double click on that row opens the
// directory. To reach a nested one, call it once per level. A failed QVERIFY2 leaves only this
// helper, so the calling test records the failure and still runs on.
void Enter(const QString& directory) {
  const int r = RowOf(directory);
  QVERIFY2(r >= 0, qPrintable(directory));
  FrmMain->LstItemDblClick(r);
}

// Lists a folder as paths relative to it, each directory ending in "/" and standing directly
// before its own contents, as in "maps/", "maps/level1.map". Names are sorted within each
// directory, so a test can compare the result with a fixed list. A folder that doesn't exist gives
// the same empty list as an empty one.
QStringList FilesUnder(const QString& folder) {
  QStringList out;
  QDir root(folder);
  // The lambda calls itself for subdirectories, so it needs a named std::function that it can
  // capture by reference. The path it is given is relative, and empty for the root itself.
  std::function<void(const QString&)> walk = [&](const QString& rel) {
    QDir d(root.filePath(rel));
    for (const QFileInfo& fi : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      const QString name = rel.isEmpty() ? fi.fileName() : rel + "/" + fi.fileName();
      if (fi.isDir()) {
        out << name + "/";
        walk(name);
      } else {
        out << name;
      }
    }
  };
  walk(QString());
  return out;
}

// Answers the destination dialog with a folder, or with Cancel.
void AnswerExtractTo(const QString& destination, bool ok = true) {
  // This only arms the answer: the handler runs later, inside the command that opens the dialog.
  // So it must be called before that command, which blocks until the dialog closes. The captures
  // are copies because this function has returned by then.
  WhenModal<TFrmExtractTo>([=](TFrmExtractTo* d) {
    d->ExtractToEdit->setText(destination);
    QTest::mouseClick(ok ? d->Button1 : d->Button2, Qt::LeftButton);
  });
}

// Types the file's name into the dialog, as the user would, and confirms.
void ChooseFile(QFileDialog* d, const QString& path) {
  // Directory and name are set apart: the dialog is moved to the folder first, so that the bare
  // file name is then resolved there. The file need not exist, which the Save As case relies on.
  const QFileInfo info(path);
  d->setDirectory(info.absolutePath());
  // "fileNameEdit" is the object name of the edit in Qt's own, non-native dialog. Text put there
  // goes through the dialog's rules for typed names, such as adding a default suffix. Without that
  // edit, selectFile is the fallback.
  if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(info.fileName());
  else d->selectFile(path);
  // QFileDialog declares accept as protected, while QDialog has it public. The cast gets past
  // that, and since the function is virtual the QFileDialog version still runs.
  static_cast<QDialog*>(d)->accept();  // QFileDialog's own accept checks the choice
}

// Arms the choice of one file for the next file dialog. The optional hook runs while that dialog
// is open, before the path is entered; an empty function is skipped.
void AnswerFileDialog(const QString& path, std::function<void()> before = {}) {
  WhenModal<QFileDialog>([=](QFileDialog* d) {
    if (before) before();
    ChooseFile(d, path);
  });
}

// Stands in for the browser. QDesktopServices calls its handler by method name through the
// meta-object system, so this must be a QObject and Open must be a slot. The URLs are kept in the
// order they arrive.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Urls;
 public slots:
  void Open(const QUrl& url) { Urls << url; }
};

}  // namespace

// Each private slot is run by QtTest as one test, with cleanup after it, and a slot ending in
// _data supplies the rows of the test it is named after. The tests share a pattern: arm the
// answers to the dialogs, call the command, which returns when the dialogs are done, then check
// the window and the file on disk.
class TCommandTests : public TArchiveSuite {
  Q_OBJECT

  void Start(const QString& archive = {}) {
    // With no archive the window comes up empty, which suits tests that open a file themselves
    // because a message box will follow. The QVERIFY below ends only this helper, not the test
    // that called it.
    ShowWindow(archive);
    if (!archive.isEmpty()) QVERIFY(FrmMain->Archive());
  }

 private slots:
  // Runs once, before the first test.
  void initTestCase() { MakeFixture(); }

  // Runs after each test, also a failed one, so that no form, selection or remembered dialog value
  // carries over to the next.
  void cleanup() { DestroyForms(); }

  // --- extraction ----------------------------------------------------------------

  void extractEverything() {
    // No row is selected here, so the command first asks whether to take everything and only then
    // shows the destination dialog. Both answers are armed before the click.
    Start(Game());
    FrmMain->Report1Click();
    const QString dest = Folder("all");
    auto ask = AnswerBox(QMessageBox::Yes);
    QString filled;
    // Capturing by reference is fine here: the command below doesn't return before the dialog has
    // closed, so the locals outlive the handler.
    WhenModal<TFrmExtractTo>([&](TFrmExtractTo* d) {
      // Choosing a folder in the tree fills the edit.
      d->ShellTreeView1->setCurrentIndex(d->Folders->index(dest));
      filled = d->ExtractToEdit->text();
      QTest::mouseClick(d->Button1, Qt::LeftButton);
    });
    FrmMain->SpeedButton4Click();
    QCOMPARE(filled, dest);
    QVERIFY(ask->Seen);
    QCOMPARE(ask->Caption, QStringLiteral("Extract"));
    QCOMPARE(ask->Text, QStringLiteral("Nothing Selected, Do you want to extract everything?"));
    // Six files and the three folders they need. The archive also holds the empty directory
    // maps\empty, which isn't made when everything is extracted; the next test shows that
    // selecting it does make it.
    QCOMPARE(FilesUnder(dest),
             (QStringList{"maps/", "maps/level1.map", "maps/town/", "maps/town/a.dat",
                          "maps/town/b.dat", "readme.txt", "sounds/", "sounds/beep.wav", "tool.exe"}));
    // The generators give the same bytes for the same arguments, so the expected contents can be
    // rebuilt here. Size and seed must stay equal to those the fixture was made with.
    QCOMPARE(ReadFile(dest + "/maps/level1.map"), Compressible(120000));
    QCOMPARE(ReadFile(dest + "/maps/town/b.dat"), Incompressible(2048, 3));
    QCOMPARE(FrmMain->StatusPanel1->text(), QStringLiteral("6 files extracted"));
    // The progress range counts files, not directories or bytes: level1.map, a.dat, b.dat,
    // readme.txt, beep.wav and tool.exe make 6.
    QCOMPARE(FrmMessage->ProgressBar->MaxValue(), 6);
  }

  void extractSelectionKeepsArchivePaths() {
    Start(Game());
    Enter("maps");
    // A directory with files, a single file and an empty directory, so that one request covers the
    // three kinds of entry.
    SelectRows({"town", "level1.map", "empty"});
    const QString dest = Folder("sel");
    // Starts with a text the edit would never show, so a handler that didn't run can't pass for an
    // empty edit.
    QString first = QStringLiteral("unset");
    WhenModal<TFrmExtractTo>([&](TFrmExtractTo* d) {
      // There is no default folder, also once the tree has the focus.
      QApplication::setActiveWindow(d);
      d->ShellTreeView1->setFocus(Qt::TabFocusReason);
      // Lets the event loop deliver the focus change and whatever the tree does in response before
      // the edit is read.
      QTest::qWait(100);
      first = d->ExtractToEdit->text();
      d->ExtractToEdit->setText(dest);
      QTest::mouseClick(d->Button1, Qt::LeftButton);
    });
    FrmMain->SpeedButton4Click();
    QCOMPARE(first, QString());
    // Full archive paths below the destination; an empty directory makes its folder.
    QCOMPARE(FilesUnder(dest), (QStringList{"maps/", "maps/empty/", "maps/level1.map", "maps/town/",
                                            "maps/town/a.dat", "maps/town/b.dat"}));
    // Three files are counted: level1.map and the two in town. The empty directory makes a folder
    // but adds no step.
    QCOMPARE(FrmMessage->ProgressBar->MaxValue(), 3);
    QCOMPARE(FrmMessage->ProgressBar->Progress(), 3);
    // A typed destination is kept for the next use.
    QString shown;
    // Same window as before, now with another selection. This dialog is only looked at and then
    // cancelled, so nothing more is written.
    SelectRows({"level1.map"});
    WhenModal<TFrmExtractTo>([&](TFrmExtractTo* d) {
      // The tree taking the focus makes a row current; that is no choice.
      QApplication::setActiveWindow(d);
      d->ShellTreeView1->setFocus(Qt::TabFocusReason);
      QTest::qWait(100);
      shown = d->ExtractToEdit->text();
      QTest::mouseClick(d->Button2, Qt::LeftButton);
    });
    FrmMain->SpeedButton4Click();
    QCOMPARE(shown, dest);
  }

  void extractNoAndCancelWriteNothing() {
    Start(Game());
    const QString dest = Folder("none");
    // With "No" the destination dialog must not come at all. The handler below watches for it, and
    // would close it with reject so that a failure shows as a failed check and not as a hang.
    auto no = AnswerBox(QMessageBox::No);
    bool dialogShown = false;
    WhenModal<TFrmExtractTo>([&](TFrmExtractTo* d) {
      dialogShown = true;
      d->reject();
    }, 1500);
    FrmMain->SpeedButton4Click();
    QVERIFY(no->Seen);
    // Waits a little longer than the 1500 given to the watcher above, so that the watcher is over
    // before the next dialog opens. Otherwise it could take the dialog meant for AnswerExtractTo.
    QTest::qWait(1600);
    QVERIFY(!dialogShown);

    SelectRows({"readme.txt"});
    AnswerExtractTo(dest, /*ok=*/false);
    FrmMain->SpeedButton4Click();
    QVERIFY(FilesUnder(dest).isEmpty());

    // An empty destination is refused with a message, not written to, and
    // the dialog stays for another choice.
    bool stayed = false;
    // The box opens from within the click on the dialog's Button1. While it is up, a second answer
    // for the same dialog is armed. That one can run only if the dialog is still there after the
    // box closes, and its Button2 then ends the command.
    auto refused = AnswerBox(QMessageBox::Ok, [&] {
      WhenModal<TFrmExtractTo>([&](TFrmExtractTo* d) {
        stayed = true;
        QTest::mouseClick(d->Button2, Qt::LeftButton);
      });
    });
    AnswerExtractTo(QString());
    FrmMain->SpeedButton4Click();
    QVERIFY(refused->Seen);
    QCOMPARE(refused->Caption, QStringLiteral("Extract"));
    QVERIFY(stayed);
  }

  void unsafeNamesAreSkippedAndListed() {
    // A stored name "../evil" would land outside the destination.
    const QString archive = tmp_.filePath("unsafe.vfs");
    MakeArchive(archive, {{QStringLiteral("good.txt"), QByteArray("good")},
                          {QStringLiteral("evil.txt"), QByteArray("evil")}});
    // The archive is built with a harmless name and the stored entry is renamed afterwards.
    QVERIFY(RenameRootEntry(archive, "evil.txt", "../evil"));

    Start(archive);
    // The destination lies one level below a folder of its own, so "../evil" would arrive as
    // "outer/evil". Listing the parent, not the destination, is what would reveal it.
    const QString parent = Folder("outer");
    const QString dest = parent + "/dest";
    std::shared_ptr<TSeenBox> listed;
    // Question and report are both message boxes, so the second answer is armed only once the
    // first box is up. If the question never comes, listed stays null, which is why it is tested
    // before use below.
    auto ask = AnswerBox(QMessageBox::Yes, [&] { listed = AnswerBox(QMessageBox::Ok); });
    AnswerExtractTo(dest);
    FrmMain->SpeedButton4Click();
    QVERIFY(ask->Seen);
    QCOMPARE(FilesUnder(parent), (QStringList{"dest/", "dest/good.txt"}));
    QVERIFY(listed && listed->Seen);
    QCOMPARE(listed->Caption, QStringLiteral("Extract"));
    QVERIFY2(listed->Text.contains("../evil"), qPrintable(listed->Text));
  }

  void damagedFilesLeaveAPartialOnlyWhenAsked() {
    // big.bin's chain leaves the cluster table after its third cluster.
    const QString archive = tmp_.filePath("partial.vfs");
    TGeometry g;
    // With 512-byte clusters big.bin takes 8 (4000 / 512 = 7.8, rounded up) and small.txt takes 1,
    // so both fit in 16.
    g.ClusterSize = 512;
    g.NumClusters = 16;
    const QByteArray big = Incompressible(4000, 9), small = Incompressible(100, 8);
    MakeArchive(archive, {{QStringLiteral("big.bin"), big}, {QStringLiteral("small.txt"), small}}, {}, g);
    // The index counts from zero: 2 is the third cluster, which leaves 3 * 512 = 1536 bytes that
    // can still be reached.
    BreakChainAfter(archive, QStringLiteral("big.bin"), 2);
    Start();
    // Opening a damaged archive brings up a message of its own, so the window is started empty and
    // the answer is armed before InitOpen.
    auto damaged = AnswerBox(QMessageBox::Ok);
    FrmMain->InitOpen(archive);
    QVERIFY(damaged->Seen);

    for (bool keep : {false, true}) {
      const QString dest = Folder(keep ? "kept" : "plain");
      // An older file with the same name is already there. It must survive in both passes: a file
      // that can't be read whole doesn't replace it.
      WriteFile(dest + "/big.bin", "older");
      std::shared_ptr<TSeenBox> listed;
      auto ask = AnswerBox(QMessageBox::Yes, [&] { listed = AnswerBox(QMessageBox::Ok); });
      // Both flags start at the value that would fail the checks below, so a handler that never
      // ran is noticed.
      bool checkedAtFirst = true, checked = !keep;
      WhenModal<TFrmExtractTo>([&](TFrmExtractTo* d) {
        checkedAtFirst = d->KeepPartial->isChecked();
        d->ExtractToEdit->setText(dest);
        // Clicks only when the state differs from the wanted one, since a click toggles the box.
        // The start state is checked only in the first pass, where keep is false.
        if (checkedAtFirst != keep) QTest::mouseClick(d->KeepPartial, Qt::LeftButton);
        checked = d->KeepPartial->isChecked();
        QTest::mouseClick(d->Button1, Qt::LeftButton);
      });
      FrmMain->SpeedButton4Click();
      QVERIFY(ask->Seen);
      if (!keep) QVERIFY2(!checkedAtFirst, "the box starts unchecked");
      QCOMPARE(checked, keep);
      QVERIFY(listed && listed->Seen);
      QVERIFY2(listed->Text.contains("big.bin"), qPrintable(listed->Text));
      QCOMPARE(ReadFile(dest + "/big.bin"), QByteArray("older"));
      QCOMPARE(ReadFile(dest + "/small.txt"), small);
      if (keep) {
        QCOMPARE(FilesUnder(dest), (QStringList{"big.bin", "big.bin.partial", "small.txt"}));
        // The partial holds the bytes up to the break and nothing made up after it: the first 1536
        // of 4000.
        QCOMPARE(ReadFile(dest + "/big.bin.partial"), big.left(3 * 512));
      } else {
        QCOMPARE(FilesUnder(dest), (QStringList{"big.bin", "small.txt"}));
      }
    }
  }

  void abortStopsExtraction() {
    // Enough files that the request is still running when Abort is clicked.
    const QString archive = tmp_.filePath("many.vfs");
    QList<TFixtureFile> files;
    // Spreads the files over ten directories by the last digit; number 37 becomes d7\f37.bin.
    for (int i = 0; i < 1500; ++i)
      files.push_back({QStringLiteral("d%1\\f%2.bin").arg(i % 10).arg(i), Compressible(40000)});
    TGeometry big;
    big.NumClusters = 40000;
    // The root holds only the directories d0 to d9, so 16 entries are enough for all 1500 files.
    big.RootEntries = 16;
    MakeArchive(archive, files, {}, big);
    Start(archive);
    FrmMain->Report1Click();
    const QString dest = Folder("abort");
    // Selecting each row avoids the "Nothing Selected" question, so the destination dialog is the
    // only one to answer.
    SelectRows(Captions());
    AnswerExtractTo(dest);
    bool aborted = false;
    // This form of WhenModal takes a condition, here the one progress window by its address. The
    // button must go disabled at the click, which shows that the request was taken.
    WhenModal([&](QWidget* w) { return w == FrmMessage; }, [&](QWidget*) {
      QTest::mouseClick(FrmMessage->Button1, Qt::LeftButton);
      aborted = !FrmMessage->Button1->isEnabled();
    });
    FrmMain->SpeedButton4Click();
    QVERIFY(aborted);
    QVERIFY(!FrmMessage->isVisible());
    // It stopped early; what it wrote is whole, and no file is half written.
    QStringList written;
    for (const QString& f : FilesUnder(dest))
      if (!f.endsWith('/')) written << f;
    QVERIFY2(written.size() < 1500, qPrintable(QString::number(written.size())));
    // A file cut off in the middle would be shorter than 40000 bytes.
    for (const QString& f : written) QCOMPARE(ReadFile(dest + "/" + f).size(), 40000);
    QVERIFY2(FrmMain->StatusPanel1->text().endsWith("files extracted, stopped before the end"),
             qPrintable(FrmMain->StatusPanel1->text()));
    // The next command starts normally.
    AnswerExtractTo(dest);
    // The selection still stands, so the same request runs again over the files of the first run.
    // They count again, hence the full 1,500.
    FrmMain->SpeedButton4Click();
    QCOMPARE(FrmMain->StatusPanel1->text(), QStringLiteral("1,500 files extracted"));
  }

  // --- adding ----------------------------------------------------------------------

  void addFolderIntoShownDirectory() {
    const QString archive = Game();
    Start(archive);
    Enter("maps");
    Enter("town");
    const QString pack = Folder("pack");
    WriteFile(pack + "/x.txt", "first");
    WriteFile(pack + "/sub/y.txt", "second");
    QDir().mkpath(pack + "/hollow");

    QString label;
    bool targetHidden = false, okDisabledAtFirst = false;
    // Three levels are at work: this handler runs inside AddFile1Click, and the click on Button4
    // opens a folder dialog whose answer has to be armed just before.
    WhenModal<TFrmAddFile>([&](TFrmAddFile* d) {
      label = d->PathLabel->text();
      // When a directory is shown it is itself the target, as the label says, so the list of
      // targets is hidden.
      targetHidden = d->Dirlst->isHidden();
      okDisabledAtFirst = !d->OKButton->isEnabled();
      WhenModal<TFrmSelectDir>([=](TFrmSelectDir* s) {
        s->SelectPath(pack);
        QTest::mouseClick(s->Button1, Qt::LeftButton);
      });
      QTest::mouseClick(d->Button4, Qt::LeftButton);  // returns once the folder is listed
      QTest::mouseClick(d->OKButton, Qt::LeftButton);
    });
    FrmMain->AddFile1Click();
    QCOMPARE(label, QStringLiteral("Address: Root/maps/town"));
    QVERIFY(targetHidden);
    QVERIFY(okDisabledAtFirst);
    const QString packName = QFileInfo(pack).fileName();
    // The new folder comes before the files, though its name would sort after theirs: directories
    // are listed first.
    QCOMPARE(Captions(), (QStringList{packName, "a.dat", "b.dat"}));
    QCOMPARE(StoredBytes(archive, "maps\\town\\" + packName + "\\x.txt"), QByteArray("first"));
    QCOMPARE(StoredBytes(archive, "maps\\town\\" + packName + "\\sub\\y.txt"), QByteArray("second"));
    bool hollow = false;
    // The last argument reports whether the path exists in the archive. For an empty directory
    // there are no bytes to compare, so this flag is the only proof that it was stored.
    StoredBytes(archive, "maps\\town\\" + packName + "\\hollow", &hollow);
    QVERIFY(hollow);
  }

  void addReplacesAStoredFile() {
    const QString archive = Game();
    Start(archive);
    FrmMain->Report1Click();
    const QString folder = Folder("src");
    WriteFile(folder + "/readme.txt", "brand new text");
    WriteFile(folder + "/extra.bin", "x");
    QStringList targets;
    // Each flag starts at the opposite of what is expected, so both have to be set by the handler.
    bool okAfterAdd = false, okAfterRemove = true;
    WhenModal<TFrmAddFile>([&](TFrmAddFile* d) {
      // At the top level the dialog offers the archive's directories as targets, with "Root" first
      // and nested ones as full paths.
      for (int i = 0; i < d->Dirlst->topLevelItemCount(); ++i) targets << d->Dirlst->topLevelItem(i)->text(0);
      // Two files listed, both removed, "Ok" goes off again; then the one.
      AnswerFileDialog(folder + "/extra.bin", [=] {});
      QTest::mouseClick(d->Button1, Qt::LeftButton);
      okAfterAdd = d->OKButton->isEnabled();
      d->Lst->selectAll();
      QTest::mouseClick(d->Button2, Qt::LeftButton);
      okAfterRemove = d->OKButton->isEnabled();
      AnswerFileDialog(folder + "/readme.txt");
      QTest::mouseClick(d->Button1, Qt::LeftButton);
      QTest::mouseClick(d->OKButton, Qt::LeftButton);
    });
    // Can be armed after the dialog's handler, because the question comes later and is another
    // kind of window.
    auto asked = AnswerBox(QMessageBox::Yes);
    FrmMain->AddFile1Click();
    QCOMPARE(asked->Text, QStringLiteral("Replace 1 stored file at the top level?\n\nreadme.txt"));
    QCOMPARE(targets, (QStringList{"Root", "maps", "maps\\empty", "maps\\town", "sounds"}));
    QVERIFY(okAfterAdd);
    QVERIFY(!okAfterRemove);
    QCOMPARE(StoredBytes(archive, "readme.txt"), QByteArray("brand new text"));
    bool extra = true;
    StoredBytes(archive, "extra.bin", &extra);
    QVERIFY(!extra);
    // Still six: the stored readme.txt was replaced, not added a second time, and extra.bin had
    // been taken off the list.
    QCOMPARE(FrmMain->StatusPanel0->text(), QStringLiteral(" 6 Files"));
  }

  void fullArchiveIsReported() {
    const QString archive = tmp_.filePath("tiny.vfs");
    TGeometry g;
    g.ClusterSize = 512;
    // Eight clusters of 512 bytes are 4096 in all, and small.txt takes one. The 10000 bytes added
    // below need 20, and being incompressible they can't shrink to fit.
    g.NumClusters = 8;
    MakeArchive(archive, {{QStringLiteral("small.txt"), Incompressible(100)}}, {}, g);
    Start(archive);
    const QString big = Folder("big") + "/big.bin";
    WriteFile(big, Incompressible(10000));
    auto error = AnswerBox(QMessageBox::Ok);
    WhenModal<TFrmAddFile>([&](TFrmAddFile* d) {
      // The path goes into the list without a file dialog, so OKEnabled is called by hand to bring
      // the button up to date before the click.
      d->AddPath(big);
      d->OKEnabled();
      QTest::mouseClick(d->OKButton, Qt::LeftButton);
    });
    FrmMain->AddFile1Click();
    QVERIFY(error->Seen);
    QCOMPARE(error->Caption, QStringLiteral("Error"));
    QVERIFY2(error->Text.contains("full"), qPrintable(error->Text));
    // After the failure neither the list nor the file may hold a trace of big.bin, and the file
    // stored earlier must be unharmed.
    QCOMPARE(Captions(), QStringList{"small.txt"});
    bool found = true;
    StoredBytes(archive, "big.bin", &found);
    QVERIFY(!found);
    QCOMPARE(StoredBytes(archive, "small.txt"), Incompressible(100));
  }

  // --- deleting --------------------------------------------------------------------

  void deleteNeedsASelection() {
    Start(Game());
    auto box = AnswerBox(QMessageBox::Ok);
    FrmMain->DeleteFile1Click();
    QVERIFY(box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Delete"));
    QCOMPARE(box->Text, QStringLiteral("No files selected to delete"));
    QCOMPARE(FrmMain->Model->RowCount(), 4);
  }

  void deleteADirectory() {
    const QString archive = Game();
    Start(archive);
    const uint32_t freeBefore = FrmMain->FreeClusters;
    SelectRows({"maps"});
    auto sure = AnswerBox(QMessageBox::Yes);
    FrmMain->DeleteFile1Click();
    QVERIFY(sure->Seen);
    QCOMPARE(Captions(), (QStringList{"sounds", "readme.txt", "tool.exe"}));
    QVERIFY(FrmMain->FreeClusters > freeBefore);
    // The details panel showed the selected directory; with that gone it falls back to the one now
    // shown.
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("Root"));
    vfs::TVFSFile a;
    // Opens the file a second time, read-only, so the checks see what was written to disk and not
    // the window's copy in memory.
    a.Open(archive.toStdString(), true, {}, vfs::TAccess::ReadOnly);
    // Six files less level1.map, a.dat and b.dat. The lookups below check that the subtree went
    // along with the directory.
    QCOMPARE(a.Tree->FileCount(), 3u);
    QCOMPARE(a.Tree->FindPath("maps\\town\\a.dat"), vfs::NotFound);
    QCOMPARE(a.Tree->FindPath("maps"), vfs::NotFound);
    QVERIFY(a.Damage().empty());
  }

  // --- new archive --------------------------------------------------------------------

  void actualSpace_data() {
    QTest::addColumn<QString>("clusterSize");
    QTest::addColumn<QString>("clusters");
    QTest::addColumn<QString>("text");
    // 4096 * 12800 = 52,428,800 bytes, which is 50 * 1,048,576.
    QTest::newRow("defaults") << "4096" << "12800" << "Actual Space: 50 MB";
    QTest::newRow("1024 x 1024") << "1024" << "1024" << "Actual Space: 1 MB";
    // 65536 * 65536 is 2^32, which leaves 0 in 32 bits. In the next row -1 * 1 becomes
    // 4,294,967,295, shown rounded as 4 GB.
    QTest::newRow("wraps at 32 bits") << "65536" << "65536" << "Actual Space: 0 Bytes";
    QTest::newRow("negative wraps") << "-1" << "1" << "Actual Space: 4 GB";
    QTest::newRow("not a number") << "abc" << "12800" << "Actual Space: Error";
    QTest::newRow("empty") << "4096" << "" << "Actual Space: Error";
  }

  void actualSpace() {
    QFETCH(QString, clusterSize);
    QFETCH(QString, clusters);
    QFETCH(QString, text);
    Start();
    QString shown;
    WhenModal<TFrmNewVFS>([&](TFrmNewVFS* d) {
      d->ClusterSizeEdit->clear();
      // Typed key by key, so the label is recalculated through the edit's own signals, as for a
      // user.
      QTest::keyClicks(d->ClusterSizeEdit, clusterSize);
      d->NumClustersEdit->clear();
      QTest::keyClicks(d->NumClustersEdit, clusters);
      shown = d->ActualSpaceLabel->text();
      QTest::mouseClick(d->CancelButton, Qt::LeftButton);
    });
    FrmMain->NewButtonClick();
    QCOMPARE(shown, text);
  }

  void newArchiveChecks_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("clusterSize");
    QTest::addColumn<QString>("clusters");
    QTest::addColumn<QString>("roots");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file") << false << "4096" << "12800" << "64" << "Type a filename, or choose one with Save As.";
    QTest::newRow("cluster size") << true << "4k" << "12800" << "64"
                                  << "Cluster Size may only be a whole number";
    // The first field is valid though untidy: " 0042" reads as 42. The error is about the second
    // field, so the first has already been accepted and rewritten, which the test checks for this
    // row.
    QTest::newRow("clusters") << true << " 0042" << "many" << "64"
                              << "Number of Clusters may only be a whole number";
    QTest::newRow("roots") << true << "4096" << "12800" << ""
                           << "Max Number of Root Files may only be a whole number";
    QTest::newRow("zero clusters") << true << "4096" << "0" << "64"
                                   << "This archive can't be created: the number of clusters must be at least 1.";
    QTest::newRow("negative roots") << true << "4096" << "10" << "-3"
                                    << "This archive can't be created: the number of root entries must be at least 1.";
    // Only the limit is looked for in the message. 2147483647 is 2^31 - 1, and 65536 * 65536 is
    // twice 2^31.
    QTest::newRow("too large") << true << "65536" << "65536" << "64" << "2147483647";
  }

  void newArchiveChecks() {
    QFETCH(bool, named);
    QFETCH(QString, clusterSize);
    QFETCH(QString, clusters);
    QFETCH(QString, roots);
    QFETCH(QString, message);
    const QString open = Game();
    Start(open);
    const QString target = tmp_.filePath("never.vfs");
    std::shared_ptr<TSeenBox> box;
    bool stayedOpen = false;
    QString clusterSizeAfter;
    WhenModal<TFrmNewVFS>([&](TFrmNewVFS* d) {
      d->FilenameEdit->setText(named ? target : QString());
      d->ClusterSizeEdit->setText(clusterSize);
      d->NumClustersEdit->setText(clusters);
      d->MaxNumRootFilesEdit->setText(roots);
      // Armed inside the dialog's handler because the box opens on top of the dialog. The click on
      // OkButton returns only after the box is answered, so the edit read next shows its state
      // after the check.
      box = AnswerBox(QMessageBox::Ok, [&] { stayedOpen = d->isVisible(); });
      QTest::mouseClick(d->OkButton, Qt::LeftButton);
      clusterSizeAfter = d->ClusterSizeEdit->text();
      QTest::mouseClick(d->CancelButton, Qt::LeftButton);
    });
    FrmMain->NewButtonClick();
    QVERIFY(box && box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Error"));
    QVERIFY2(box->Text.contains(message), qPrintable(box->Text));
    QVERIFY(stayedOpen);
    if (QTest::currentDataTag() == QLatin1String("clusters")) QCOMPARE(clusterSizeAfter, QStringLiteral("42"));
    // Nothing was closed or created.
    QVERIFY(!QFile::exists(target));
    QVERIFY(FrmMain->Archive());
    QVERIFY(FrmMain->windowTitle().contains(QFileInfo(open).fileName()));
  }

  void newArchiveRefusesAnIdWithNoWindows1252Form() {
    const QString open = Game();
    Start(open);
    const QString target = tmp_.filePath("never.vfs");
    WhenModal<TFrmNewVFS>([&](TFrmNewVFS* d) {
      d->FilenameEdit->setText(target);
      d->IdStringEdit->setText(QStringLiteral("\u65E5\u672C"));
      // Unlike the field checks above, no Cancel follows: this click has to end the dialog itself,
      // or NewButtonClick would never return.
      QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    std::shared_ptr<TSeenBox> box = AnswerBox(QMessageBox::Ok);
    FrmMain->NewButtonClick();
    QVERIFY(box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Error"));
    QVERIFY2(box->Text.contains("Windows-1252"), qPrintable(box->Text));
    QVERIFY(!QFile::exists(target));
    QVERIFY(FrmMain->Archive());
    QVERIFY(FrmMain->windowTitle().contains(QFileInfo(open).fileName()));
  }

  void newArchiveIsCreatedAndOpened() {
    Start(Game());
    const QString folder = Folder("new");
    WhenModal<TFrmNewVFS>([&](TFrmNewVFS* d) {
      // Armed before the click on SaveAsButton, which opens the file dialog and returns once it is
      // closed.
      AnswerFileDialog(folder + "/fresh");  // the default extension is added
      QTest::mouseClick(d->SaveAsButton, Qt::LeftButton);
      d->IdStringEdit->setText("abc");
      QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    FrmMain->NewButtonClick();
    const QString created = folder + "/fresh.vfs";
    QCOMPARE(FrmNewVFS->FilenameEdit->text(), created);
    // A new archive doesn't reserve its data space. The cluster table takes 12800 rows of 8 bytes,
    // 102,400 in all, and the other 5,940 bytes are everything else, far from the 50 MB it can
    // hold.
    QCOMPARE(QFileInfo(created).size(), 108340);
    QCOMPARE(FrmMain->windowTitle(), QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT " - fresh.vfs [abc]"));
    QCOMPARE(FrmMain->Model->RowCount(), 0);
    QCOMPARE(FrmMain->FreeClusters, 12800u);

    // The report of the new archive.
    QStringList lines;
    bool readOnly = false;
    WhenModal<TFrmFileInfo>([&](TFrmFileInfo* d) {
      lines = d->FileInfoRE->toPlainText().split('\n');
      readOnly = d->FileInfoRE->isReadOnly();
      d->accept();
    });
    FrmMain->Header1Click();
    QVERIFY(readOnly);
    // The digest depends on the bytes of this very file, so it is worked out from them and not
    // written down as a constant.
    const std::vector<uint8_t> file = vfs::test::ReadBytes(created.toStdString());
    QStringList expected;
    for (const std::string& line : vfs::test::ExpectedReport(
             {.Digest = vfs::test::Hex(vfs::test::HeaderDigest(file).data(), 16), .IdString = "abc"}))
      expected << QString::fromStdString(line);
    QCOMPARE(lines, expected);

    // The dialog keeps its values; "Cancel" leaves the open archive alone.
    WhenModal<TFrmNewVFS>([&](TFrmNewVFS* d) {
      // The form outlives its first use, so the id typed before must still be there.
      QCOMPARE(d->IdStringEdit->text(), QStringLiteral("abc"));
      QTest::mouseClick(d->CancelButton, Qt::LeftButton);
    });
    FrmMain->NewButtonClick();
    QCOMPARE(FrmMain->windowTitle(), QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT " - fresh.vfs [abc]"));
  }

  void openThroughTheDialog() {
    Start();
    const QString archive = Game();
    AnswerFileDialog(archive);
    FrmMain->Open1Click();
    QVERIFY(FrmMain->Archive());
    QCOMPARE(FrmMain->Model->RowCount(), 4);
  }

  // --- defragmentation ----------------------------------------------------------

  // Twenty one-cluster files, every second one deleted, then five
  // two-cluster files stored into the holes: five fragmented files.
  QString FragmentedArchive() {
    // A new number for each call keeps a test that builds several of these archives from writing
    // over an earlier one.
    const QString path = tmp_.filePath(QStringLiteral("frag%1.vfs").arg(++serial_));
    TGeometry g;
    g.ClusterSize = 512;
    g.NumClusters = 64;
    QList<TFixtureFile> singles;
    // 500 bytes fit one 512-byte cluster. The number doubles as the seed, so each file has
    // contents of its own and mixed-up clusters would show.
    for (int i = 0; i < 20; ++i) singles << TFixtureFile{QStringLiteral("f%1.bin").arg(i), Incompressible(500, uint32_t(i))};
    MakeArchive(path, singles, {}, g);
    vfs::TVFSFile a;
    a.Open(path.toStdString(), true);
    // Deletes the ten odd numbers, which leaves ten free clusters, each between two files that
    // stay.
    for (int i = 1; i < 20; i += 2) a.Tree->DeleteByPath(QStringLiteral("f%1.bin").arg(i).toStdString(), false);
    QTemporaryDir staging;
    for (int i = 0; i < 5; ++i) {
      const QString file = staging.filePath(QStringLiteral("g%1.bin").arg(i));
      WriteFile(file, Incompressible(1000, uint32_t(100 + i)));
      // The first argument is the parent; with -1 the file goes to the top level. Five files of
      // 1000 bytes need two clusters each, just the ten that were freed.
      a.Tree->AddFile(-1, file.toStdString());
    }
    // Written once, after the last change, so that the tables in the file agree with the tree
    // before the path is handed out.
    a.WriteHeader(false);
    return path;
  }

  void defragmentation() {
    Start(Game());
    auto none = AnswerBox(QMessageBox::Ok);
    FrmMain->Defragment1Click();
    QVERIFY(none->Seen);
    QCOMPARE(none->Caption, QStringLiteral("Defragment"));
    QCOMPARE(none->Text, QStringLiteral("No Defragmentation is needed."));
    // The command must give the main window back to the user also when there was nothing to do.
    QVERIFY(FrmMain->isEnabled());

    const QString path = FragmentedArchive();
    FrmMain->InitOpen(path);
    QCOMPARE(FrmMain->FragFiles, 5u);
    FrmMain->Defragment1Click();
    QCOMPARE(FrmMain->FragFiles, 0u);
    QVERIFY(FrmMain->SpaceUsedBevel->toolTip().startsWith("Fragmented Files: 0 "));
    // Moving clusters must not alter a byte. The files that were never fragmented are checked as
    // well, since their clusters may have been moved to make room.
    for (int i = 0; i < 5; ++i)
      QCOMPARE(StoredBytes(path, QStringLiteral("g%1.bin").arg(i)), Incompressible(1000, uint32_t(100 + i)));
    for (int i = 0; i < 20; i += 2)
      QCOMPARE(StoredBytes(path, QStringLiteral("f%1.bin").arg(i)), Incompressible(500, uint32_t(i)));
  }

  void abortStopsDefragmentation() {
    const QString path = FragmentedArchive();
    // The probe lives in a block of its own, so it is closed before the window opens the same
    // file.
    uint64_t dataOffset = 0;
    {
      vfs::TVFSFile probe;
      probe.Open(path.toStdString(), true, {}, vfs::TAccess::ReadOnly);
      dataOffset = probe.DataOffset;
    }
    TGateFileSystem gate(path.toStdString(), 0, TGateFileSystem::Reads);
    // Installed before the window opens the archive, so that the archive's reads go through the
    // gate, but armed only after the opening, which would otherwise be held itself.
    vfs::TFileSystem::Install(&gate);
    Start(path);
    // Held at the first move, which reads its clusters' part of the file.
    gate.ArmReadsFrom(dataOffset);
    bool clicked = false;
    // Waiting for the gate as well as the window makes the moment certain: Abort is clicked while
    // a move is held, neither before the work began nor after it ended.
    WhenModal([&](QWidget* w) { return w == FrmMessage && gate.Holding(); }, [&](QWidget*) {
      QTest::mouseClick(FrmMessage->Button1, Qt::LeftButton);
      clicked = true;
      // Has to come after the click. The held read goes on only now, and the worker then finds the
      // request to stop.
      gate.Release();
    });
    FrmMain->Defragment1Click();
    // Taken out before the first check: a failed check returns at once, and the gate, a local,
    // would be gone while still installed.
    vfs::TFileSystem::Install(nullptr);
    QVERIFY(clicked);
    // Partly done: the entry in progress was finished, the rest wait.
    QVERIFY2(FrmMain->FragFiles > 0 && FrmMain->FragFiles < 5, qPrintable(QString::number(FrmMain->FragFiles)));
    vfs::TVFSFile a;
    a.Open(path.toStdString(), true, {}, vfs::TAccess::ReadOnly);
    QVERIFY(a.Damage().empty());
    for (int i = 0; i < 5; ++i)
      QCOMPARE(StoredBytes(path, QStringLiteral("g%1.bin").arg(i)), Incompressible(1000, uint32_t(100 + i)));
  }

  // --- debug tools ------------------------------------------------------------------

  void clusterCheck() {
    Start(Game());
    auto fine = AnswerBox(QMessageBox::Ok);
    FrmMain->DebugClusters1Click();
    QVERIFY(fine->Seen);
    QCOMPARE(fine->Caption, QStringLiteral("Cluster Check"));
    QCOMPARE(fine->Text, QStringLiteral("No Errors Found"));

    // Cluster row 5 of a file's chain names itself as its successor.
    const QString looped = tmp_.filePath("looped.vfs");
    TGeometry g;
    g.ClusterSize = 512;
    g.NumClusters = 16;
    MakeArchive(looped, {{QStringLiteral("big.bin"), Incompressible(4000)}}, {}, g);
    vfs::TVFSFile probe;
    probe.Open(looped.toStdString(), true);
    // A row of the table is 8 bytes long, so row 5 starts 40 bytes in. The 4000-byte file takes 8
    // clusters, which puts that row within its chain.
    const uint64_t row = probe.ClusterTableOffset + 8 * 5;
    probe.Close();
    QFile f(looped);
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.seek(qint64(row));
    // Two little-endian 32-bit values, 1 and 6. The second is the link, stored one higher than the
    // cluster it names: 6 leads to cluster 5, as the message at the end confirms.
    const char bytes[8] = {1, 0, 0, 0, 6, 0, 0, 0};
    f.write(bytes, 8);
    f.close();
    // The loop is already noticed on opening, with a box of its own, before the check is asked
    // for.
    auto damaged = AnswerBox(QMessageBox::Ok);
    FrmMain->InitOpen(looped);
    QVERIFY(damaged->Seen);
    auto loop = AnswerBox(QMessageBox::Ok);
    FrmMain->DebugClusters1Click();
    QCOMPARE(loop->Text, QStringLiteral("Error: Cluster Next = ClusterID = 5"));
  }

  void compareHashFiles() {
    const QString archive = Game();
    Start(archive);
    const QString ht = QString(archive).replace(".vfs", ".ht");
    // Removed first, so that its existence afterwards proves that the command wrote it. The copy
    // below is removed because QFile::copy refuses to overwrite.
    QFile::remove(ht);
    FrmMain->WriteHF1Click();
    QVERIFY(QFile::exists(ht));
    const QString copy = tmp_.filePath("copy.ht");
    QFile::remove(copy);
    QFile::copy(ht, copy);

    // The command asks for two files in turn, both with a QFileDialog. The second answer is armed
    // from within the first dialog, which the same handler then closes, so the order of the two
    // paths is fixed.
    auto compare = [&](const QString& first, const QString& second) {
      auto box = AnswerBox(QMessageBox::Ok);
      WhenModal<QFileDialog>([=](QFileDialog* d) {
        AnswerFileDialog(second);
        ChooseFile(d, first);
      });
      FrmMain->CompareHashFiles1Click();
      return box;
    };
    auto same = compare(ht, copy);
    QVERIFY(same->Seen);
    QCOMPARE(same->Caption, QStringLiteral("CompareHashFiles"));
    QCOMPARE(same->Text, QStringLiteral("Is Same"));

    // Lists of different length: the internal error, shown, and the program goes on.
    const QString other = tmp_.filePath("other.vfs");
    MakeArchive(other, {{QStringLiteral("only.txt"), QByteArray("1")}});
    auto differ = compare(ht, tmp_.filePath("other.ht"));
    QVERIFY(differ->Seen);
    QCOMPARE(differ->Caption, QStringLiteral("Error"));
    QVERIFY2(differ->Text.contains("CompairHashFiles: X <> Count"), qPrintable(differ->Text));
    QVERIFY(FrmMain->isVisible() && FrmMain->Archive());
  }

  // --- help and about -------------------------------------------------------------------

  void helpPagesOpenTheSite() {
    Start();
    TUrlCatcher catcher;
    // Takes over the https scheme for this process, so the actions reach the catcher and no
    // browser is started.
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    qputenv("CORVANTA_SUPPORT_SITE", "https://help.example.test/");
    FrmMain->OnlineModSupport1->trigger();
    FrmMain->GetSupport1->trigger();
    FrmMain->Updates1->trigger();
    // Both settings are undone before the comparison, which returns on failure; the handler would
    // otherwise still point to a local that is gone.
    qunsetenv("CORVANTA_SUPPORT_SITE");
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(catcher.Urls,
             (QList<QUrl>{QUrl("https://help.example.test/online_support.php?product=corvanta_modding"),
                          QUrl("https://help.example.test/online_support.php?product=corvanta"),
                          QUrl("https://help.example.test/online_updates.php?product=corvanta")}));

    QStringList headings, lines;
    QString version;
    WhenModal<TFrmAbout>([&](TFrmAbout* d) {
      for (QLabel* l : d->findChildren<QLabel*>()) {
        if (l->font().bold()) headings << l->text();
        lines << l->text();
        // The lower right corner of each label, in the dialog's coordinates, must lie inside the
        // dialog, so no line of the credits is cut off.
        QVERIFY2(d->rect().contains(l->mapTo(d, l->rect().bottomRight())), qPrintable(l->text()));
      }
      version = d->Version->text();
      QTest::mouseClick(d->CloseButton, Qt::LeftButton);
    });
    FrmMain->About1Click();
    QCOMPARE(headings, (QStringList{"Programmer", "Beta Testers", "Special Thanks", "Libraries"}));
    // Every library the window links is credited with its licence.
    for (const char* library : {"Qt 6", "Multimedia", "zlib", "libdeflate", "OpenSSL", "libxcb"})
      QVERIFY2(lines.join('\n').contains(QLatin1String(library)), library);
    QCOMPARE(version, QStringLiteral("Corvanta version ") + QLatin1String(kProgramVersion));
    QVERIFY(FrmMain->windowTitle().startsWith(QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT)));
  }
};

// Supplies main with a QApplication, which widgets need, and runs the private slots. The include
// after it brings in the meta-object code for the Q_OBJECT classes defined in this source file,
// which would not link without it.
QTEST_MAIN(TCommandTests)
#include "command_tests.moc"
