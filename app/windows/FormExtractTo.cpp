/*
 * Asks for a folder to extract into and closes with Ok only once that folder exists and is
 * writable. Picker ties the edit and the tree together and turns the text into the path that
 * Destination returns. BaseFolder must be set before the dialog is shown, because showEvent passes
 * it on. OkPressed tells afterwards how it ended: opening the dialog clears it and only a
 * successful Button1Click sets it.
 */
#include "FormExtractTo.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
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

TFrmExtractTo::TFrmExtractTo(QWidget* parent) : QDialog(parent, DialogFrame()) {
  setObjectName(QStringLiteral("FrmExtractTo"));
  setWindowTitle(QStringLiteral("Extract"));
  setModal(true);
  setFixedSize(497, 359);

  Image1 = new QLabel(this);
  Image1->setPixmap(QPixmap(QStringLiteral(":/corvanta/banner_extract.png")));
  Image1->setGeometry(0, 0, 497, 89);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(0, 89, 497, 2);

  Label1 = new QLabel(QStringLiteral("Extract &Path"), this);
  Label1->setGeometry(16, 274, 465, 16);
  ExtractToEdit = new QLineEdit(this);
  ExtractToEdit->setObjectName(QStringLiteral("ExtractToEdit"));
  ExtractToEdit->setGeometry(16, 292, 465, 22);
  Label1->setBuddy(ExtractToEdit);
  // The edit has to exist by now, as the picker connects to it in its constructor. The area ends
  // at 96 + 173 = 269, just above the label at 274.
  Picker = new TFolderPicker(this, QRect(16, 96, 465, 173), ExtractToEdit);
  ShellTreeView1 = Picker->Tree;
  Folders = Picker->Folders;

  auto* bottom = new QFrame(this);
  bottom->setFrameShape(QFrame::HLine);
  bottom->setFrameShadow(QFrame::Sunken);
  bottom->setGeometry(8, 320, 481, 2);
  KeepPartial = new QCheckBox(QStringLiteral("&Keep partly extracted files"), this);
  KeepPartial->setObjectName(QStringLiteral("KeepPartial"));
  KeepPartial->setGeometry(16, 329, 300, 21);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(325, 327, 75, 25);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(406, 327, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &TFrmExtractTo::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  OkPressed = false;
}

void TFrmExtractTo::showEvent(QShowEvent* event) {
  // Running the rest for such an event would clear OkPressed and move the focus while the dialog
  // is in use.
  if (event->spontaneous()) return QDialog::showEvent(event);  // the window manager showed it again
  OkPressed = false;
  // Repeated for each opening, since a relative text kept from the last use has to start at the
  // folder that is current now.
  Picker->SetBaseFolder(BaseFolder);
  // The first showing of a run starts where the last run extracted to: the
  // home folder until something was extracted.
  if (!shownBefore_) {
    shownBefore_ = true;
    Picker->OpenAt(settings::LastFolder(settings::TFolder::Extract));
  }
  QDialog::showEvent(event);
  ExtractToEdit->setFocus();
}

int TFrmExtractTo::ShowModal() {
  OkPressed = false;
  return exec();
}

QString TFrmExtractTo::Destination() const { return Picker->Resolved(); }

bool TFrmExtractTo::UsableFolder(const QString& folder) {
  if (folder.isEmpty()) return false;
  // The result isn't needed: mkpath also succeeds for a folder that exists, and the checks below
  // look at what is really there.
  QDir().mkpath(folder);
  const QFileInfo info(folder);
  return info.isDir() && info.isWritable();
}

void TFrmExtractTo::Button1Click() {
  // A destination that can't be used is refused here, and the dialog stays
  // so that another can be chosen.
  const QString destination = Destination();
  if (destination.isEmpty() || !UsableFolder(destination)) {
    TMessageBox box(QMessageBox::Warning, QStringLiteral("Extract"),
                    destination.isEmpty()
                        ? QStringLiteral("Please choose the folder to extract to.")
                        : QStringLiteral("The folder %1 can't be used to extract to.").arg(destination),
                    QMessageBox::Ok);
    box.exec();
    return;
  }
  // Cancel goes straight to reject and leaves this false.
  OkPressed = true;
  accept();
}
