// The window's commands that rename, move and make folders, Test Archive
// and Update from Folder: their menu entries and keys, the filter box above
// the listing, rename in place and moves by drag or by Cut and Paste. Each
// change runs one engine request on the worker, under the archive's lock,
// with the progress window, as the window's own requests run.
#pragma once

#include "corvanta/Outcomes.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QAbstractItemView;
class QDropEvent;
class QPoint;
class TFilterBar;
class TFrmMain;
struct TRequestKind;

namespace corvanta {
class Archive;
}

class TNameCommands : public QObject {
  Q_OBJECT
 public:
  explicit TNameCommands(TFrmMain* window);

  // The window's rule: no archive turns every command off, a read-only
  // archive the ones that change it.
  void SetArchiveCommands(bool enabled);

  // F2: the current row's name becomes editable.
  void RenameClick();
  // A folder named "New Folder" (or "New Folder 2" ...) in the folder shown,
  // its name then editable; in List View the name is asked first.
  void NewFolderClick();
  // Ctrl+X: the selected entries are marked to be moved by Paste.
  void CutClick();
  // Ctrl+V: the entries cut are moved into the folder shown.
  void PasteClick();
  void TestArchiveClick();
  void UpdateFromFolderClick();

  // Gives the stored entry the typed name.
  void Rename(const std::string& storedPath, const QString& typed);
  // Moves the stored entries into the folder at target ("" the top level).
  void Move(const std::vector<std::string>& storedPaths, const std::string& target);

  TFilterBar* Filter;
  QAction *Rename1, *NewFolder1, *Cut1, *Paste1, *TestArchive1, *UpdateFromFolder1;

 protected:
  // Drags of the listing's own rows over a folder row or Back.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using TRequest = std::function<corvanta::Outcome(corvanta::Archive& archive, QString& status)>;

  void BuildActions();
  void AttachDrops();
  // Runs request on the worker with the gauge; its outcome is shown as the
  // window shows any request's. status: the status line after a success.
  // True when it succeeded.
  bool RunChange(const TRequestKind& kind, const TRequest& request);
  // Asks before files of the same names are replaced; true to go on.
  // newName: the one entry moved takes it (a rename).
  bool ConfirmReplace(const std::vector<std::string>& storedPaths, const std::string& target,
                      const QString& newName = {}) const;
  bool OwnDrag(const QDropEvent* event) const;
  // Enter from the name editor of a view's row.
  bool EditorKey(QObject* watched, QEvent* event) const;
  // The folder a drop at pos over watched moves into ("" the top level).
  std::optional<std::string> DropTarget(QObject* watched, const QPoint& pos) const;
  QAbstractItemView* View() const;
  // The stored path of the folder shown: "" in List View and at the top.
  std::string ShownFolder() const;
  std::vector<std::string> SelectedPaths() const;
  // A free name for a new folder in the folder at parent.
  QString FreeFolderName(const std::string& parent) const;
  // Selects the row of the stored path; edit: its name becomes editable.
  void SelectStored(const std::string& path, bool edit);

  TFrmMain* w_;
  std::vector<std::string> cut_;
  bool writable_ = false;
  bool running_ = false;  // a change is on the worker
};
