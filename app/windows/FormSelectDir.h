// The folder chooser of the add dialog's "Add Dir".
#pragma once

#include <QDialog>

class QFileSystemModel;
class QPushButton;
class QTreeView;

class TFrmSelectDir : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmSelectDir(QWidget* parent = nullptr);
  int ShowModal();
  // The selected folder's path; empty when none is selected.
  QString SelectedPath() const;
  // Selects a folder in the tree (also used by tests).
  void SelectPath(const QString& path);

  QTreeView* ShellTreeView1;
  QFileSystemModel* Folders;
  QPushButton* Button1;  // Ok
  QPushButton* Button2;  // Cancel
  bool OkPressed = false;

 protected:
  void showEvent(QShowEvent* event) override;
};
