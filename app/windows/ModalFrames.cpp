#include "ModalFrames.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <string>

#include "WindowFlags.h"

#if defined(CORVANTA_WITH_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

TMessageBox::TMessageBox(Icon icon, const QString& caption, const QString& text,
                         StandardButtons buttons)
    : QMessageBox(icon, caption, text, buttons, nullptr, DialogFrame()) {}

namespace {

#if defined(CORVANTA_WITH_XCB) && QT_CONFIG(xcb)
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 256), nullptr);
  std::string value;
  if (reply && reply->type == type)
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 size_t(xcb_get_property_value_length(reply)));
  std::free(reply);
  return value;
}

// The running window manager's name, as it announces it (EWMH).
std::string WindowManagerName() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return {};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::string check = Property(c, root, Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
  if (check.size() != sizeof(xcb_window_t)) return {};
  xcb_window_t wm = 0;
  memcpy(&wm, check.data(), sizeof wm);
  return Property(c, wm, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"));
}
#else
std::string WindowManagerName() { return {}; }
#endif

// Openbox gives every dialog an iconify button and ignores the Motif hints
// that ask for none; only toolbar windows go without. Iconifying a dialog
// there iconifies its owner with it.
bool IconifiesEveryDialog() {
  return QGuiApplication::platformName() == QLatin1String("xcb") && WindowManagerName() == "Openbox";
}

bool IsModalDialog(const QWidget* w) {
  return w->isWindow() && qobject_cast<const QDialog*>(w) && w->windowModality() != Qt::NonModal;
}

}  // namespace

QWidget* ModalOwner(const QWidget* dialog) {
  for (QWidget* w : {QApplication::activeModalWidget(), QApplication::activeWindow()})
    if (w && w != dialog && w->isVisible()) return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
  return nullptr;
}

void TModalFrameGuard::Install() {
  static QPointer<TModalFrameGuard> installed;
  if (installed || !qApp) return;
  installed = new TModalFrameGuard(qApp);
  qApp->installEventFilter(installed);
}

std::function<void()> TModalFrameGuard::AllClosed;

bool TModalFrameGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide) {
    auto* w = qobject_cast<QWidget*>(watched);
    // A file name completion's popup would stay floating over the next window.
    if (w && IsModalDialog(w))
      for (QCompleter* completer : w->findChildren<QCompleter*>())
        if (completer->popup()) completer->popup()->hide();
  }
  if (event->type() == QEvent::Hide && AllClosed) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && IsModalDialog(w))
      QTimer::singleShot(0, this, [] {
        if (!QApplication::activeModalWidget() && AllClosed) AllClosed();
      });
  }
  if (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w->isWindow()) {
      if (event->type() == QEvent::Show && IsModalDialog(w)) Framing(w);
      if (event->type() == QEvent::WindowStateChange && w->isMinimized() && QApplication::activeModalWidget())
        QTimer::singleShot(0, this, &TModalFrameGuard::RefuseIconify);
    }
  }
  return QObject::eventFilter(watched, event);
}

// Runs before the window is mapped: the window manager reads both at once.
void TModalFrameGuard::Framing(QWidget* dialog) {
  QWindow* window = dialog->windowHandle();
  if (!window) return;
  // Qt makes a dialog transient for its parent widget's window, which may
  // be hidden (a chooser's own question asked from elsewhere), or for none.
  if (!window->transientParent() || !window->transientParent()->isVisible())
    if (QWidget* owner = ModalOwner(dialog)) window->setTransientParent(owner->window()->windowHandle());
  // Set anew at every showing: Qt writes the window type only when the
  // attribute changes, and a dialog shown again would go back to a normal
  // dialog with an iconify button.
  if (IconifiesEveryDialog()) {
    dialog->setAttribute(Qt::WA_X11NetWmWindowTypeToolBar, false);
    dialog->setAttribute(Qt::WA_X11NetWmWindowTypeToolBar, true);
  }
}

void TModalFrameGuard::RefuseIconify() {
  if (!QApplication::activeModalWidget()) return;
  // The owners first: the window manager shows their dialogs with them.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isMinimized() && !IsModalDialog(w)) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}
