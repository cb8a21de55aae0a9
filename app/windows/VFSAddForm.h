// The add dialog: files and folders to add, and the archive directory that
// receives them. A drop onto the main list fills it without showing it.
#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <string>

class QFileDialog;
class QLabel;
class QPushButton;
class QTreeWidget;

// What "Ok" hands to the worker: read on the UI thread, stored on the worker.
// The target is a path, not a node: the worker may find the archive changed
// by another program and read it again before it stores anything.
struct TAddJob {
  std::string Target;   // directory's archive path, "" for the root level
  QStringList Sources;  // disk paths in list order
  std::vector<std::string> Keep;  // stored paths the add leaves as they are
};

class TFrmAddFile : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmAddFile(QWidget* parent = nullptr);
  int ShowModal();

  void BuildDirList();
  void SelectDirItem(uint32_t node);
  void OKEnabled();
  void AddListEntry(const QString& caption, const QString& fullName, int imageIndex);
  // Lists a file or folder as "Add File" and "Add Dir" do.
  void AddPath(const QString& path);
  TAddJob Job() const;
  static QString LastPathPart(const QString& path);

  QTreeWidget* Lst;
  QTreeWidget* Dirlst;
  QPushButton* Button1;  // Add File
  QPushButton* OKButton;
  QPushButton* Button3;  // Cancel
  QFileDialog* OpenDialog;
  QPushButton* Button4;  // Add Dir
  QPushButton* Button2;  // Remove
  QLabel* Image1;
  QLabel* PathLabel;
  bool OkPressed = false;
  bool PreFilled = false;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Button1Click();
  void Button4Click();
  void Button2Click();
};
