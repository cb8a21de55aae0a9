// The folder choosers' shared part: places (the home folder, the archive's
// folder), a folders-only tree of the file system, a path box the tree
// fills and that takes typed paths, and "New Folder".
#pragma once

#include <QObject>
#include <QString>

class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QRect;
class QTreeView;
class QWidget;

class TFolderPicker : public QObject {
  Q_OBJECT
 public:
  // Lays the place buttons and the tree out in area of dialog; pathBox is
  // the dialog's own edit.
  TFolderPicker(QWidget* dialog, const QRect& area, QLineEdit* pathBox);

  // Where relative paths start and the "Archive Folder" place; none hides
  // that place.
  void SetBaseFolder(const QString& folder);
  // Shows the folder in the tree, selected, which puts it in the path box.
  void GoTo(const QString& folder);
  // Where a chooser opens: the folder shown opened and selected, the path
  // box left as it is (an Ok without a choice still asks for one).
  void OpenAt(const QString& folder);
  // Scrolls the tree to the folder, opened with its folders above it,
  // without choosing it.
  void Reveal(const QString& folder);
  // The path box's text as an absolute, clean path; empty for no text.
  QString Resolved() const;
  // Asks for a name and creates that folder in the chosen one (the home
  // folder when none is chosen); true when it was made.
  bool NewFolder();

  QTreeView* Tree;  // "ShellTreeView1"
  QFileSystemModel* Folders;
  QPushButton* HomeButton;
  QPushButton* BaseButton;  // the archive's folder
  QPushButton* NewFolderButton;
  QLineEdit* PathBox;
  QString BaseFolder;

 private:
  void TreeChange();
  void FolderLoaded(const QString& loaded);
  QWidget* dialog_;
  bool quietSelection_ = false;
  QString revealing_;  // the folder last revealed, kept in sight while the tree reads
};
