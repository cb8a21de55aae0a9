// The window-manager checks: run on a real X server with openbox (see
// run-under-openbox.sh), where dialogs are framed and iconified for real.
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "AppGlobals.h"
#include "FormAbout.h"
#include "GuiTestSupport.h"
#include "VFSAddForm.h"
#include "Zarvik1.h"

using namespace guitest;

namespace {

xcb_connection_t* Connection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(Connection(), xcb_intern_atom(Connection(), 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// The window's _NET_WM_WINDOW_TYPE atoms, as the window manager reads them.
QList<xcb_atom_t> WindowTypes(QWidget* w) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      Connection(),
      xcb_get_property(Connection(), 0, xcb_window_t(w->winId()), Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 16),
      nullptr);
  QList<xcb_atom_t> types;
  if (reply) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    for (int i = 0; i < xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t)); ++i) types << atoms[i];
  }
  std::free(reply);
  return types;
}

}  // namespace

class TWindowManagerTests : public TArchiveSuite {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server with openbox");
    MakeFixture();
  }
  void cleanup() { DestroyForms(); }

  // Every showing of a dialog asks the window manager for the same frame.
  void dialogsGetTheSameHintsEachShowing() {
    ShowWindow(Game());
    QList<QList<xcb_atom_t>> seen;
    for (int showing = 0; showing < 2; ++showing) {
      WhenModal<TFrmAbout>([&](TFrmAbout* d) {
        QVERIFY(QTest::qWaitForWindowExposed(d));
        seen << WindowTypes(d);
        d->done(0);
      });
      FrmMain->About1Click();
    }
    QCOMPARE(seen.size(), 2);
    QVERIFY(!seen[0].isEmpty());
    QCOMPARE(seen[1], seen[0]);
    // Openbox puts no iconify button on a toolbar window.
    QCOMPARE(seen[1].value(0), Atom("_NET_WM_WINDOW_TYPE_TOOLBAR"));
  }

  // Minimising the Add Files dialog keeps what it lists.
  void minimiseKeepsTheAddDialogsList() {
    ShowWindow(Game());
    const QString src = Folder("src");
    WriteFile(src + "/one.txt", "one");
    int listedAfter = -1;
    bool okAfter = false;
    WhenModal<TFrmAddFile>([&](TFrmAddFile* d) {
      QVERIFY(QTest::qWaitForWindowExposed(d));
      d->AddPath(src + "/one.txt");
      d->OKEnabled();
      d->setWindowState(Qt::WindowMinimized);
      QTest::qWait(300);
      d->setWindowState(Qt::WindowNoState);
      d->show();
      QTest::qWaitFor([d] { return d->isVisible() && !d->isMinimized(); }, 2000);
      QTest::qWait(200);
      listedAfter = d->Lst->topLevelItemCount();
      okAfter = d->OKButton->isEnabled();
      QTest::mouseClick(d->Button3, Qt::LeftButton);
    });
    FrmMain->AddFile1Click();
    QCOMPARE(listedAfter, 1);
    QVERIFY(okAfter);
  }
};

QTEST_MAIN(TWindowManagerTests)
#include "wm_tests.moc"
