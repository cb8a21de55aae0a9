#include "FormExtractTo.h"

#include <QDir>
#include <QFileSystemModel>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeView>

#include "FolderTree.h"

TFrmExtractTo::TFrmExtractTo(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FrmExtractTo"));
  setWindowTitle(QStringLiteral(" "));
  setModal(true);
  setFixedSize(497, 359);

  Image1 = new QLabel(this);
  Image1->setPixmap(QPixmap(QStringLiteral(":/corvanta/banner_extract.png")));
  Image1->setGeometry(0, 0, 497, 89);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(0, 89, 497, 2);

  ShellTreeView1 = MakeFolderTree(this, QRect(16, 100, 465, 169), Folders);
  // A selection, not the current item: the view makes its first row
  // current when it takes the focus, which must not replace the text.
  connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TFrmExtractTo::ShellTreeView1Change);

  Label1 = new QLabel(QStringLiteral("Extract Path"), this);
  Label1->setGeometry(16, 274, 465, 16);
  ExtractToEdit = new QLineEdit(this);
  ExtractToEdit->setObjectName(QStringLiteral("ExtractToEdit"));
  ExtractToEdit->setGeometry(16, 292, 465, 22);

  auto* bottom = new QFrame(this);
  bottom->setFrameShape(QFrame::HLine);
  bottom->setFrameShadow(QFrame::Sunken);
  bottom->setGeometry(8, 320, 481, 2);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(325, 327, 75, 25);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(406, 327, 75, 25);
  connect(Button1, &QPushButton::clicked, this, [this] {
    OkPressed = true;
    accept();
  });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  OkPressed = false;
}

void TFrmExtractTo::showEvent(QShowEvent* event) {
  OkPressed = false;
  QDialog::showEvent(event);
  ExtractToEdit->setFocus();
}

int TFrmExtractTo::ShowModal() {
  OkPressed = false;
  return exec();
}

void TFrmExtractTo::ShellTreeView1Change() {
  const QModelIndexList selected = ShellTreeView1->selectionModel()->selectedRows(0);
  if (!selected.isEmpty())
    ExtractToEdit->setText(QDir::toNativeSeparators(Folders->filePath(selected.first())));
}
