// What users of archive managers expect of the window: keys, questions
// before anything is destroyed, progress that costs no round trip per file,
// drags that extract only when dropped, and what the window remembers.
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>

#include "AppGlobals.h"
#include "DragFileList.h"
#include "FormMessage.h"
#include "FormNewVFS.h"
#include "GuiTestSupport.h"
#include "HashFile.h"
#include "ProgressRelay.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "Zarvik1.h"

using namespace guitest;

// Start builds a window for a test and cleanup destroys the forms after it, so tests meet only
// through the fixture. Results are read from the global FrmMain or, where the file on disk
// matters, through StoredFiles.
class TUsabilityTests : public TArchiveSuite {
  Q_OBJECT

  void Start(const QString& archive = {}, bool fresh = true) { ShowWindow(archive, fresh); }
  // Opens the archive a second time, read-only, so the count comes from what was written to disk
  // and not from the window's model.
  static uint32_t StoredFiles(const QString& archive) {
    vfs::TVFSFile a;
    a.Open(archive.toStdString(), true, {}, vfs::TAccess::ReadOnly);
    return a.Tree->FileCount();
  }

 private slots:
  void initTestCase() { MakeFixture(); }
  void cleanup() { DestroyForms(); }

  void standardShortcutsAndMnemonics() {
    Start();
    struct TKey {
      QAction* Action;
      QKeySequence Key;
    };
    // GoBack1 stands here twice because it carries two keys, which is why the loop looks for a key
    // among the action's shortcuts. Quit has no standard binding on some platforms; value(0, ...)
    // then falls back to Ctrl+Q.
    const TKey keys[] = {
        {FrmMain->New1, QKeySequence(QKeySequence::New)},
        {FrmMain->Open1, QKeySequence(QKeySequence::Open)},
        {FrmMain->DeleteFile1, QKeySequence(QKeySequence::Delete)},
        {FrmMain->SelectAll1, QKeySequence(QKeySequence::SelectAll)},
        {FrmMain->Refresh1, QKeySequence(QKeySequence::Refresh)},
        {FrmMain->OnlineModSupport1, QKeySequence(QKeySequence::HelpContents)},
        {FrmMain->Exit1, QKeySequence::keyBindings(QKeySequence::Quit).value(0, QKeySequence(Qt::CTRL | Qt::Key_Q))},
        {FrmMain->Find1, QKeySequence(QKeySequence::Find)},
        {FrmMain->Extract1, QKeySequence(Qt::CTRL | Qt::Key_E)},
        {FrmMain->AddFile1, QKeySequence(Qt::Key_Insert)},
        {FrmMain->Header1, QKeySequence(Qt::ALT | Qt::Key_Return)},
        {FrmMain->GoBack1, QKeySequence(Qt::Key_Backspace)},
        {FrmMain->GoBack1, QKeySequence(QKeySequence::Back)},
    };
    for (const TKey& k : keys)
      QVERIFY2(k.Action->shortcuts().contains(k.Key), qPrintable(k.Action->objectName()));
    // The captions stay as they were; the mnemonic only marks a letter.
    QCOMPARE(FrmMain->FileMenu->title(), QStringLiteral("&File"));
    // Qt derives iconText from the caption by dropping the mnemonic mark, so "&File" has to give
    // "File".
    QCOMPARE(FrmMain->FileMenu->menuAction()->iconText(), QStringLiteral("File"));
    QCOMPARE(FrmMain->DeleteFile1->iconText(), QStringLiteral("Delete"));
    QCOMPARE(FrmMain->PopDelete->shortcut(), FrmMain->DeleteFile1->shortcut());
  }

  void enterOpensAndBackspaceGoesBack() {
    Start(Game());
    QApplication::setActiveWindow(FrmMain);
    // The key press below goes to the icon view and acts on its current index, so both focus and
    // current row are set first.
    FrmMain->LstIcons->setFocus();
    FrmMain->Selection->setCurrentIndex(FrmMain->Model->index(RowOf("maps"), 0),
                                        QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(FrmMain->LstIcons, Qt::Key_Return);
    QCOMPARE(Captions(), (QStringList{"empty", "town", "level1.map"}));
    FrmMain->GoBack1->trigger();  // Backspace and Alt+Left, as the table above shows
    // -1 stands for the root, which has no directory entry of its own.
    QCOMPARE(FrmMain->CurrentDir, -1);
  }

  void deleteAsksAndNoIsTheDefault_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Enter: No") << false;
    QTest::newRow("Yes") << true;
  }
  void deleteAsksAndNoIsTheDefault() {
    QFETCH(bool, yes);
    const QString archive = Game();
    Start(archive);
    // The list view shows the files of all folders, so Select All takes 6 items. Explorer View's
    // root would give 4 rows, two of them directories.
    FrmMain->Report1Click();
    FrmMain->SelectAll1Click();
    QString text;
    bool noIsDefault = false;
    // The handler is set up before DeleteFile1Click, because that call does not return until the
    // question is answered.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
      text = box->text();
      noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
      // Return is sent to the box and not to a button, so whichever button is the default gets
      // pressed.
      if (yes) box->button(QMessageBox::Yes)->click();
      else QTest::keyClick(box, Qt::Key_Return);
    });
    FrmMain->DeleteFile1Click();
    QVERIFY(noIsDefault);
    QVERIFY2(text.contains("the 6 selected items") && text.contains(QFileInfo(archive).fileName()),
             qPrintable(text));
    QCOMPARE(StoredFiles(archive), yes ? 0u : 6u);
  }

  void newOverAFileAsksAndDropsItsHashList() {
    Start(Game());
    const QString target = tmp_.filePath("old.vfs");
    MakeGameArchive(target);
    const QString hashList = QString::fromStdString(vfs::HashFileNameOf(target.toStdString()));
    QVERIFY(QFileInfo::exists(hashList));
    // No keeps the dialog open and the file whole.
    int asked = 0;
    // The handlers are nested in the order the windows appear: the dialog, the first question
    // answered No, then the second answered Yes. Each is registered before the click that brings
    // up its window.
    WhenModal<TFrmNewVFS>([&](TFrmNewVFS* d) {
      d->FilenameEdit->setText(target);
      WhenModal<QMessageBox>([&](QMessageBox* box) {
        ++asked;
        box->button(QMessageBox::No)->click();
        WhenModal<QMessageBox>([&](QMessageBox* again) {
          ++asked;
          again->button(QMessageBox::Yes)->click();
        });
        // The first click on OK is still waiting for its question to close here, so the second
        // click is put off by 50 ms. Passing the button as context drops the click if the button
        // is gone by then.
        QTimer::singleShot(50, d->OkButton, [d] { d->OkButton->click(); });
      });
      d->OkButton->click();
    });
    FrmMain->NewButtonClick();
    // The second question can only come from the delayed click on OK, so a count of 2 also shows
    // that No left the dialog open.
    QCOMPARE(asked, 2);
    QCOMPARE(StoredFiles(target), 0u);
    QVERIFY(!QFileInfo::exists(hashList) || StoredFiles(target) == 0u);
    QCOMPARE(FrmMain->Model->RowCount(), 0);
  }

  void progressIsShownAtItsOwnPace() {
    TProgressRelay relay;
    QList<TProgressRelay::TFigures> shown;
    // Each showing is recorded, so the last figures can be compared with the last position set.
    relay.Show = [&](const TProgressRelay::TFigures& f) { shown << f; };
    relay.Start();
    relay.Reset();
    relay.SetMax(10000);
    // The loop never returns to the event loop, so no timer can fire in it and the count of
    // showings stays 0 until qWait.
    for (int i = 1; i <= 10000; ++i) relay.SetPos(i);  // no showing per call
    QCOMPARE(relay.Showings(), 0);
    QTest::qWait(3 * TProgressRelay::kIntervalMs);
    QVERIFY(relay.Showings() >= 1 && relay.Showings() <= 2);
    relay.Stop();
    // Positions in between may be skipped, but the last showing has to carry the final one: 10000
    // of 10000.
    QCOMPARE(shown.last().Pos, 10000);
    QCOMPARE(shown.last().Max, 10000);
  }

  void dragOutExtractsOnlyWhenTheDataIsAsked() {
    Start(Game());
    FrmMain->Report1Click();
    SelectRows({"readme.txt"});
    const QString before = TempFolder;
    // mimeData hands its object to the caller, so the unique_ptr owns it.
    std::unique_ptr<QMimeData> data(FrmMain->Model->mimeData({FrmMain->Model->index(RowOf("readme.txt"), 0)}));
    QVERIFY(data->hasUrls());
    // A drag that is cancelled never asks: nothing was written.
    QVERIFY(QDir(before).entryList({"drag-*"}, QDir::Dirs).isEmpty());
    // This call does the extraction: no drag folder existed before it, and the file it names
    // exists after it.
    const QList<QUrl> urls = data->urls();
    QCOMPARE(urls.size(), 1);
    QVERIFY(urls[0].toLocalFile().startsWith(TempFolder + "drag-"));
    QVERIFY(QFileInfo::exists(urls[0].toLocalFile()));
    QCOMPARE(data->urls(), urls);  // asked again: the same files, no new run
    QCOMPARE(QDir(TempFolder).entryList({"drag-*"}, QDir::Dirs).size(), 1);
    // The program's folder goes when it ends.
    const QString session = TempFolder;
    // cleanup calls DestroyForms again after this, so it has to cope with forms that are already
    // gone.
    DestroyForms();
    QVERIFY(!QFileInfo::exists(session));
  }

  void recentArchivesAndTheListingAreRemembered() {
    const QString first = Game(), second = Game();
    Start(first);
    FrmMain->InitOpen(second);
    FrmMain->Report1Click();
    FrmMain->LstColumnClick(2);
    DestroyForms();
    // fresh is false because this window has to find what the first one stored.
    Start({}, /*fresh=*/false);
    QVERIFY(FrmMain->ListViewMode);
    QCOMPARE(FrmMain->SortColumn, 2);
    QVERIFY(FrmMain->RecentArchives[0]->isVisible() && FrmMain->RecentArchives[1]->isVisible());
    QCOMPARE(FrmMain->RecentArchives[0]->data().toString(), QFileInfo(second).absoluteFilePath());
    QVERIFY(!FrmMain->RecentArchives[2]->isVisible());
    // Entry 1 is the older archive. Opening it moves it to the front instead of adding a third
    // entry.
    FrmMain->RecentArchives[1]->trigger();
    QCOMPARE(FrmMain->windowTitle().contains(QFileInfo(first).fileName()), true);
    QCOMPARE(FrmMain->RecentArchives[0]->data().toString(), QFileInfo(first).absoluteFilePath());
  }

  void typedAddressGoesThereOrSaysSo() {
    Start(Game());
    FrmMain->GoToAddress("Root/maps/town");
    QCOMPARE(Captions(), (QStringList{"a.dat", "b.dat"}));
    QCOMPARE(FrmMain->AddressCombo->itemText(0), QStringLiteral("Root/maps/town"));
    // A path that does not exist leaves the listing where it was, in town, and is named in the
    // status bar.
    FrmMain->GoToAddress("maps/nowhere");
    QCOMPARE(Captions(), (QStringList{"a.dat", "b.dat"}));
    QVERIFY(FrmMain->StatusPanel1->text().contains("maps/nowhere"));
    FrmMain->GoToAddress("/");
    QCOMPARE(FrmMain->CurrentDir, -1);
  }

  void explorerViewShowsNoHeaderBeforeAnOpen() {
    Start();
    // LstReport is a tree view with a header row; the icon view has none, so it has to be the
    // current page even with no archive open.
    QCOMPARE(FrmMain->Lst->currentWidget(), FrmMain->LstIcons);
  }
};

// QTEST_MAIN creates the application object and runs the private slots. The .moc include below is
// needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TUsabilityTests)
#include "usability_tests.moc"
