// The frames of the window's modal windows (no minimise or maximise, modal,
// transient for the window under them; iconifying refused while one is up)
// and where the folder choosers open.
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include "AppGlobals.h"
#include "FolderTree.h"
#include "FormAbout.h"
#include "FormExtractTo.h"
#include "FormMessage.h"
#include "FormSelectDir.h"
#include <QListView>
#include <QTreeView>

#include "GuiTestSupport.h"
#include "WindowFlags.h"
#include "Zarvik1.h"

using namespace guitest;

namespace {

// What a modal window showed of its frame.
struct TFrameSeen {
  bool Seen = false;
  QString Class;
  Qt::WindowFlags Flags;
  Qt::WindowModality Modality = Qt::NonModal;
  QWindow* TransientParent = nullptr;
  QString Title;
};

// Notes the frame of the next modal window and closes it without a choice.
std::shared_ptr<TFrameSeen> CloseNextModal() {
  auto seen = std::make_shared<TFrameSeen>();
  WhenModal([](QWidget*) { return true; },
            [seen](QWidget* w) {
              seen->Seen = true;
              seen->Class = QLatin1String(w->metaObject()->className());
              seen->Flags = w->windowFlags();
              seen->Modality = w->windowModality();
              seen->Title = w->windowTitle();
              seen->TransientParent = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
              qobject_cast<QDialog*>(w)->done(0);
            });
  return seen;
}

// Runs the test's checks on the chooser the command opens, then closes it.
template <class TDialog>
void OnChooser(const std::function<void()>& command, const std::function<void(TDialog*, TFolderPicker*)>& check) {
  bool shown = false;
  WhenModal<TDialog>([&](TDialog* d) {
    shown = true;
    check(d, d->Picker);
    d->done(0);
  });
  command();
  QVERIFY(shown);
}

}  // namespace

class TDialogTests : public TArchiveSuite {
  Q_OBJECT

 private slots:
  void initTestCase() { MakeFixture(); }
  void cleanup() { DestroyForms(); }

  void everyModalWindowHasTheDialogFrame() {
    ShowWindow(Game());
    TFrmMain* w = FrmMain;
    // Each command with the modal window it opens first; the window is
    // closed without a choice, so the command stops there.
    const QList<QPair<const char*, std::function<void()>>> commands = {
        {"Extract, asking about everything", [w] { w->SpeedButton4Click(); }},
        {"Extract", [w] { SelectRows({"readme.txt"}); w->SpeedButton4Click(); }},
        {"Add", [w] { w->AddFile1Click(); }},
        {"Select Directory", [] { FrmSelectDir->ShowModal(); }},
        {"New Folder", [] { FrmExtractTo->Picker->NewFolder(); }},
        {"New", [w] { w->NewButtonClick(); }},
        {"File Info", [w] { w->Header1Click(); }},
        {"About", [w] { w->About1Click(); }},
        {"Find", [w] { w->FindClick(); }},
        {"Open", [w] { w->Open1Click(); }},
        {"Delete, nothing selected", [w] { w->Deselect1Click(); w->DeleteFile1Click(); }},
        {"Delete, asking", [w] { SelectRows({"readme.txt"}); w->DeleteFile1Click(); }},
        {"Repair, asking", [w] { w->Repair1Click(); }},
        {"Defragment, not needed", [w] { w->Defragment1Click(); }},
        {"Cluster Check", [w] { w->DebugClusters1Click(); }},
    };
    for (const auto& [name, command] : commands) {
      auto seen = CloseNextModal();
      command();
      QVERIFY2(seen->Seen, name);
      const QByteArray what = QByteArray(name) + " (" + seen->Class.toLatin1() + ")";
      QVERIFY2(!(seen->Flags & Qt::WindowMinimizeButtonHint), what);
      QVERIFY2(!(seen->Flags & Qt::WindowMaximizeButtonHint), what);
      QVERIFY2(seen->Modality != Qt::NonModal, what);
      QVERIFY2(seen->TransientParent == FrmMain->windowHandle(), what);
      QVERIFY2(!seen->Title.trimmed().isEmpty(), what);
      // The keyboard is back in the listing, never in the filter box.
      QTRY_VERIFY2(FrmMain->focusWidget() == FrmMain->LstIcons || FrmMain->focusWidget() == FrmMain->LstReport,
                   what);
    }
    // The progress window has no title bar, so no window manager puts a
    // button on it.
    const Qt::WindowFlags progress = FrmMessage->windowFlags();
    QVERIFY(progress & Qt::CustomizeWindowHint);
    QVERIFY(!(progress & (Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)));
    QVERIFY(FrmMessage->isModal());
  }

  void escapeClosesTheDialogs() {
    ShowWindow(Game());
    TFrmMain* w = FrmMain;
    const QList<QPair<const char*, std::function<void()>>> commands = {
        {"New", [w] { w->NewButtonClick(); }},
        {"Add", [w] { w->AddFile1Click(); }},
        {"Extract", [w] { SelectRows({"readme.txt"}); w->SpeedButton4Click(); }},
        {"File Info", [w] { w->Header1Click(); }},
        {"About", [w] { w->About1Click(); }},
    };
    for (const auto& [name, command] : commands) {
      bool closed = false;
      WhenModal([](QWidget*) { return true; },
                [&closed](QWidget* d) {
                  QTest::keyClick(d, Qt::Key_Escape);
                  closed = !d->isVisible();
                  if (!closed) qobject_cast<QDialog*>(d)->done(0);
                });
      command();
      QVERIFY2(closed, name);
    }
  }

  void iconifyingIsRefusedWhileAModalWindowIsUp() {
    ShowWindow(Game());
    bool mainRestored = false, dialogRestored = false;
    WhenModal<TFrmAbout>([&](TFrmAbout* d) {
      // What a window manager does when the minimise button of either is
      // pressed: it iconifies the main window with its dialogs.
      FrmMain->setWindowState(Qt::WindowMinimized);
      d->setWindowState(Qt::WindowMinimized);
      mainRestored = QTest::qWaitFor([] { return !FrmMain->isMinimized(); }, 2000);
      dialogRestored = QTest::qWaitFor([d] { return !d->isMinimized(); }, 2000);
      d->done(0);
    });
    FrmMain->About1Click();
    QVERIFY(mainRestored);
    QVERIFY(dialogRestored);
    // With no modal window up, the main window minimises as asked.
    FrmMain->setWindowState(Qt::WindowMinimized);
    QTest::qWait(50);
    QVERIFY(FrmMain->isMinimized());
  }

  void foldersChoosersOpenAtHomeOpenedAndSelected() {
    const QByteArray oldHome = qgetenv("HOME");
    const QString home = Folder("home");
    QDir(home).mkpath("games");
    QDir(home).mkpath("music");
    qputenv("HOME", home.toLocal8Bit());
    ShowWindow(Game());
    auto atHome = [&](QLineEdit* pathBox, TFolderPicker* p) {
      const QModelIndex index = p->Folders->index(home);
      QVERIFY(index.isValid());
      QCOMPARE(p->Tree->currentIndex(), index);
      QVERIFY(p->Tree->selectionModel()->isSelected(index));
      for (QModelIndex up = index; up.isValid() && up != p->Tree->rootIndex(); up = up.parent())
        QVERIFY2(p->Tree->isExpanded(up), qPrintable(p->Folders->filePath(up)));
      QTRY_COMPARE(p->Folders->rowCount(index), 2);
      QVERIFY(p->Tree->visualRect(p->Folders->index(home + "/music")).isValid());
      // Shown is not chosen: an Ok still asks for a folder.
      QCOMPARE(pathBox->text(), QString());
      QVERIFY(p->HomeButton->isVisible());
      QVERIFY(p->NewFolderButton->isVisible());
    };
    SelectRows({"readme.txt"});
    OnChooser<TFrmExtractTo>([] { FrmMain->SpeedButton4Click(); }, [&](TFrmExtractTo* d, TFolderPicker* p) {
      atHome(d->ExtractToEdit, p);
      QVERIFY(p->BaseButton->isVisible());  // the archive's folder
    });
    FrmSelectDir->Picker->SetBaseFolder(QFileInfo(Game()).absolutePath());
    OnChooser<TFrmSelectDir>([] { FrmSelectDir->ShowModal(); },
                             [&](TFrmSelectDir* d, TFolderPicker* p) { atHome(d->PathEdit, p); });
    qputenv("HOME", oldHome);
  }
};

QTEST_MAIN(TDialogTests)
#include "dialog_tests.moc"
