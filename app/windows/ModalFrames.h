// What keeps the program's modal windows dialogs under any window manager:
// message boxes get the dialog frame, every modal window is transient for
// the window it stands over, and while one is up the program can't be
// iconified (a window manager iconifies the owner with its dialogs, and a
// blocked program with nothing to see can't be brought back).
#pragma once

#include <functional>

#include <QMessageBox>
#include <QObject>

// A message box with the program's dialog frame: a title and a close
// button, modal over the window that is active when it is shown.
class TMessageBox : public QMessageBox {
  Q_OBJECT
 public:
  TMessageBox(Icon icon, const QString& caption, const QString& text,
              StandardButtons buttons = Ok);
};

// Watches every window of the program: a modal window being shown is made
// transient for its owner (and, where the window manager draws iconify on
// every dialog, asks for a frame without it); a window iconified while a
// modal one is up is shown again at once.
class TModalFrameGuard : public QObject {
  Q_OBJECT
 public:
  // Installs the guard on the application, once.
  static void Install();
  // Called when the last modal window up has closed: gives the keyboard
  // back to where it belongs, never to whatever Qt picks.
  static std::function<void()> AllClosed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit TModalFrameGuard(QObject* parent) : QObject(parent) {}
  void Framing(QWidget* dialog);
  void RefuseIconify();
};

// The window a modal window being shown stands over: the modal window up
// now, else the active window, else the main window; never dialog itself.
QWidget* ModalOwner(const QWidget* dialog);
