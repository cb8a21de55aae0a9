/*
 * Runs a fixed-size modal folder chooser built around a TFolderPicker, which is given the path box
 * and supplies the tree. Each showing the program asks for starts the picker at the folder last
 * used for adding, and Ok closes the dialog only when the picker's resolved path is an existing
 * folder. The chosen path isn't stored here: SelectedPath asks the picker afresh, so the answer
 * follows the picker's state even after the dialog has closed.
 */
#include "FormSelectDir.h"

#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeView>

#include "FolderTree.h"
#include "Settings.h"
#include "ModalFrames.h"
#include "WindowFlags.h"

TFrmSelectDir::TFrmSelectDir(QWidget* parent) : QDialog(parent, DialogFrame()) {
  setObjectName(QStringLiteral("FrmSelectDir"));
  setWindowTitle(QStringLiteral("Select Directory"));
  setModal(true);
  setFixedSize(386, 287);

  auto* label = new QLabel(QStringLiteral("&Folder"), this);
  label->setGeometry(8, 202, 370, 16);
  PathEdit = new QLineEdit(this);
  PathEdit->setObjectName(QStringLiteral("PathEdit"));
  PathEdit->setGeometry(8, 220, 370, 22);
  label->setBuddy(PathEdit);
  // PathEdit has to exist before this line, since the picker is handed it. Tree and Folders below
  // are the picker's own objects, kept here as shortcuts.
  Picker = new TFolderPicker(this, QRect(8, 8, 370, 190), PathEdit);
  ShellTreeView1 = Picker->Tree;
  Folders = Picker->Folders;

  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(8, 248, 370, 2);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(222, 255, 75, 25);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(303, 255, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &TFrmSelectDir::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmSelectDir::showEvent(QShowEvent* event) {
  // Returning here keeps the folder the user has already chosen; the reset below is for showings
  // the program asked for.
  if (event->spontaneous()) return QDialog::showEvent(event);  // the window manager showed it again
  OkPressed = false;
  // Where files were last added from; the home folder the first time.
  Picker->OpenAt(settings::LastFolder(settings::TFolder::Add));
  QDialog::showEvent(event);
}

int TFrmSelectDir::ShowModal() {
  OkPressed = false;
  return exec();
}

QString TFrmSelectDir::SelectedPath() const { return Picker->Resolved(); }

void TFrmSelectDir::SelectPath(const QString& path) { Picker->GoTo(path); }

void TFrmSelectDir::Button1Click() {
  const QString folder = SelectedPath();
  // An empty path fails this test too, so both cases end in the one warning and the dialog stays
  // open for another try.
  if (!QFileInfo(folder).isDir()) {
    TMessageBox box(QMessageBox::Warning, QStringLiteral("Select Directory"),
                    folder.isEmpty() ? QStringLiteral("Please choose a folder.")
                                     : QStringLiteral("There is no folder %1.").arg(folder),
                    QMessageBox::Ok);
    box.exec();
    return;
  }
  // Set before accept(), so whatever reacts to the dialog's closing already finds it true.
  OkPressed = true;
  accept();
}
