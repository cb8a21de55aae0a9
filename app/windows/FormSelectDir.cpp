#include "FormSelectDir.h"

#include <QFileSystemModel>
#include <QFrame>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeView>

#include "FolderTree.h"

TFrmSelectDir::TFrmSelectDir(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FrmSelectDir"));
  setWindowTitle(QStringLiteral("Select Directory"));
  setModal(true);
  setFixedSize(386, 221);

  ShellTreeView1 = MakeFolderTree(this, QRect(8, 8, 370, 166), Folders);

  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(8, 180, 370, 2);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(222, 188, 75, 25);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(303, 188, 75, 25);
  connect(Button1, &QPushButton::clicked, this, [this] {
    OkPressed = true;
    accept();
  });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmSelectDir::showEvent(QShowEvent* event) {
  OkPressed = false;
  QDialog::showEvent(event);
}

int TFrmSelectDir::ShowModal() {
  OkPressed = false;
  return exec();
}

QString TFrmSelectDir::SelectedPath() const {
  // The selected folder, not the current row: the view makes its first row
  // current when it takes the focus.
  const QModelIndexList selected = ShellTreeView1->selectionModel()->selectedRows(0);
  return selected.isEmpty() ? QString() : Folders->filePath(selected.first());
}

void TFrmSelectDir::SelectPath(const QString& path) {
  const QModelIndex index = Folders->index(path);
  if (index.isValid()) ShellTreeView1->setCurrentIndex(index);
}
