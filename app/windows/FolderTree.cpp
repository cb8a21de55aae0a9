/*
 * Keeps a tree of directories and a line edit in step inside a dialog it is given. A selection in
 * the tree writes its path to the edit through TreeChange, while GoTo, OpenAt and Enter in the
 * edit move the tree to a folder. Resolved turns the edit's text into a full path. The tree fills
 * in the background, so revealing_ remembers the folder to keep in view and FolderLoaded scrolls
 * back to it.
 */
#include "FolderTree.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include "ModalFrames.h"
#include "WindowFlags.h"

TFolderPicker::TFolderPicker(QWidget* dialog, const QRect& area, QLineEdit* pathBox)
    : QObject(dialog), PathBox(pathBox), dialog_(dialog) {
  auto button = [&](const QString& caption, const char* name, int x, int width) {
    auto* b = new QPushButton(caption, dialog);
    b->setObjectName(QLatin1String(name));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter in the path box could
    // then press one of them.
    b->setAutoDefault(false);
    b->setGeometry(area.x() + x, area.y(), width, 24);
    return b;
  };
  HomeButton = button(QStringLiteral("&Home"), "HomeButton", 0, 80);
  BaseButton = button(QStringLiteral("&Archive Folder"), "BaseButton", 86, 120);
  NewFolderButton = button(QStringLiteral("&New Folder"), "NewFolderButton", area.width() - 100, 100);
  BaseButton->hide();

  Folders = new QFileSystemModel(this);
  Folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  Folders->setReadOnly(false);
  Folders->setRootPath(QDir::rootPath());
  Tree = new QTreeView(dialog);
  Tree->setObjectName(QStringLiteral("ShellTreeView1"));
  Tree->setModel(Folders);
  Tree->setRootIndex(Folders->index(QDir::rootPath()));
  Tree->setHeaderHidden(true);
  for (int c = 1; c < Folders->columnCount(); ++c) Tree->hideColumn(c);
  Tree->setGeometry(area.x(), area.y() + 30, area.width(), area.height() - 30);
  Reveal(QDir::homePath());

  // A selection, not the current item: the view makes its first row
  // current when it takes the focus, which must not replace the text.
  connect(Tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFolderPicker::TreeChange);
  connect(HomeButton, &QPushButton::clicked, this, [this] { GoTo(QDir::homePath()); });
  connect(BaseButton, &QPushButton::clicked, this, [this] { GoTo(BaseFolder); });
  connect(NewFolderButton, &QPushButton::clicked, this, &TFolderPicker::NewFolder);
  connect(Folders, &QFileSystemModel::directoryLoaded, this, &TFolderPicker::FolderLoaded);
  // Enter only reveals the typed folder. Selecting it would make TreeChange replace a relative or
  // ~ text by the full path.
  connect(PathBox, &QLineEdit::returnPressed, this, [this] {
    if (QFileInfo(Resolved()).isDir()) Reveal(Resolved());
  });
}

void TFolderPicker::SetBaseFolder(const QString& folder) {
  BaseFolder = folder;
  BaseButton->setVisible(!folder.isEmpty());
}

void TFolderPicker::Reveal(const QString& folder) {
  const QModelIndex index = Folders->index(folder);
  if (!index.isValid()) return;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) Tree->expand(up);
  Tree->expand(index);
  revealing_ = Folders->filePath(index);
  Tree->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void TFolderPicker::FolderLoaded(const QString& loaded) {
  // The model reads folders in the background: rows read after the reveal
  // push the folder out of sight again.
  const QString above = loaded.endsWith(QLatin1Char('/')) ? loaded : loaded + QLatin1Char('/');
  // The slash at the end makes the prefix test stop at whole names: with /data/mods/new revealed,
  // loading /data/mods scrolls and loading /data/mod doesn't. The root already ends in a slash and
  // gets no second one.
  if (revealing_ == loaded || revealing_.startsWith(above)) Tree->scrollTo(Folders->index(revealing_), QAbstractItemView::PositionAtTop);
}

void TFolderPicker::GoTo(const QString& folder) {
  // The tree may not have read that far yet; the box has it at once.
  PathBox->setText(folder);
  const QModelIndex index = Folders->index(folder);
  if (!index.isValid()) return;
  Reveal(folder);
  // Selecting fires TreeChange, which writes the model's path into the box. A folder that is
  // selected already fires nothing, and then the text set above stands.
  Tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void TFolderPicker::OpenAt(const QString& folder) {
  const QModelIndex index = Folders->index(folder);
  if (!index.isValid()) return;
  Reveal(folder);
  // selectionChanged arrives inside setCurrentIndex, so the flag has to be up for this one call
  // only; left up, it would keep later clicks from reaching the box.
  quietSelection_ = true;
  Tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  quietSelection_ = false;
}

void TFolderPicker::TreeChange() {
  if (quietSelection_) return;
  const QModelIndexList selected = Tree->selectionModel()->selectedRows(0);
  if (!selected.isEmpty()) PathBox->setText(Folders->filePath(selected.first()));
}

QString TFolderPicker::Resolved() const {
  QString text = PathBox->text().trimmed();
  if (text.isEmpty()) return {};
  // ~ alone gives the home folder and ~/mods gives mods inside it; ~mods is an ordinary relative
  // name.
  if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
    text = QDir::homePath() + text.mid(1);
  const QString base = BaseFolder.isEmpty() ? QDir::homePath() : BaseFolder;
  // An absolute text ignores base. With base /games/data, ../out becomes /games/out.
  return QDir::cleanPath(QDir(base).absoluteFilePath(text));
}

bool TFolderPicker::NewFolder() {
  QString parent = Resolved();
  if (parent.isEmpty() || !QFileInfo(parent).isDir()) parent = QDir::homePath();
  QInputDialog ask(dialog_, DialogFrame());
  ask.setObjectName(QStringLiteral("NewFolderDialog"));
  ask.setWindowTitle(QStringLiteral("New Folder"));
  ask.setLabelText(QStringLiteral("Name of the new folder in %1:").arg(parent));
  ask.setTextValue(QStringLiteral("New Folder"));
  if (ask.exec() != QDialog::Accepted) return false;
  const QString name = ask.textValue().trimmed();
  const QString folder = parent + QLatin1Char('/') + name;
  // The name has to be a single step below parent, so a slash or .. is refused before mkdir is
  // tried. mkdir also returns false for a folder that exists already, which ends in the same
  // warning.
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
      !QDir(parent).mkdir(name)) {
    TMessageBox box(QMessageBox::Warning, QStringLiteral("New Folder"),
                    QStringLiteral("The folder %1 could not be made.").arg(folder), QMessageBox::Ok);
    box.exec();
    return false;
  }
  PathBox->setText(folder);
  GoTo(folder);
  return true;
}
