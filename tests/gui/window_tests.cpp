// The main window offscreen: start-up and the command line, opening,
// both listing views, sorting, navigation, the details panel, the space
// strip, the worker's modes and the progress window.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "AppGlobals.h"
#include "FormMessage.h"
#include "SpaceStrip.h"
#include "GuiTestSupport.h"
#include "UiText.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsTypes.h"
#include "DetailsPanel.h"
#include "Zarvik1.h"
#include "Zarvik_Thread.h"
#include "corvanta/Archive.h"
#include "corvanta/Requests.h"

using namespace guitest;

namespace {

// Gives each registered type a plain square of its own colour, so no test depends on the icons of
// the machine's theme.
QImage SolidIcon(QColor colour) {
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(colour);
  return img;
}

// The address list from top to bottom: the current folder comes first, then its parents, with
// "Root" last.
QStringList AddressEntries() {
  QStringList out;
  for (int i = 0; i < FrmMain->AddressCombo->count(); ++i) out << FrmMain->AddressCombo->itemText(i);
  return out;
}

// Both pages of Lst are item views, so the cast gives the one on show; another kind of widget
// there would give null.
QAbstractItemView* ShownView() {
  return qobject_cast<QAbstractItemView*>(FrmMain->Lst->currentWidget());
}

// Clicks the row in whichever view is on show. A failed QVERIFY here marks the test as failed but
// leaves only this helper, so the calling test goes on to its next line.
void ClickRow(const QString& caption, Qt::KeyboardModifiers modifiers = {}, bool twice = false) {
  const int r = RowOf(caption);
  QVERIFY2(r >= 0, qPrintable(caption));
  QAbstractItemView* view = ShownView();
  // Item views put off their layout after a model change. Without forcing it, visualRect could
  // answer from the old listing and the click would land on the wrong row or on none.
  view->doItemsLayout();
  const QRect rect = view->visualRect(FrmMain->Model->index(r, 0));
  QVERIFY(rect.isValid());
  // visualRect gives viewport coordinates, so the click goes to the viewport and not to the view
  // around it.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, rect.center());
  if (twice) QTest::mouseDClick(view->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// An item view takes a double click as the second press of a pair.
void DoubleClick(const QString& caption) { ClickRow(caption, {}, true); }

// True only if all of these commands are enabled. With a read-only archive some are and some are
// not, so both this function and ArchiveCommandsDisabled return false.
bool ArchiveCommandsEnabled() {
  return FrmMain->SpeedButton4->isEnabled() && FrmMain->AddButton->isEnabled() &&
         FrmMain->DeleteButton->isEnabled() && FrmMain->DefragmentButton->isEnabled() &&
         FrmMain->CommandsMenu->menuAction()->isEnabled() &&
         FrmMain->ViewMenu->menuAction()->isEnabled() &&
         FrmMain->SelectionMenu->menuAction()->isEnabled() && FrmMain->Header1->isEnabled();
}

// Written out and not as the negation of ArchiveCommandsEnabled, which would already be true with
// a single command disabled.
bool ArchiveCommandsDisabled() {
  return !FrmMain->SpeedButton4->isEnabled() && !FrmMain->AddButton->isEnabled() &&
         !FrmMain->DeleteButton->isEnabled() && !FrmMain->DefragmentButton->isEnabled() &&
         !FrmMain->CommandsMenu->menuAction()->isEnabled() &&
         !FrmMain->ViewMenu->menuAction()->isEnabled() &&
         !FrmMain->SelectionMenu->menuAction()->isEnabled() && !FrmMain->Header1->isEnabled();
}

// Counts showings and hidings of a window.
class TShowCounter : public QObject {
 public:
  int Shown = 0;
  int Hidden = 0;
  // Returning false lets the event go on to the watched window, so counting does not change how it
  // behaves.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) ++Shown;
    if (e->type() == QEvent::Hide) ++Hidden;
    return false;
  }
};

}  // namespace

// Tests that need the main window go through StartWindow and usually Open, then act on the global
// FrmMain and read its widgets and model. The gauge test and two of the worker tests build their
// own objects instead. cleanup takes the forms down after each test, and game_ is shared, so a
// test that changes an archive works on another file.
class TWindowTests : public TArchiveSuite {
  Q_OBJECT

  std::function<void(const QString&)> defaultThreadError_ = TZarvikThread::ThreadErrorHandler;

  // Settings are cleared before the forms are created, so nothing remembered from an earlier test
  // gets in. The wait for exposure matters because clicks and item positions need a window that is
  // really shown.
  void StartWindow(const QStringList& args = {}) {
    ClearSettings();
    CreateForms(args, &registry_);
    FrmMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FrmMain));
  }
  // For archives expected to open without complaint. The progress window has to be gone when
  // InitOpen returns, so callers can read the listing at once. Tests of damaged files call
  // InitOpen themselves, with an answer ready for the error box.
  void Open(const QString& path) {
    FrmMain->InitOpen(path);
    QVERIFY(!FrmMessage->isVisible());
  }

 private slots:
  void initTestCase() {
    // DestroyForms takes away the last window between tests; with Qt's default setting that could
    // ask the application to quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Fixes number formats, so expected texts such as "117.19 KB" do not change with the machine's
    // locale.
    QLocale::setDefault(QLocale::c());
    using TIcon = TFileTypeRegistry::TIconLocation;
    // The three types differ on purpose: .txt has a class name and its own icon, .wav takes its
    // opener's icon and has no class name, .exe has both. The .dat and .map files of the fixture
    // are not registered here, which exercises the fallbacks.
    registry_.Types[QStringLiteral(".txt")] = {.ProgramId = QStringLiteral("text/plain"),
                                               .ContentType = QStringLiteral("text/plain"),
                                               .ClassName = QStringLiteral("Plain Text"),
                                               .Icon = TIcon{TIcon::OwnIcon, SolidIcon(Qt::red)}};
    registry_.Types[QStringLiteral(".wav")] = {.ProgramId = QStringLiteral("audio/x-wav"),
                                               .ContentType = QStringLiteral("audio/x-wav"),
                                               .Icon = TIcon{TIcon::OpenerIcon, SolidIcon(Qt::blue)}};
    // This icon is registered although the listing is expected to ignore it:
    // listViewRowsAndColumns wants the built-in image 2 for tool.exe.
    registry_.Types[QStringLiteral(".exe")] = {
        .ProgramId = QStringLiteral("application/x-ms-dos-executable"),
        .ClassName = QStringLiteral("Program"),
        .Icon = TIcon{TIcon::OwnIcon, SolidIcon(Qt::yellow)}};

    game_ = tmp_.filePath(QStringLiteral("game.vfs"));
    MakeGameArchive(game_);
  }

  void cleanup() {
    DestroyForms();
    // threadErrorReportsTheMode installs a handler that refers to a local variable. Putting the
    // default back here keeps later errors from calling into a test that has ended, even when that
    // test stopped early.
    TZarvikThread::ThreadErrorHandler = defaultThreadError_;
  }

  // --- start-up -------------------------------------------------------------------

  // Explorer View's grid is as wide as the longest name, so none is cut.
  void explorerViewShowsWholeNames() {
    QList<TFixtureFile> files;
    // The number is padded to four digits, so the names run from pause_0001.png to pause_0035.png
    // and have equal length. The extra name below has one character more, 15 against 14.
    for (int i = 1; i <= 35; ++i) files.append({QStringLiteral("pause_%1.png").arg(i, 4, 10, QLatin1Char('0')), "x"});
    files.append({QStringLiteral("dot_crimson.png"), "x"});
    const QString archive = tmp_.filePath(QStringLiteral("names.vfs"));
    MakeArchive(archive, files);
    StartWindow();
    Open(archive);
    FrmMain->ExplorerView1Click();
    // Measured with the view's own font, since that is the font the names are drawn in.
    const QFontMetrics metrics(FrmMain->LstIcons->font());
    for (int r = 0; r < FrmMain->Model->RowCount(); ++r) {
      const QString name = FrmMain->Model->Row(r).Caption;
      const QRect cell = FrmMain->LstIcons->visualRect(FrmMain->Model->index(r, 0));
      QVERIFY2(cell.width() >= metrics.horizontalAdvance(name), qPrintable(name));
    }
  }

  // The window's size comes back in the next run, and the Open dialog
  // starts in the folder of the archive opened last.
  void rememberedBetweenRuns() {
    StartWindow();
    // An odd size that no default is likely to match, so finding it again means it was stored.
    FrmMain->resize(911, 577);
    const QString folder = tmp_.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(folder);
    const QString archive = folder + QStringLiteral("/game.vfs");
    // QFile::copy refuses to overwrite, so a file left there would make the copy below fail.
    QFile::remove(archive);
    QVERIFY(QFile::copy(game_, archive));
    Open(archive);
    DestroyForms();

    // The forms are created directly because StartWindow would clear the settings this test is
    // about.
    CreateForms({}, &registry_);
    FrmMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FrmMain));
    QCOMPARE(FrmMain->size(), QSize(911, 577));
    QString shownFolder;
    // The dialog is only asked for its folder and then rejected, so no archive is opened.
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      shownFolder = d->directory().absolutePath();
      d->reject();
    });
    FrmMain->Open1Click();
    QCOMPARE(shownFolder, QFileInfo(folder).absoluteFilePath());
  }

  // What another program adds shows on F5 and when the window is activated.
  void otherProgramsChangesShow() {
    StartWindow();
    const QString archive = Game();
    Open(archive);
    // Acts as the other program, with its own handle on the same file. The handle goes away when
    // the lambda returns, so the change is finished before the window looks again.
    const auto addElsewhere = [&](const std::string& name) {
      auto other = corvanta::Archive::Open(archive.toStdString(), corvanta::Access::Change);
      QVERIFY(corvanta::Write(*other, name, {'x'}).Ok());
    };
    addElsewhere("first.txt");
    // The window must not pick up the change by itself; otherwise the check after Refresh1 would
    // prove nothing.
    QVERIFY(!Captions().contains("first.txt"));
    QCOMPARE(FrmMain->Refresh1->shortcut(), QKeySequence(QKeySequence::Refresh));
    QVERIFY(FrmMain->ViewMenu->actions().contains(FrmMain->Refresh1));
    FrmMain->Refresh1->trigger();
    QVERIFY(Captions().contains("first.txt"));

    addElsewhere("second.txt");
    // Called directly in place of a real window activation. Unlike F5, it has to notice for itself
    // that the file has changed.
    FrmMain->RefreshIfChanged();
    QVERIFY(Captions().contains("second.txt"));
  }

  void startsEmptyInExplorerView() {
    StartWindow();
    QCOMPARE(FrmMain->windowTitle(), QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT));
    // Major and minor only: "v1.2", never the patch level "v1.2.0".
    QCOMPARE(QStringLiteral(CORVANTA_VERSION_SHORT).count(QLatin1Char('.')), 1);
    // The dot after the short version matters: "1.2" is a prefix of "1.20.0" too, but "1.2." is
    // not.
    QVERIFY(QStringLiteral(CORVANTA_VERSION).startsWith(QStringLiteral(CORVANTA_VERSION_SHORT ".")));
    QVERIFY(FrmMain->ExplorerView1->isChecked());
    QVERIFY(!FrmMain->Report1->isChecked());
    QVERIFY(FrmMain->AddressPanel->isVisible());
    QVERIFY(!FrmMain->FileInfoPanel->Inner->isVisible());
    QVERIFY(ArchiveCommandsDisabled());
    QVERIFY(!FrmMain->PopupAttached());
    // These three have to work without an archive, or the user could neither get one nor leave.
    QVERIFY(FrmMain->New1->isEnabled() && FrmMain->Open1->isEnabled() && FrmMain->Exit1->isEnabled());
    // The hidden items stay hidden.
    QVERIFY(!FrmMain->Debug1->menuAction()->isVisible());
    QVERIFY(!FrmMain->CopyFilenameToClipboard1->isVisible());
    // The toolbar: six buttons with captions under glyphs and their hints.
    const QList<QPair<QToolButton*, QString>> buttons = {
        {FrmMain->NewButton, QStringLiteral("Create a new VFS")},
        {FrmMain->OpenButton, QStringLiteral("Open VFS")},
        {FrmMain->AddButton, QStringLiteral("Add files to VFS")},
        {FrmMain->DeleteButton, QStringLiteral("Delete files from VFS")},
        {FrmMain->DefragmentButton, QStringLiteral("Defragment VFS")},
        {FrmMain->SpeedButton4, QStringLiteral("Extract files from VFS")}};
    for (const auto& [button, hint] : buttons) {
      QCOMPARE(button->toolTip(), hint);
      QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
      QVERIFY(!button->icon().isNull());
    }
    QCOMPARE(FrmMain->SpaceUsedLabel->text(), QStringLiteral("Used: 0 MB"));
    QCOMPARE(FrmMain->SpaceWastedLabel->text(), QStringLiteral("Unused: 0 MB"));
  }

  // Each row gives the arguments, whether an archive should open and whether the worker should run
  // as a thread. Only the exact lower-case word "nothread" turns threading off, and the last row
  // puts a valid archive second to show that it is ignored.
  void commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("threaded");
    const QString upper = tmp_.filePath(QStringLiteral("GAME.VFS"));
    QFile::remove(upper);
    QFile::copy(game_, upper);
    QTest::newRow("archive, extension in capitals") << QStringList{upper} << true << true;
    QTest::newRow("nothread") << QStringList{QStringLiteral("nothread")} << false << false;
    QTest::newRow("Nothread is a file name") << QStringList{QStringLiteral("Nothread")} << false << true;
    QTest::newRow("not an archive") << QStringList{tmp_.filePath(QStringLiteral("x.txt"))} << false
                                    << true;
    QTest::newRow("only the first argument counts")
        << QStringList{QStringLiteral("readme.txt"), upper} << false << true;
  }

  void commandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, opens);
    QFETCH(bool, threaded);
    StartWindow(args);
    // The arguments are handled some time after the window is shown, so the test waits for the
    // flag before it judges the outcome.
    QTRY_VERIFY_WITH_TIMEOUT(FrmMain->ParamsHandled, 10000);
    if (opens) {
      // An archive that is set is not enough: the progress window must have closed too, or the
      // title and panels could still be changing.
      QTRY_VERIFY_WITH_TIMEOUT(FrmMain->Archive() && !FrmMessage->isVisible(), 20000);
      QCOMPARE(FrmMain->windowTitle(), QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT " - GAME.VFS [ABC]"));
      QVERIFY(ArchiveCommandsEnabled());
      QVERIFY(FrmMain->PopupAttached());
      QVERIFY(FrmMain->FileInfoPanel->Inner->isVisible());
      QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("Root"));
      QCOMPARE(FrmMain->FileInfoPanel->InfoLabel->text(), QStringLiteral("File Folder"));
      // The count is for the current folder's files alone: readme.txt and tool.exe, without the
      // directories maps and sounds.
      QCOMPARE(FrmMain->StatusPanel0->text(), QStringLiteral(" 2 Files"));
    } else {
      // Gives an open that should not happen time to show itself before the test checks that there
      // is no archive.
      QTest::qWait(200);
      QVERIFY(!FrmMain->Archive());
      QCOMPARE(FrmMain->windowTitle(), QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT));
    }
    QCOMPARE(Worker->Threaded(), threaded);
  }

  // --- listing --------------------------------------------------------------------

  void listViewRowsAndColumns() {
    StartWindow();
    Open(game_);
    FrmMain->Report1Click();
    QCOMPARE(FrmMain->Lst->currentWidget(), FrmMain->LstReport);
    QVERIFY(!FrmMain->AddressPanel->isVisible());
    QVERIFY(!FrmMain->FileInfoPanel->isVisible());
    // 6 here against 2 in Explorer View's root, because the list view takes in the files of all
    // folders.
    QCOMPARE(FrmMain->StatusPanel0->text(), QStringLiteral(" 6 Files"));
    // Directories never appear; captions are full paths, sorted by name.
    QCOMPARE(Captions(), (QStringList{"maps/level1.map", "maps/town/a.dat", "maps/town/b.dat",
                                      "readme.txt", "sounds/beep.wav", "tool.exe"}));
    QStringList headers;
    for (int c = 0; c < TArchiveModel::ColumnCount; ++c)
      headers << FrmMain->Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, (QStringList{"Filename", "UnComp Size", "Size", "Cluster", "Attribs", "Date"}));

    // Reads a cell as text. The row is looked up by caption, so the checks below do not depend on
    // the sort order.
    auto cell = [](const QString& caption, int column) {
      return FrmMain->Model->data(FrmMain->Model->index(RowOf(caption), column), Qt::DisplayRole)
          .toString();
    };
    const QString today = DosDateText(vfs::TodayDosDate());
    QVERIFY(!today.isEmpty());
    // A file stored without compression leaves "UnComp Size" empty and shows its size in "Size"
    // alone; level1.map, which is compressed, fills the first column as well.
    QCOMPARE(cell("readme.txt", 1), QString());
    QCOMPARE(cell("readme.txt", 2), QStringLiteral("1000 Bytes"));
    QCOMPARE(cell("readme.txt", 4), QStringLiteral("UnComp File"));
    QCOMPARE(cell("readme.txt", 5), today);
    QCOMPARE(cell("maps/town/a.dat", 2), QStringLiteral("1 KB"));
    QCOMPARE(cell("maps/level1.map", 1), QStringLiteral("117.19 KB"));
    QCOMPARE(cell("maps/level1.map", 4), QStringLiteral("Comp File"));
    // Cluster numbers follow the order the files were stored in.
    QVERIFY(cell("readme.txt", 3).toUInt() < cell("tool.exe", 3).toUInt());
    // Images: the type's own icon, the built-in program image for .exe,
    // image 0 for a type without a key.
    QVERIFY(FrmMain->Model->Row(RowOf("readme.txt")).ImageIndex >= 4);
    QCOMPARE(FrmMain->Model->Row(RowOf("tool.exe")).ImageIndex, 2);
    QCOMPARE(FrmMain->Model->Row(RowOf("maps/town/a.dat")).ImageIndex, 0);
  }

  void explorerViewRowsShareTheModel() {
    StartWindow();
    Open(game_);
    QCOMPARE(FrmMain->Lst->currentWidget(), FrmMain->LstIcons);
    QCOMPARE(FrmMain->LstIcons->model(), FrmMain->LstReport->model());
    // With one selection model for both views, no code has to copy a selection from one to the
    // other.
    QCOMPARE(FrmMain->LstIcons->selectionModel(), FrmMain->LstReport->selectionModel());
    // Directories first, then files; captions are names.
    QCOMPARE(Captions(), (QStringList{"maps", "sounds", "readme.txt", "tool.exe"}));
    QCOMPARE(FrmMain->Model->Row(0).ImageIndex, 1);
    QCOMPARE(FrmMain->StatusPanel0->text(), QStringLiteral(" 2 Files"));
    // A selection made in one view is the other's.
    SelectRows({"readme.txt"});
    // Each switch of view rebuilds the rows, since the two views list different things: all files
    // by path, or one folder's entries.
    FrmMain->Report1Click();
    FrmMain->ExplorerView1Click();
    QVERIFY(FrmMain->SelectedCount() == 0);  // a rebuild starts unselected
    QCOMPARE(FrmMain->CurrentDir, -1);
  }

  void modelResetsOncePerRebuild() {
    StartWindow();
    Open(game_);
    // The spies are attached after the archive is open, so they count the signals of the one
    // rebuild below and not those of opening.
    QSignalSpy resets(FrmMain->Model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(FrmMain->Model, &QAbstractItemModel::rowsInserted);
    FrmMain->UpdateLst(true);
    // A single reset makes the views lay out once. Inserting row by row would send rowsInserted
    // again and again, which the next check rules out.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserts.count(), 0);
  }

  void sortOrders() {
    StartWindow();
    Open(game_);
    FrmMain->Report1Click();
    QHeaderView* header = FrmMain->LstReport->header();
    // Clicks the middle of a section, away from its edges, where a press would start a resize. The
    // viewport position takes horizontal scrolling into account.
    auto clickHeader = [&](int column) {
      const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    auto sizes = [] {
      QList<uint32_t> out;
      for (int r = 0; r < FrmMain->Model->RowCount(); ++r) out << FrmMain->Model->Row(r).Size;
      return out;
    };
    clickHeader(2);  // "Size": ascending shows the largest first
    QCOMPARE(FrmMain->SortColumn, 2);
    QList<uint32_t> s = sizes();
    // std::greater accepts equal neighbours, so files of the same size do not fail the check.
    QVERIFY(std::is_sorted(s.begin(), s.end(), std::greater<>()));
    QCOMPARE(FrmMain->Model->Row(0).Caption, QStringLiteral("sounds/beep.wav"));
    clickHeader(2);  // again: the smallest first
    s = sizes();
    QVERIFY(std::is_sorted(s.begin(), s.end()));
    QCOMPARE(FrmMain->Model->Row(0).Caption, QStringLiteral("tool.exe"));
    clickHeader(0);  // a column not sorted before starts ascending
    QCOMPARE(Captions().first(), QStringLiteral("maps/level1.map"));
    clickHeader(0);
    QCOMPARE(Captions().first(), QStringLiteral("tool.exe"));

    // A selection survives a re-sort.
    SelectRows({"readme.txt"});
    // Sorting by Cluster after the click on "Filename" moves rows around, so a selection kept by
    // row number would end up on another file.
    clickHeader(3);
    // The flag is read at the caption's new row. The count of 1 below shows that nothing stayed
    // selected at the old one.
    QCOMPARE(FrmMain->ListItems()[size_t(RowOf("readme.txt"))].Selected, true);
    QCOMPARE(FrmMain->SelectedCount(), 1);

    // A rebuild keeps the chosen sort.
    clickHeader(0);
    FrmMain->UpdateLst(false);
    QCOMPARE(FrmMain->SortColumn, 0);
    QCOMPARE(Captions().first(), QStringLiteral("maps/level1.map"));

    // Descending puts directories last.
    FrmMain->ExplorerView1Click();
    // The icon view has no header to click, so the slot is called directly. Column 0 is already
    // ascending, so this call turns it round.
    FrmMain->LstColumnClick(0);
    QCOMPARE(Captions(), (QStringList{"tool.exe", "readme.txt", "sounds", "maps"}));
  }

  // --- navigation -------------------------------------------------------------------

  void navigation() {
    StartWindow();
    Open(game_);
    QCOMPARE(AddressEntries(), QStringList{"Root"});
    // At the root there is no parent to go back to, so the button is disabled.
    QVERIFY(!FrmMain->BackButton->isEnabled());
    DoubleClick("maps");
    QCOMPARE(Captions(), (QStringList{"empty", "town", "level1.map"}));
    DoubleClick("town");
    QCOMPARE(Captions(), (QStringList{"a.dat", "b.dat"}));
    QCOMPARE(AddressEntries(), (QStringList{"Root/maps/town", "Root/maps", "Root"}));
    QVERIFY(FrmMain->BackButton->isEnabled());
    QCOMPARE(FrmMain->StatusPanel0->text(), QStringLiteral(" 2 Files"));

    // The view switch keeps the directory.
    FrmMain->Report1Click();
    FrmMain->ExplorerView1Click();
    QCOMPARE(Captions(), (QStringList{"a.dat", "b.dat"}));

    QTest::mouseClick(FrmMain->BackButton, Qt::LeftButton);
    QCOMPARE(Captions(), (QStringList{"empty", "town", "level1.map"}));
    QCOMPARE(AddressEntries(), (QStringList{"Root/maps", "Root"}));

    DoubleClick("town");
    // The entries are Root/maps/town, Root/maps and Root, so index 2 is the root, two levels up in
    // one step.
    FrmMain->AddressCombo->setCurrentIndex(2);  // the user picks "Root"
    QCOMPARE(AddressEntries(), QStringList{"Root"});
    QCOMPARE(FrmMain->CurrentDir, -1);
    QCOMPARE(Captions(), (QStringList{"maps", "sounds", "readme.txt", "tool.exe"}));
    QVERIFY(!FrmMain->BackButton->isEnabled());

    // An empty directory lists nothing and counts 0 files.
    DoubleClick("maps");
    DoubleClick("empty");
    QCOMPARE(FrmMain->Model->RowCount(), 0);
    QCOMPARE(FrmMain->StatusPanel0->text(), QStringLiteral(" 0 Files"));
    // With nothing to select, the panel describes the current folder, so it has to show the empty
    // folder's own name.
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("empty"));

    // Opening again goes back to the root with a one-entry address list.
    Open(game_);
    QCOMPARE(AddressEntries(), QStringList{"Root"});
    QCOMPARE(FrmMain->CurrentDir, -1);
  }

  // --- details panel and selection commands -----------------------------------------

  void detailsPanel() {
    StartWindow();
    Open(game_);
    DoubleClick("maps");
    DoubleClick("town");
    // Names as stored: no capital added, no extension dropped.
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("town"));
    QCOMPARE(FrmMain->FileInfoPanel->InfoLabel->text(), QStringLiteral("File Folder"));
    QVERIFY(FrmMain->FileInfoPanel->NameLabel->font().bold());

    ClickRow("b.dat");
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("b.dat"));
    // No type is registered for .dat, so the description is made from the extension in capitals,
    // followed by "File".
    QCOMPARE(FrmMain->FileInfoPanel->InfoLabel->text(), QStringLiteral("DAT File\n\nSize: 2 KB"));
    ClickRow("a.dat", Qt::ControlModifier);
    QCOMPARE(FrmMain->SelectedCount(), 2);
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("2 items selected."));
    // A second click with Ctrl takes a.dat out of the selection again. One item is left, so the
    // panel goes back from a count to the details of b.dat.
    ClickRow("a.dat", Qt::ControlModifier);
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("b.dat"));

    FrmMain->SelectAll1Click();
    QCOMPARE(FrmMain->SelectedCount(), 2);
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("2 items selected."));
    // The sum of the two files in town: a.dat with 1 KB and b.dat with 2 KB.
    QCOMPARE(FrmMain->FileInfoPanel->InfoLabel->text(), QStringLiteral("Total File Size: 3 KB"));
    QVERIFY(!FrmMain->FileInfoPanel->NameLabel->font().bold());

    FrmMain->Deselect1Click();
    QCOMPARE(FrmMain->SelectedCount(), 0);
    // Names as stored: no capital added, no extension dropped.
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("town"));

    FrmMain->AddressCombo->setCurrentIndex(2);
    SelectRows({"maps", "sounds"});
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("2 items selected."));
    // Two directories have no file size to add up, so the line stays empty and does not show a
    // total of zero.
    QCOMPARE(FrmMain->FileInfoPanel->InfoLabel->text(), QString());
    SelectRows({"readme.txt"});
    // The registered class name "Plain Text" takes the place of the "TXT File" that the extension
    // would give.
    QCOMPARE(FrmMain->FileInfoPanel->InfoLabel->text(), QStringLiteral("Plain Text\n\nSize: 1000 Bytes"));
    // The compressed file's size is its larger, uncompressed one.
    DoubleClick("maps");
    SelectRows({"level1.map"});
    QCOMPARE(FrmMain->FileInfoPanel->NameLabel->text(), QStringLiteral("level1.map"));
    QCOMPARE(FrmMain->FileInfoPanel->InfoLabel->text(), QStringLiteral("MAP File\n\nSize: 117.19 KB"));

    // The hidden popup entry copies the first selected caption.
    FrmMain->CopyFilenameToClipboard1Click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("level1.map"));
  }

  // --- space strip ------------------------------------------------------------------

  void spaceStrip() {
    // Clusters 0-1 and 3 hold a fragmented file, cluster 2 a contiguous one.
    const QString path = tmp_.filePath(QStringLiteral("frag.vfs"));
    // Small clusters make the layout easy to work out. a.bin with 600 bytes needs two clusters, 0
    // and 1; b.bin with 512 bytes fills cluster 2 exactly. Incompressible data keeps the stored
    // sizes at these values.
    TGeometry g;
    g.ClusterSize = 512;
    g.NumClusters = 100;
    MakeArchive(path, {{QStringLiteral("a.bin"), Incompressible(600)},
                       {QStringLiteral("b.bin"), Incompressible(512)}},
                {}, g);
    {
      // Lives in its own block, so this handle and the staging folder are gone before the window
      // opens the file.
      vfs::TVFSFile a;
      a.Open(path.toStdString(), true);
      a.Tree->DeleteByPath("a.bin", false);
      QTemporaryDir staging;
      WriteFile(staging.filePath(QStringLiteral("c.bin")), Incompressible(1500));
      // 1500 bytes need three clusters of 512. Deleting a.bin freed 0 and 1, and b.bin holds 2, so
      // the new file takes 0, 1 and 3 and is in two pieces. The -1 puts it in the root.
      a.Tree->AddFile(-1, staging.filePath(QStringLiteral("c.bin")).toStdString());
      a.WriteHeader(false);
    }
    StartWindow();
    Open(path);
    QCOMPARE(FrmMain->SpaceUsedBevel->toolTip(),
             QStringLiteral("Fragmented Files: 1 UnFragmented Files: 1 Free Clusters: 96"));
    // Four clusters of 512 bytes are in use, which makes 2 KB; the other 96 make 48 KB.
    QCOMPARE(FrmMain->SpaceUsedLabel->text(), QStringLiteral("Used: 2 KB"));
    QCOMPARE(FrmMain->SpaceWastedLabel->text(), QStringLiteral("UnUsed: 48 KB"));
    QCOMPARE(FrmMain->FragFiles, 1u);
    const std::vector<QColor>& columns = FrmMain->SpaceImage->Columns();
    QCOMPARE(columns.size(), size_t(100));  // one column per cluster
    // Red marks clusters of fragmented files, green those of contiguous ones, and free clusters
    // take the window's button colour.
    QCOMPARE(columns[0], QColor(255, 0, 0));
    QCOMPARE(columns[2], QColor(0, 128, 0));
    QCOMPARE(columns[3], QColor(255, 0, 0));
    QCOMPARE(columns[50], FrmMain->palette().color(QPalette::Button));
    // Drawn wider than the map, every pixel keeps its column's exact colour:
    // no blend of red, green and the background appears.
    const QImage strip = FrmMain->SpaceImage->Render(QSize(272, 14));
    const QSet<QRgb> allowed{QColor(255, 0, 0).rgb(), QColor(0, 128, 0).rgb(),
                             FrmMain->palette().color(QPalette::Button).rgb()};
    for (int x = 0; x < strip.width(); ++x) {
      QVERIFY2(allowed.contains(strip.pixel(x, 7)), qPrintable(QString::number(x)));
      // Integer division picks the column: pixels 0 to 2 give 0 (2 * 100 / 272), pixel 3 gives 1
      // (300 / 272), and pixel 271 gives 99. The index therefore stays inside the 100 columns.
      QCOMPARE(strip.pixel(x, 7), columns[size_t(x * 100 / 272)].rgb());
      // The top and bottom rows agree, so a column has no border or shading at its ends.
      QCOMPARE(strip.pixel(x, 0), strip.pixel(x, 13));
    }

    // A default archive has 272 columns of 47 or 48 clusters each.
    Open(game_);
    QCOMPARE(FrmMain->SpaceImage->Columns().size(), size_t(272));
  }

  // --- damaged archives -----------------------------------------------------------

  void damagedArchiveReported() {
    StartWindow();
    const QString bad = tmp_.filePath(QStringLiteral("short.vfs"));
    // 100 bytes are too few to hold a header, so the open fails before any table is read.
    WriteFile(bad, QByteArray(100, 'x'));
    // Arranged before InitOpen, which shows the error box and waits for its answer. The returned
    // object keeps what the box said for the checks afterwards.
    auto box = AnswerBox(QMessageBox::Ok);
    FrmMain->InitOpen(bad);
    QVERIFY(box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Error"));
    QVERIFY2(box->Text.contains(QStringLiteral("short.vfs")), qPrintable(box->Text));
    QVERIFY2(box->Text.contains(QStringLiteral("less than a header")), qPrintable(box->Text));
    QVERIFY(!FrmMain->Archive());
    QVERIFY(FrmMain->isVisible());
    QCOMPARE(FrmMain->windowTitle(), QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT));
    QVERIFY(ArchiveCommandsDisabled());

    // A missing file too, and the program goes on to open a good one.
    auto missing = AnswerBox(QMessageBox::Ok);
    FrmMain->InitOpen(tmp_.filePath(QStringLiteral("nowhere.vfs")));
    QVERIFY(missing->Seen);
    QVERIFY(missing->Text.contains(QStringLiteral("nowhere.vfs")));
    Open(game_);
    QVERIFY(FrmMain->Archive());
    QVERIFY(ArchiveCommandsEnabled());

    // After a good one, a bad open leaves the open archive as it was.
    const QStringList shown = Captions();
    const QString title = FrmMain->windowTitle();
    auto again = AnswerBox(QMessageBox::Ok);
    FrmMain->InitOpen(bad);
    QVERIFY(again->Seen);
    QVERIFY(FrmMain->Archive());
    QVERIFY(ArchiveCommandsEnabled());
    QCOMPARE(Captions(), shown);
    QCOMPARE(FrmMain->windowTitle(), title);
  }

  void structuralDamageOpensReadOnly() {
    const QString path = tmp_.filePath(QStringLiteral("damaged.vfs"));
    MakeArchive(path, {{QStringLiteral("one.txt"), Incompressible(100)},
                       {QStringLiteral("two.txt"), Incompressible(100)}});
    // Root slot 0's FirstCluster points past the cluster table.
    vfs::TVFSFile probe;
    // The probe is there to find where the entry table starts. It is closed again before the bytes
    // are changed through QFile.
    probe.Open(path.toStdString(), true);
    const uint64_t at = probe.EntryTableOffset + 76;
    probe.Close();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.seek(qint64(at));
    // Read as a little-endian number this is 65535. A default archive has 272 strip columns of at
    // most 48 clusters, so no more than 13056 clusters, and the value lies well outside.
    const char big[4] = {char(0xFF), char(0xFF), 0, 0};
    f.write(big, 4);
    f.close();

    StartWindow();
    auto box = AnswerBox(QMessageBox::Ok);
    FrmMain->InitOpen(path);
    QVERIFY(box->Seen);
    QCOMPARE(box->Caption, QStringLiteral("Error"));
    QVERIFY(box->Text.contains(QStringLiteral("damaged.vfs")));
    QVERIFY2(box->Text.contains(QStringLiteral("one.txt")), qPrintable(box->Text));
    // Structural damage is reported but does not refuse the archive: it stays open for reading,
    // unlike the file that was too short for a header.
    QVERIFY(FrmMain->Archive() && FrmMain->Archive()->IsReadOnly());
    QVERIFY(FrmMain->windowTitle().endsWith(QStringLiteral("(read-only)")));
    // Reading commands stay, changing ones go.
    QVERIFY(FrmMain->SpeedButton4->isEnabled());
    QVERIFY(FrmMain->Header1->isEnabled());
    QVERIFY(!FrmMain->AddButton->isEnabled());
    QVERIFY(!FrmMain->DeleteButton->isEnabled());
    QVERIFY(!FrmMain->DefragmentButton->isEnabled());
    QVERIFY(!FrmMain->AddFile1->isEnabled() && !FrmMain->PopDelete->isEnabled());
    // The entry with the bad cluster is still listed beside the sound one, so the user can see
    // what the archive held.
    QCOMPARE(FrmMain->Model->RowCount(), 2);
  }

  // --- worker and progress window --------------------------------------------------

  void inlineModeMatchesThreaded() {
    StartWindow();
    Open(game_);
    FrmMain->Report1Click();
    // The listing made by the threaded worker is kept as the measure for the inline run below.
    const QStringList threaded = Captions();
    DestroyForms();

    StartWindow({QStringLiteral("nothread")});
    QTRY_VERIFY(FrmMain->ParamsHandled);
    QVERIFY(!Worker->Threaded());
    QVERIFY(!Worker->isRunning());
    // Attached after start-up, so it counts the showing that belongs to the open below and nothing
    // earlier.
    TShowCounter counter;
    FrmMessage->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    Open(game_);
    // The same window appears and closes by itself about 100 ms later.
    QCOMPARE(counter.Shown, 1);
    QCOMPARE(counter.Hidden, 1);
    // Somewhat under 100 ms, because Qt's timers may fire a little early.
    QVERIFY(clock.elapsed() >= 90);
    FrmMain->Report1Click();
    QCOMPARE(Captions(), threaded);
    FrmMessage->removeEventFilter(&counter);
  }

  void progressWindowClosesItself() {
    StartWindow();
    // A close asked for before the window is up closes it after the showing.
    FrmMessage->DoWait();
    FrmMessage->StartCloseTimer();
    // Longer than the closing delay of about 100 ms. A timer that simply ran from the request
    // would be over before the window appears, and ShowModal would then have nothing to end it.
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    FrmMessage->ShowModal();
    // Shows that the delay counts from the showing, so even a request made earlier leaves the
    // window up long enough to be seen.
    QVERIFY(clock.elapsed() >= 90);
    QVERIFY(!FrmMessage->isVisible());

    // Abort is disabled after one click and enabled again at the next showing.
    FrmMessage->DoProgress();
    bool disabledAfterClick = false;
    // The handler is set up before ShowModal, which blocks. It must start the close timer itself,
    // or ShowModal would not return.
    WhenModal([](QWidget* w) { return w == FrmMessage; }, [&](QWidget*) {
      QTest::mouseClick(FrmMessage->Button1, Qt::LeftButton);
      disabledAfterClick = !FrmMessage->Button1->isEnabled();
      FrmMessage->StartCloseTimer();
    });
    FrmMessage->ShowModal();
    QVERIFY(disabledAfterClick);
    bool enabledAgain = false;
    WhenModal([](QWidget* w) { return w == FrmMessage; }, [&](QWidget*) {
      // A new showing also resets the gauge to 0 of 100, so nothing from the last operation is
      // seen.
      enabledAgain = FrmMessage->Button1->isEnabled() && FrmMessage->ProgressBar->Progress() == 0 &&
                     FrmMessage->ProgressBar->MaxValue() == 100;
      FrmMessage->StartCloseTimer();
    });
    FrmMessage->ShowModal();
    QVERIFY(enabledAgain);
  }

  void gaugeCaption_data() {
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 100 << 0 << "0%";
    QTest::newRow("half") << 100 << 50 << "50%";
    // 2 of 3 is 66.67 percent. The caption cuts the fraction off, so 100% does not appear before
    // the end is reached.
    QTest::newRow("truncated") << 3 << 2 << "66%";
    QTest::newRow("done") << 7 << 7 << "100%";
    QTest::newRow("clamped above") << 10 << 25 << "100%";
    QTest::newRow("clamped below") << 10 << -4 << "0%";
    // A range of 0 would mean a division by zero, so it has to be handled apart and give 0%.
    QTest::newRow("empty range") << 0 << 0 << "0%";
  }

  void gaugeCaption() {
    QFETCH(int, max);
    QFETCH(int, pos);
    QFETCH(QString, text);
    TGradientGauge gauge;
    // The range is set before the position, so that the position is clamped against the range
    // under test: 25 of 10 becomes 10, and -4 becomes 0.
    gauge.SetMaxValue(max);
    gauge.SetProgress(pos);
    QCOMPARE(gauge.CaptionText(), text);
  }

  void workerHandsChangesOverInOrder() {
    std::vector<int> seen;
    bool allOnUi = true;
    // Declared before it is assigned because the worker's own handler uses it. The handler runs
    // only after start and a request, when the pointer is set.
    TZarvikThread* worker = nullptr;
    worker = new TZarvikThread([&](uint8_t) {
      for (int i = 0; i < 50; ++i)
        worker->RunOnUi([&, i] {
          seen.push_back(i);
          allOnUi = allOnUi && QThread::currentThread() == qApp->thread();
        });
    });
    worker->start();
    worker->RequestDefragment();
    // When this returns, the handler has finished and its 50 changes have been applied, so the
    // locals they refer to are still alive while they run.
    worker->WaitIdle();
    QCOMPARE(int(seen.size()), 50);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QVERIFY(allOnUi);
    // Mode 0 means idle: the worker has gone back to it after the request.
    QCOMPARE(worker->Mode(), uint8_t(0));
    delete worker;
  }

  void threadErrorReportsTheMode() {
    QString reported;
    TZarvikThread::ThreadErrorHandler = [&](const QString& text) { reported = text; };
    // Throws for defragmenting alone, so the delete request further down passes through the same
    // handler without an error.
    TZarvikThread worker([](uint8_t mode) {
      if (mode == zmDefragment) throw std::runtime_error("boom");
    });
    worker.start();
    worker.RequestDefragment();
    worker.WaitIdle();
    // The threaded report adds the number of the mode that failed, 7 for zmDefragment. The mode is
    // back at 0 afterwards, so the error did not leave the worker stuck in it.
    QCOMPARE(reported, QStringLiteral("boom\nZarvikMode: 7"));
    QCOMPARE(worker.Mode(), uint8_t(0));

    // Inline, the error is reported and later requests still run.
    QString inlineMessage;
    // Saved and restored here because cleanup puts back only ThreadErrorHandler, and the new
    // handler refers to a local variable.
    auto previous = TZarvikThread::InlineErrorHandler;
    TZarvikThread::InlineErrorHandler = [&](const QString& m) { inlineMessage = m; };
    worker.SetThreaded(false);
    worker.RequestDeleteFiles();
    worker.RequestDefragment();
    // Inline, the message arrives bare, without the mode line that the threaded report adds.
    QCOMPARE(inlineMessage, QStringLiteral("boom"));
    QCOMPARE(worker.Mode(), uint8_t(0));
    TZarvikThread::InlineErrorHandler = previous;
  }

  void shutdownEndsTheWorker() {
    StartWindow();
    Open(game_);
    // A QPointer turns null when its object is deleted, so this copy cannot be left dangling by
    // the exit below.
    QPointer<TZarvikThread> worker = Worker;
    QVERIFY(worker->isRunning());
    QElapsedTimer clock;
    clock.start();
    FrmMain->Exit1Click();
    // Exit has to clear the global pointer and drop the archive by the time it returns. FrmMain
    // itself is still there for the next check; cleanup destroys it.
    QVERIFY(!Worker);
    QVERIFY(!FrmMain->Archive());
    // A generous limit: it is there to catch a shutdown that hangs on the worker, not to measure
    // speed.
    QVERIFY(clock.elapsed() < 5000);
  }
};

// initTestCase runs once before the tests. cleanup runs after each test, and for tests with a
// _data slot after each row, so every row starts with a new window.
QTEST_MAIN(TWindowTests)
#include "window_tests.moc"
