// Where the Extract command writes: places, a folders-only tree of the file
// system that fills the edit, "New Folder", and the edit, which keeps its
// text between uses. "Ok" accepts only a folder that can be written to. The
// check box, kept between uses too, asks damaged files to leave what was
// read before the damage as NAME.partial.
#pragma once

#include <QDialog>

class QFileSystemModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class TFolderPicker;

class TFrmExtractTo : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmExtractTo(QWidget* parent = nullptr);
  int ShowModal();
  // The chosen folder, absolute: a relative text starts at BaseFolder.
  QString Destination() const;
  // Creates the folder with its parents; true when it can be written into.
  static bool UsableFolder(const QString& folder);

  TFolderPicker* Picker;
  QTreeView* ShellTreeView1;
  QFileSystemModel* Folders;
  QPushButton* Button1;  // Ok
  QPushButton* Button2;  // Cancel
  QLineEdit* ExtractToEdit;
  QLabel* Label1;
  QLabel* Image1;
  QCheckBox* KeepPartial;
  bool OkPressed = false;
  QString BaseFolder;  // the archive's folder

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Button1Click();
  bool shownBefore_ = false;
};
