// The add dialog: files and folders to add, and the archive directory that
// receives them. A drop onto the main list fills it without showing it.
#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>

namespace vfs {
class TVFSFile;
}

class QFileDialog;
class QLabel;
class QPushButton;
class QTreeWidget;

// What "Ok" hands to the worker: read on the UI thread, stored on the worker.
struct TAddJob {
  int32_t Target = -1;  // directory node, -1 for the root level
  QStringList Sources;  // disk paths in list order
};

// What an add request met along the way.
struct TAddOutcome {
  QStringList Errors;    // refused: full archive, full root table, unreadable source
  QStringList Warnings;  // skipped: sources gone from disk
  bool WriteFailed = false;  // the archive file could not be written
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
  // Stores the job into the archive (worker); one failing source doesn't
  // stop the others.
  static void AddFiles(vfs::TVFSFile& archive, const TAddJob& job, TAddOutcome& outcome);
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
