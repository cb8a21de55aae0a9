// The window's filter box, rename in place, new folders, moves by Cut and
// Paste and by dragging rows, Test Archive and Update from Folder: each
// through the window as the user drives it, checked in the archive after.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>

#include "AppGlobals.h"
#include "ArchiveModel.h"
#include "DragFileList.h"
#include "FilterBar.h"
#include "FormMessage.h"
#include "FormTestArchive.h"
#include "FormUpdatePreview.h"
#include "GuiTestSupport.h"
#include "NameCommands.h"
#include "ProgressRelay.h"
#include "TestArchive.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "Zarvik1.h"

using namespace guitest;

namespace {

// Polls done about every 10 ms with the event loop running, so queued work can go on in between.
// The count adds up the waits, not the time done itself takes. done is tested before the limit:
// with a limit of 100 it is asked at 0, 10 and so on up to 100, eleven times, before false comes
// back.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= timeoutMs) return false;
    QTest::qWait(10);
  }
  return true;
}

// The cast isn't checked at run time, so each page put into Lst has to be an item view.
QAbstractItemView* ShownView() { return static_cast<QAbstractItemView*>(FrmMain->Lst->currentWidget()); }
TNameCommands* Names() { return FrmMain->Names; }

// Reads the entry through StoredBytes and keeps just the found flag, so an empty file still counts
// as stored. Paths here are written with backslashes, while the window shows slashes.
bool Stored(const QString& archive, const QString& path) {
  bool found = false;
  StoredBytes(archive, path, &found);
  return found;
}

// Explorer View showing the folder at path ("" the top level).
void ShowFolder(const QString& path) {
  // The view is switched before the address is set, so the folder opens in Explorer View even when
  // List View was showing.
  FrmMain->ExplorerView1->trigger();
  FrmMain->GoToAddress(path.isEmpty() ? QStringLiteral("Root") : path);
}

// The name editor the view opened, or null.
QLineEdit* Editor(int timeoutMs = 2000) {
  // The result of the wait is dropped: the cast on the next line decides, and gives null if the
  // time ran out.
  WaitFor([] { return qobject_cast<QLineEdit*>(FrmMain->focusWidget()) != nullptr; }, timeoutMs);
  auto* editor = qobject_cast<QLineEdit*>(FrmMain->focusWidget());
  // The filter box is a QLineEdit too, so having the focus isn't enough. An editor opened in place
  // is a child of the view's viewport, which tells the two apart.
  return editor && editor->parent() == ShownView()->viewport() ? editor : nullptr;
}

// Types the name into the view's editor and presses Enter.
void TypeName(const QString& name) {
  QLineEdit* editor = Editor();
  // A failed QVERIFY leaves this helper, not the test that called it. The test is marked as failed
  // and its next lines still run.
  QVERIFY(editor);
  editor->setText(name);
  QTest::keyClick(editor, Qt::Key_Return);
}

// Keys reach the window's shortcuts only in the active window, which a
// request's progress window leaves for a moment.
void Press(const QKeySequence& keys) {
  FrmMain->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(FrmMain));
  // The keys go to the view in front, not to whichever widget has the focus, so a shortcut is
  // tried from the listing.
  QTest::keySequence(ShownView(), keys);
}

// Sends a drag of the selected rows over the row showing caption, or over
// target when given, and lets it go there. The file list the drag offers
// must never be asked for its files: a move extracts nothing.
bool DropSelectionOn(const QString& caption, QWidget* target = nullptr) {
  // Set by the callback that would supply the files. The drop counts as good when this is still
  // false at the end.
  bool rendered = false;
  TDragFileList data([&] {
    rendered = true;
    return QList<QUrl>{};
  });
  QPointF at;
  QWidget* over = target;
  if (!over) {
    // Drag events go to the viewport, and visualRect gives its rectangles in the same coordinates,
    // so the row's centre can be used as it is. The caption has to be one that is listed.
    over = ShownView()->viewport();
    at = ShownView()->visualRect(FrmMain->Model->index(RowOf(caption), 0)).center();
  } else {
    at = QPointF(over->rect().center());
  }
  // The events are sent by hand in the order of a real drag: enter, move, drop. No drag loop runs,
  // so neither the mouse nor the desktop takes part.
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(over, &enter);
  QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(over, &move);
  // A target that refuses the move gets no drop, as in a real drag. The test with the file row
  // tool.exe ends here with false.
  if (!move.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(over, &drop);
  return drop.isAccepted() && !rendered;
}

// Answers the folder chooser with folder, then runs then (the next window).
void ChooseFolder(const QString& folder, std::function<void()> then) {
  // Sets up the answer before the chooser opens. The lambda copies folder and then, because this
  // function has returned by the time the chooser is up.
  WhenModal<QFileDialog>([=](QFileDialog* d) {
    d->setDirectory(QFileInfo(folder).absolutePath());
    // fileNameEdit is the object name of the line edit in Qt's own dialog. For a folder /x/town1
    // the dialog is set to /x and the edit to town1.
    if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(QFileInfo(folder).fileName());
    // The next window's handler must be in place before the chooser closes, since the code that
    // opened the chooser goes straight on from there.
    then();
    // QFileDialog declares accept as protected, but it is public in QDialog. The call is virtual,
    // so the file dialog's own version still runs.
    static_cast<QDialog*>(d)->accept();
  });
}

}  // namespace

// The expected bytes are given by size and seed, such as 1024 and 2 for maps/town/a.dat, and must
// agree with what the fixture stores. Paths in archive_ are read back from disk after each action,
// so a test sees what was written and not just what the window shows.
class TNameTests : public TArchiveSuite {
  Q_OBJECT

  QString archive_;

  // Most tests begin here: an archive from Game(), the window showing it, and the window made
  // active so that shortcuts and focus work.
  void Start() {
    archive_ = Game();
    ShowWindow(archive_);
    QVERIFY(FrmMain->Archive());
    Activate();
  }

  // Keys reach the window's shortcuts and focus only in the active window.
  static void Activate() {
    FrmMain->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FrmMain));
  }

  // An archive whose big.bin chain links outside the cluster table: it
  // opens read-only, and the check finds the damage.
  QString DamagedArchive() {
    // The running number gives each call its own file name, so one test can't meet the archive of
    // another.
    const QString path = tmp_.filePath(QStringLiteral("damaged%1.vfs").arg(++serial_));
    TGeometry g;
    g.ClusterSize = 512;
    g.NumClusters = 16;
    // At 512 bytes a cluster, 4000 bytes that don't compress need about 8 clusters. That is long
    // enough to be broken at 2 and still fits in the 16.
    MakeArchive(path, {{QStringLiteral("big.bin"), Incompressible(4000, 9)}}, {}, g);
    BreakChainAfter(path, QStringLiteral("big.bin"), 2);
    return path;
  }

 private slots:
  void initTestCase() { MakeFixture(); }
  void cleanup() {
    // A test that installs its own file system keeps it on the stack. This runs after failed tests
    // too, so the pointer is dropped before the forms close and before the next test starts.
    vfs::TFileSystem::Install(nullptr);
    DestroyForms();
  }

  // --- the filter -----------------------------------------------------------------

  void filterNarrowsTheRows_data() {
    QTest::addColumn<bool>("listView");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("count");
    // Typed in capitals against names in lower case, and matched in the folder part of the path.
    QTest::newRow("paths in List View") << true << "TOWN" << QStringList{"maps/town/a.dat", "maps/town/b.dat"}
                                         << "2 of 6 files";
    // The text spans the slash: it is found in maps/level1.map across the end of the folder and
    // the start of the name.
    QTest::newRow("folder and name") << true << "s/l" << QStringList{"maps/level1.map"} << "1 of 6 files";
    // The match is the folder maps. The count covers files, so a shown folder leaves it at 0 of
    // the 2 files at the top level.
    QTest::newRow("names in Explorer View") << false << "Ma" << QStringList{"maps"} << "0 of 2 files";
    QTest::newRow("nothing matches") << false << "zzz" << QStringList{} << "0 of 2 files";
  }

  void filterNarrowsTheRows() {
    QFETCH(bool, listView);
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    QFETCH(QString, count);
    Start();
    (listView ? FrmMain->Report1 : FrmMain->ExplorerView1)->trigger();
    // Kept in listing order, so that after Escape both the rows and their order have to be back.
    const QStringList all = Captions();
    FrmMain->Find1->trigger();
    QLineEdit* edit = Names()->Filter->Edit;
    QCOMPARE(QApplication::focusWidget(), edit);
    QTest::keyClicks(edit, typed);
    QStringList captions = Captions();
    // Sorted because the order of the listing isn't what this test is about; the expected lists
    // are written in sorted order.
    std::sort(captions.begin(), captions.end());
    QCOMPARE(captions, shown);
    QCOMPARE(FrmMain->StatusPanel0->text(), count);
    // A rebuilt listing keeps the filter.
    FrmMain->RefreshClick();
    QCOMPARE(Captions().size(), shown.size());
    QCOMPARE(FrmMain->StatusPanel0->text(), count);
    // Escape has two effects, checked below: the box is emptied, which brings the rows back, and
    // the focus returns to the listing.
    QTest::keyClick(edit, Qt::Key_Escape);
    QVERIFY(edit->text().isEmpty());
    QCOMPARE(Captions(), all);
    QCOMPARE(QApplication::focusWidget(), ShownView());
  }

  // Works on a bare model with no window. Capitals match small letters from A to Z and other
  // letters must match exactly.
  void filterFoldsOnlyAToZ() {
    TArchiveModel model;
    TListRow plain, accented;
    plain.Caption = QStringLiteral("CAFE.txt");
    accented.Caption = QStringLiteral("café.txt");
    model.Reset({plain, accented});
    model.SetFilter(QStringLiteral("cafe"));
    // Finds CAFE.txt, whose capitals fold. In café.txt the é is not an e, so that row stays out.
    QCOMPARE(model.RowCount(), 1);
    model.SetFilter(QStringLiteral("CAFÉ"));
    // The capital É isn't folded to é, so café.txt doesn't match, and CAFE.txt has no accented
    // letter at all.
    QCOMPARE(model.RowCount(), 0);
    model.SetFilter(QStringLiteral("afé"));
    QCOMPARE(model.RowCount(), 1);
    QCOMPARE(model.Row(0).Caption, accented.Caption);
  }

  // Every keystroke narrows 20,000 rows and repaints the list.
  void filterKeystrokeOverManyRows() {
    Start();
    FrmMain->Report1->trigger();
    // These rows are made up and stand for nothing in the open archive, so the test filters and
    // paints them but doesn't open or select one.
    std::vector<TListRow> rows(20000);
    for (int i = 0; i < int(rows.size()); ++i) {
      TListRow& r = rows[size_t(i)];
      r.Node = uint32_t(i);
      r.Attribs = vfs::vfaFile;
      r.Caption = QStringLiteral("data/level%1/textures/wall%2.dds").arg(i % 40).arg(i);
    }
    FrmMain->Model->Reset(std::move(rows));
    // Lets the list take in the new rows first, so that the first key isn't charged for it.
    QTest::qWait(20);
    QLineEdit* edit = Names()->Filter->Edit;
    qint64 slowest = 0, total = 0;
    // Matches wall1234 and wall12340 to wall12349, which makes the 11 rows counted below.
    const QString typed = QStringLiteral("wall1234");
    for (const QChar c : typed) {
      QElapsedTimer clock;
      clock.start();
      QTest::keyClick(edit, c.toLatin1());
      QApplication::processEvents();
      // repaint draws at once, where update would merely queue it, so the cost of painting falls
      // inside the measured time.
      FrmMain->LstReport->viewport()->repaint();
      slowest = std::max(slowest, clock.nsecsElapsed());
      total += clock.nsecsElapsed();
    }
    qInfo("filter keystroke over 20,000 rows: slowest %.1f ms, mean %.1f ms", slowest / 1e6,
          total / 1e6 / typed.size());
    QCOMPARE(FrmMain->StatusPanel0->text(), QStringLiteral("11 of 20,000 files"));
    // Typing stays responsive: 50 ms a key, with room for a busy machine.
    QVERIFY2(slowest < 150'000'000, qPrintable(QString::number(slowest / 1e6)));
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(FrmMain->Model->RowCount(), 20000);
  }

  // --- rename -----------------------------------------------------------------------

  void f2RenamesInPlace() {
    // The rename happens after the editor has closed, so the test waits for the new row before it
    // reads the archive.
    Start();
    ShowFolder(QStringLiteral("maps/town"));
    SelectRows({QStringLiteral("a.dat")});
    Press(QKeySequence(Qt::Key_F2));
    TypeName(QStringLiteral("Renamed.dat"));
    QVERIFY(WaitFor([] { return RowOf(QStringLiteral("Renamed.dat")) >= 0; }));
    // Asked for in small letters though it was typed with a capital: the lookup ignores case.
    QVERIFY(Stored(archive_, QStringLiteral("maps\\town\\renamed.dat")));
    QVERIFY(!Stored(archive_, QStringLiteral("maps\\town\\a.dat")));
    // The bytes are those a.dat had, so the entry was renamed and not made anew.
    QCOMPARE(StoredBytes(archive_, QStringLiteral("maps\\town\\Renamed.dat")), Incompressible(1024, 2));
    QCOMPARE(FrmMain->StatusPanel1->text(), QStringLiteral("Renamed a.dat to Renamed.dat"));
    // List View renames the name, not the path it shows.
    FrmMain->Report1->trigger();
    SelectRows({QStringLiteral("readme.txt")});
    Press(QKeySequence(Qt::Key_F2));
    QVERIFY(Editor());
    QCOMPARE(Editor()->text(), QStringLiteral("readme.txt"));
    TypeName(QStringLiteral("notes.txt"));
    QVERIFY(WaitFor([] { return RowOf(QStringLiteral("notes.txt")) >= 0; }));
  }

  void renameRefusals_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");
    // maps is a folder at the top level, where readme.txt is too. A folder can't be replaced by a
    // file, so this is refused without a question.
    QTest::newRow("a folder's name") << "maps" << "already exists";
    QTest::newRow("a path") << "a/b.txt" << "Can't rename";
    QTest::newRow("too long") << QString(70, QLatin1Char('n')) << "Can't rename";
    // Two Japanese characters, which Windows-1252 has no codes for.
    QTest::newRow("no Windows-1252 form") << QStringLiteral("\u65e5\u672c.txt") << "Can't rename";
  }

  void renameRefusals() {
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    Start();
    ShowFolder({});
    SelectRows({QStringLiteral("readme.txt")});
    // The whole file is kept, so a refusal that wrote as little as one byte would show.
    const QByteArray before = ReadFile(archive_);
    // The answer has to be arranged before the keys are sent, because the message box is modal and
    // would wait for someone to press OK.
    auto box = AnswerBox(QMessageBox::Ok);
    Press(QKeySequence(Qt::Key_F2));
    TypeName(typed);
    QVERIFY(WaitFor([&] { return box->Seen; }));
    QVERIFY2(box->Text.contains(reason), qPrintable(box->Text));
    // Gives anything queued behind the box a chance to run, so a late change would be caught by
    // the checks below.
    QTest::qWait(20);
    QVERIFY(RowOf(QStringLiteral("readme.txt")) >= 0);
    QCOMPARE(ReadFile(archive_), before);
  }

  void renameOntoAFileAsksFirst() {
    Start();
    ShowFolder(QStringLiteral("maps/town"));
    SelectRows({QStringLiteral("a.dat")});
    auto box = AnswerBox(QMessageBox::No);
    Press(QKeySequence(Qt::Key_F2));
    // Differs from the stored b.dat in case alone, which is enough to clash.
    TypeName(QStringLiteral("B.DAT"));
    QVERIFY(WaitFor([&] { return box->Seen; }));
    QCOMPARE(box->Caption, QStringLiteral("Replace"));
    QTest::qWait(20);
    // After No both files are as they were: b.dat has its own bytes and a.dat is still there.
    QCOMPARE(StoredBytes(archive_, QStringLiteral("maps\\town\\b.dat")), Incompressible(2048, 3));
    QVERIFY(Stored(archive_, QStringLiteral("maps\\town\\a.dat")));
  }

  // --- new folder -----------------------------------------------------------------------

  void newFolderIsNamedInPlace() {
    Start();
    ShowFolder(QStringLiteral("maps"));
    Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    // The folder is in the archive before a name is typed. Naming it is a rename that follows.
    QVERIFY(Stored(archive_, QStringLiteral("maps\\New Folder")));
    QVERIFY(Editor());
    QCOMPARE(Editor()->text(), QStringLiteral("New Folder"));
    QTest::keyClick(Editor(), Qt::Key_Escape);  // keeps the name
    Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    // New Folder is taken by now, so this one is made as New Folder 2 and then renamed. That is
    // why New Folder 2 must be gone at the end.
    TypeName(QStringLiteral("assets"));
    QVERIFY(WaitFor([] { return RowOf(QStringLiteral("assets")) >= 0; }));
    QVERIFY(Stored(archive_, QStringLiteral("maps\\New Folder")));
    QVERIFY(Stored(archive_, QStringLiteral("maps\\assets")));
    QVERIFY(!Stored(archive_, QStringLiteral("maps\\New Folder 2")));
    // Opened a second time, read-only and apart from the window, to see from the file itself that
    // the entry is a folder.
    vfs::TVFSFile a;
    a.Open(archive_.toStdString(), true, {}, vfs::TAccess::ReadOnly);
    QVERIFY(vfs::HasAttr(a.Tree->Node(a.Tree->FindPath("maps\\assets")).Entry->Attribs, vfs::vfaDirectory));
  }

  void newFolderTakesTheNextFreeName() {
    Start();
    ShowFolder({});
    for (int i = 0; i < 2; ++i) {
      Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
      QVERIFY(Editor());
      // Escape closes the editor and leaves the offered name, so the second round finds New Folder
      // in use.
      QTest::keyClick(Editor(), Qt::Key_Escape);
    }
    QVERIFY(Stored(archive_, QStringLiteral("New Folder")));
    QVERIFY(Stored(archive_, QStringLiteral("New Folder 2")));
  }

  // List View lists no folders to name in place: the name is asked first.
  void newFolderInListViewAsksTheName() {
    Start();
    FrmMain->Report1->trigger();
    QString offered;
    // The lambda can hold offered by reference because the dialog opens and closes inside the
    // Press below.
    WhenModal<QInputDialog>([&](QInputDialog* d) {
      offered = d->textValue();
      d->setTextValue(QStringLiteral("textures"));
      d->accept();
    });
    Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    QCOMPARE(offered, QStringLiteral("New Folder"));
    QVERIFY(Stored(archive_, QStringLiteral("textures")));
    QCOMPARE(FrmMain->StatusPanel1->text(), QStringLiteral("Made the folder textures"));
  }

  // --- moves ----------------------------------------------------------------------------

  void cutAndPasteMove() {
    Start();
    ShowFolder({});
    SelectRows({QStringLiteral("readme.txt"), QStringLiteral("tool.exe")});
    Press(QKeySequence::Cut);
    // Cut by itself moves nothing; it makes Paste available, and the move is done when Paste is
    // pressed in another folder.
    QVERIFY(Names()->Paste1->isEnabled());
    ShowFolder(QStringLiteral("maps/town"));
    Press(QKeySequence::Paste);
    QVERIFY(RowOf(QStringLiteral("readme.txt")) >= 0);
    QCOMPARE(StoredBytes(archive_, QStringLiteral("maps\\town\\readme.txt")), Incompressible(1000, 1));
    QCOMPARE(StoredBytes(archive_, QStringLiteral("maps\\town\\tool.exe")), Incompressible(10, 5));
    QVERIFY(!Stored(archive_, QStringLiteral("readme.txt")));
    QCOMPARE(FrmMain->StatusPanel1->text(), QStringLiteral("Moved 2 entries to maps/town"));
    QVERIFY(!Names()->Paste1->isEnabled());  // once only
  }

  // The target maps/town lies inside the folder being moved, so the move would cut the folder off
  // from the tree.
  void folderIntoItselfIsRefused() {
    Start();
    ShowFolder({});
    SelectRows({QStringLiteral("maps")});
    Press(QKeySequence::Cut);
    ShowFolder(QStringLiteral("maps/town"));
    auto box = AnswerBox(QMessageBox::Ok);
    Press(QKeySequence::Paste);
    QVERIFY(box->Seen);
    QVERIFY2(box->Text.contains(QStringLiteral("into itself")), qPrintable(box->Text));
    QVERIFY(Stored(archive_, QStringLiteral("maps\\town\\a.dat")));
    // Dropped onto itself the same.
    ShowFolder({});
    SelectRows({QStringLiteral("maps")});
    auto again = AnswerBox(QMessageBox::Ok);
    // The drop itself is accepted. The refusal comes afterwards as a message box, which is why the
    // test waits for it, unlike after Paste.
    QVERIFY(DropSelectionOn(QStringLiteral("maps")));
    QVERIFY(WaitFor([&] { return again->Seen; }));
    QVERIFY(again->Text.contains(QStringLiteral("into itself")));
  }

  void dropOnAFolderRowOrBackMoves() {
    Start();
    ShowFolder({});
    SelectRows({QStringLiteral("readme.txt")});
    QVERIFY(DropSelectionOn(QStringLiteral("sounds")));
    // The folder shown is the one moved from, so success shows as the row going away.
    QVERIFY(WaitFor([] { return RowOf(QStringLiteral("readme.txt")) < 0; }));
    QCOMPARE(StoredBytes(archive_, QStringLiteral("sounds\\readme.txt")), Incompressible(1000, 1));
    // A file row takes no drop.
    SelectRows({QStringLiteral("sounds")});
    QVERIFY(!DropSelectionOn(QStringLiteral("tool.exe")));
    // Back moves into the folder above the one shown.
    ShowFolder(QStringLiteral("maps/town"));
    SelectRows({QStringLiteral("b.dat")});
    // The caption is left empty because a target widget is given and no row is looked up.
    QVERIFY(DropSelectionOn({}, FrmMain->BackButton));
    QVERIFY(WaitFor([this] { return Stored(archive_, QStringLiteral("maps\\b.dat")); }));
    QVERIFY(!Stored(archive_, QStringLiteral("maps\\town\\b.dat")));
  }

  // --- enabling -----------------------------------------------------------------------------

  void readOnlyArchiveKeepsOnlyTheTest() {
    ShowWindow();
    Activate();
    const QList<QAction*> all{Names()->Rename1, Names()->NewFolder1, Names()->Cut1,
                              Names()->Paste1,  Names()->TestArchive1, Names()->UpdateFromFolder1};
    // With no archive open, each of the actions is off, Test Archive included.
    for (QAction* a : all) QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(!Names()->Filter->isEnabled());
    // Opening the damaged archive puts up a modal box, so its answer is arranged before InitOpen.
    auto box = AnswerBox(QMessageBox::Ok);
    FrmMain->InitOpen(DamagedArchive());
    QVERIFY(box->Seen);
    QVERIFY(FrmMain->Archive()->IsReadOnly());
    for (QAction* a : all)
      QVERIFY2(a->isEnabled() == (a == Names()->TestArchive1), qPrintable(a->objectName()));
    QVERIFY(Names()->Filter->isEnabled());
    // The keys do nothing either.
    ShowFolder({});
    SelectRows({QStringLiteral("big.bin")});
    Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    Press(QKeySequence(Qt::Key_F2));
    // No editor is expected, so the wait is cut to 100 ms; the usual two seconds would be spent in
    // full.
    QVERIFY(!Editor(100));
    QCOMPARE(Captions(), QStringList{QStringLiteral("big.bin")});
  }

  // --- Test Archive -------------------------------------------------------------------------

  void testArchiveReports_data() {
    QTest::addColumn<bool>("damaged");
    QTest::newRow("sound") << false;
    QTest::newRow("damaged") << true;
  }

  void testArchiveReports() {
    QFETCH(bool, damaged);
    ShowWindow();
    Activate();
    if (damaged) {
      // The returned record isn't needed here. The call is made to have the box closed when it
      // comes up.
      AnswerBox(QMessageBox::Ok);
      FrmMain->InitOpen(DamagedArchive());
    } else {
      // With its hash list, which the check compares too.
      const QString sound = Game();
      QVERIFY(QFile::copy(QString(game_).replace(QStringLiteral(".vfs"), QStringLiteral(".ht")),
                          QString(sound).replace(QStringLiteral(".vfs"), QStringLiteral(".ht"))));
      FrmMain->InitOpen(sound);
    }
    QString summary;
    // Starts at -1 so that a report that never opened differs from one with no findings, which
    // gives 0.
    int findings = -1;
    QString firstEntry;
    WhenModal<TFrmTestArchive>([&](TFrmTestArchive* d) {
      summary = d->Summary->text();
      findings = d->Findings->isVisible() ? d->Findings->topLevelItemCount() : 0;
      if (findings > 0) firstEntry = d->Findings->topLevelItem(0)->text(1) + QLatin1Char(' ') + d->Findings->topLevelItem(0)->text(2);
      // The report is modal, so it must be closed here for the trigger below to return.
      d->reject();
    });
    Names()->TestArchive1->trigger();
    if (damaged) {
      QVERIFY2(summary.contains(QStringLiteral("problem")), qPrintable(summary));
      QVERIFY(findings > 0);
      // The space after the name belongs to the test: the column has to hold big.bin and nothing
      // more.
      QVERIFY2(firstEntry.startsWith(QStringLiteral("big.bin ")), qPrintable(firstEntry));
    } else {
      QVERIFY2(summary.contains(QStringLiteral("is sound")), qPrintable(summary + firstEntry));
      QVERIFY(FrmMain->StatusPanel1->text().contains(QStringLiteral("no problems")));
    }
  }

  // Held at a read of the digest's third megabyte: the gauge is up, Abort
  // stops the check there, and the report says it was stopped.
  void testArchiveAbort() {
    const QString path = tmp_.filePath(QStringLiteral("big%1.vfs").arg(++serial_));
    // Four megabytes leave about two still to be read when the gate closes at the second, so an
    // abort there really cuts the check short.
    MakeArchive(path, {{QStringLiteral("big.bin"), Incompressible(4 << 20, 11)}});
    ShowWindow(path);
    Activate();
    TGateFileSystem gate(path.toStdString(), 0, TGateFileSystem::Reads);
    vfs::TFileSystem::Install(&gate);
    gate.ArmReadsFrom(2 << 20);
    // A QVERIFY in the handler would leave just the handler, so what it sees is noted here and
    // checked once the test is over.
    bool gauge = false, counted = false;
    // Acts when the progress window is up and the gate is holding a read. With either one alone
    // the gauge might not be showing yet or the check might still be running on.
    WhenModal([&](QWidget* w) { return w == FrmMessage && gate.Holding(); }, [&](QWidget*) {
      gauge = !FrmMessage->InWaitForm() && FrmMessage->Button1->isVisible() && FrmMessage->Button1->isEnabled();
      counted = WaitFor([] { return FrmMain->Progress->Figures().Pos >= 1024; });
      // Abort is pressed while the read is still held. Released first, the check could run to its
      // end before the click arrived.
      QTest::mouseClick(FrmMessage->Button1, Qt::LeftButton);
      gate.Release();
    });
    QString summary;
    WhenModal<TFrmTestArchive>([&](TFrmTestArchive* d) {
      summary = d->Summary->text();
      d->reject();
    });
    Names()->TestArchive1->trigger();
    // The gate goes away with this function, so it is taken out before the checks, any of which
    // may return early.
    vfs::TFileSystem::Install(nullptr);
    QVERIFY(gauge);
    QVERIFY(counted);
    QVERIFY2(summary.contains(QStringLiteral("stopped before it ended")), qPrintable(summary));
    QCOMPARE(FrmMain->StatusPanel1->text(), QStringLiteral("Test stopped before it ended"));
  }

  // Another program changing the archive keeps its lock: the test says so
  // and reports nothing.
  void testArchiveWhileAnotherProgramChangesIt() {
    Start();
    // The wait is shared by the whole program. It is shortened so the test needn't sit through the
    // usual one, and put back before the checks, which may return early.
    const int saved = vfs::TVFSFile::LockWaitMs;
    vfs::TVFSFile::LockWaitMs = 50;
    vfs::TVFSFile other;
    // Opened for writing in this same process, which stands in for the other program and holds the
    // lock until Close.
    other.Open(archive_.toStdString(), true);
    // Shared with the handler and not held by reference, since the handler may still be waiting
    // when the trigger returns.
    auto reported = std::make_shared<bool>(false);
    WhenModal<TFrmTestArchive>([reported](TFrmTestArchive* d) {
      *reported = true;
      d->reject();
    }, 300);
    auto box = AnswerBox(QMessageBox::Ok);
    Names()->TestArchive1->trigger();
    other.Close();
    vfs::TVFSFile::LockWaitMs = saved;
    QVERIFY(box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Error"));
    QTest::qWait(350);  // past the wait for a report
    QVERIFY(!*reported);
  }

  // --- Update from Folder -----------------------------------------------------------------------

  void updatePreviewThenCancelOrUpdate_data() {
    QTest::addColumn<bool>("removing");
    QTest::addColumn<bool>("ok");
    // Cancelled with the delete box ticked, the choice that would change the most, so leaving the
    // archive alone is tested at its hardest.
    QTest::newRow("cancel") << true << false;
    QTest::newRow("update") << false << true;
  }

  void updatePreviewThenCancelOrUpdate() {
    QFETCH(bool, removing);
    QFETCH(bool, ok);
    Start();
    ShowFolder(QStringLiteral("maps/town"));
    const QString folder = Folder(QStringLiteral("town%1").arg(serial_));
    WriteFile(folder + QStringLiteral("/a.dat"), Incompressible(1024, 2));  // unchanged
    // The same size as the stored b.dat with other bytes, so the size alone doesn't give the
    // change away.
    WriteFile(folder + QStringLiteral("/b.dat"), Incompressible(2048, 33));
    WriteFile(folder + QStringLiteral("/c.dat"), Incompressible(500, 34));
    const QByteArray before = ReadFile(archive_);
    QStringList listed, listedRemoving;
    // Both handlers run inside the trigger below, so they can use the locals of this test by
    // reference.
    ChooseFolder(folder, [&] {
      WhenModal<TFrmUpdatePreview>([&](TFrmUpdatePreview* p) {
        listed = p->Listed();
        p->DeleteBox->setChecked(true);
        listedRemoving = p->Listed();
        p->DeleteBox->setChecked(removing);
        // Nothing is written while the preview is up.
        QCOMPARE(ReadFile(archive_), before);
        if (ok) p->accept();
        else p->reject();
      });
    });
    Names()->UpdateFromFolder1->trigger();
    // M marks a file to replace and A one to add. The unchanged a.dat isn't listed.
    QCOMPARE(listed, (QStringList{QStringLiteral("M maps/town/b.dat"), QStringLiteral("A maps/town/c.dat")}));
    QVERIFY(listedRemoving.isEmpty() == false);
    if (!ok) {
      QCOMPARE(ReadFile(archive_), before);
      return;
    }
    QCOMPARE(StoredBytes(archive_, QStringLiteral("maps\\town\\b.dat")), Incompressible(2048, 33));
    QCOMPARE(StoredBytes(archive_, QStringLiteral("maps\\town\\c.dat")), Incompressible(500, 34));
    QCOMPARE(StoredBytes(archive_, QStringLiteral("maps\\town\\a.dat")), Incompressible(1024, 2));
    QVERIFY(FrmMain->StatusPanel1->text().contains(QStringLiteral("1 added, 1 replaced")));
  }

  void updatePreviewListsRemovals() {
    Start();
    ShowFolder({});
    const QString folder = Folder(QStringLiteral("top"));
    // The same bytes as stored, and the one file in the folder: nothing to add or replace, and
    // everything else at the top level is a candidate for removal.
    WriteFile(folder + QStringLiteral("/readme.txt"), Incompressible(1000, 1));
    QStringList listed;
    ChooseFolder(folder, [&] {
      WhenModal<TFrmUpdatePreview>([&](TFrmUpdatePreview* p) {
        QVERIFY(!p->Buttons->button(QDialogButtonBox::Ok)->isEnabled());  // nothing to add or replace
        p->DeleteBox->setChecked(true);
        listed = p->Listed();
        p->accept();
      });
    });
    Names()->UpdateFromFolder1->trigger();
    // A folder is listed with a slash at its end, a file without one.
    for (const QString& gone : {QStringLiteral("D tool.exe"), QStringLiteral("D maps/")})
      QVERIFY2(listed.contains(gone), qPrintable(listed.join(QLatin1Char(','))));
    QVERIFY(!listed.contains(QStringLiteral("D readme.txt")));
    QVERIFY(!Stored(archive_, QStringLiteral("tool.exe")));
    // Lay inside maps, so removing the folder took its contents along.
    QVERIFY(!Stored(archive_, QStringLiteral("maps\\level1.map")));
    QVERIFY(Stored(archive_, QStringLiteral("readme.txt")));
  }
};

// Starts a QApplication and runs the private slots as tests. The class is declared in this source,
// so its moc output is included right after.
QTEST_MAIN(TNameTests)
#include "name_tests.moc"
