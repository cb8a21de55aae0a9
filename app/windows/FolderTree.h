// The folders-only view of the file system that the folder choosers share.
#pragma once

class QFileSystemModel;
class QRect;
class QTreeView;
class QWidget;

// Makes the model (parented to parent) and a headerless tree of it named
// "ShellTreeView1" at geometry, rooted at the file system's root and
// scrolled to the home folder.
QTreeView* MakeFolderTree(QWidget* parent, const QRect& geometry, QFileSystemModel*& folders);
