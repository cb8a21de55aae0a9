// Where the Extract command writes: a folders-only tree of the file system
// that fills the edit; the edit keeps its text between uses.
#pragma once

#include <QDialog>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

class TFrmExtractTo : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmExtractTo(QWidget* parent = nullptr);
  int ShowModal();

  QTreeView* ShellTreeView1;
  QFileSystemModel* Folders;
  QPushButton* Button1;  // Ok
  QPushButton* Button2;  // Cancel
  QLineEdit* ExtractToEdit;
  QLabel* Label1;
  QLabel* Image1;
  bool OkPressed = false;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShellTreeView1Change();
};
