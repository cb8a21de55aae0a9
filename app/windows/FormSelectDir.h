// The folder chooser of the add dialog's "Add Dir": places, the folders
// tree, a path box and "New Folder". "Ok" accepts only an existing folder.
#pragma once

#include <QDialog>

class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTreeView;
class TFolderPicker;

class TFrmSelectDir : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmSelectDir(QWidget* parent = nullptr);
  int ShowModal();
  // The chosen folder's absolute path; empty when none is chosen.
  QString SelectedPath() const;
  // Chooses a folder in the tree (also used by tests).
  void SelectPath(const QString& path);

  TFolderPicker* Picker;
  QTreeView* ShellTreeView1;
  QFileSystemModel* Folders;
  QLineEdit* PathEdit;
  QPushButton* Button1;  // Ok
  QPushButton* Button2;  // Cancel
  bool OkPressed = false;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Button1Click();
};
