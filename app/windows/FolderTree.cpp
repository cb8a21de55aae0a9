#include "FolderTree.h"

#include <QDir>
#include <QFileSystemModel>
#include <QTreeView>

QTreeView* MakeFolderTree(QWidget* parent, const QRect& geometry, QFileSystemModel*& folders) {
  folders = new QFileSystemModel(parent);
  folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folders->setReadOnly(true);
  folders->setRootPath(QDir::rootPath());
  auto* tree = new QTreeView(parent);
  tree->setObjectName(QStringLiteral("ShellTreeView1"));
  tree->setModel(folders);
  tree->setRootIndex(folders->index(QDir::rootPath()));
  tree->setHeaderHidden(true);
  for (int c = 1; c < folders->columnCount(); ++c) tree->hideColumn(c);
  tree->setGeometry(geometry);
  const QModelIndex home = folders->index(QDir::homePath());
  tree->expand(home.parent());
  tree->scrollTo(home);
  return tree;
}
