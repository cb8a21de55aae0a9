// The main window: menus, toolbar with the space strip, address bar,
// details panel, the listing and the status bar; and the operations the
// worker runs for it (the Do... methods).
#pragma once

#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ArchiveModel.h"
#include "FileTypes.h"

namespace vfs {
class TVFSFile;
}

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QComboBox;
class QFrame;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QItemSelectionModel;
class QWidget;

// What a copy on disk looked like: full-resolution time, size and identity,
// so a save within the same second, or a new file renamed over the copy,
// differs.
struct TFileStamp {
  bool Exists = false;
  int64_t MTimeNs = 0;
  int64_t Size = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TFileStamp&) const = default;
  static TFileStamp Of(const QString& path);
};

// One watched copy of a stored file opened for editing.
struct TFileMonitor {
  QString DiskPath;     // the copy; its file name in lower case; empty marks a free slot
  QString ArchivePath;  // the stored file's path, in lower case
  TFileStamp Age;       // the copy when the watch began
  // A change seen on the last tick; it is asked about once a second tick
  // finds the copy the same, so a copy still being written is not stored.
  std::optional<TFileStamp> Seen;
  bool Missing = false;  // gone on the last tick (an editor between delete and rename)
};

class TFrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // arguments: the command line after the program name.
  explicit TFrmMain(const QStringList& arguments, TFileTypeRegistry* registry,
                    QWidget* parent = nullptr);
  ~TFrmMain() override;

  // --- commands ----------------------------------------------------------
  void NewButtonClick();
  void Open1Click();
  void Header1Click();
  void Exit1Click();
  void Report1Click();
  void ExplorerView1Click();
  void AddFile1Click();
  void DeleteFile1Click();
  void Defragment1Click();
  void SpeedButton4Click();
  void DebugClusters1Click();
  void WriteHF1Click();
  void CompareHashFiles1Click();
  void SelectAll1Click();
  void Deselect1Click();
  void CopyFilenameToClipboard1Click();
  void OnlineModSupport1Click();
  void GetSupport1Click();
  void Updates1Click();
  void About1Click();
  void LstItemDblClick(int row);
  void LstColumnClick(int column);
  void AddressComboChange();
  void BackButtonClick();

  // --- window operations ----------------------------------------------------
  void InitOpen(const QString& path);
  void UpdateCaption(const QString& name = QString());
  void UpdateLst(bool spaceMap);
  void AddressComboBuildList();
  void UpdateFileInfo();
  void WorkOutSpaceImage();
  int GetTypeImageIndex(const QString& extension);
  QString TypeNameOf(const QString& fileName) const;
  // --- the watch of copies opened for editing -----------------------------------
  // Ends every watch; the copies stay on disk.
  void ClearWatches();
  void SetWatching(bool on);
  void StartWatching(const QString& diskPath, const QString& archivePath);
  void StopWatching(const QString& diskPath);
  void RemoveWatch(int slot);
  int ActiveWatchCount() const;
  void FileWatchTimer();
  void HasFilesChanged();
  bool Watching = false;
  std::vector<TFileMonitor> FileMonitorList;
  // Where a stored file's copy for editing lives: its path below TempFolder,
  // the file name in lower case. Empty when the path can't be written to disk.
  static QString CopyPathOf(const QString& archivePath);
  // Creates TempFolder private to the user; when that folder can't be made
  // safe, TempFolder moves to a fresh private folder.
  static bool EnsureTempFolder();

  // --- the editor ---------------------------------------------------------------
  // The program registered for opening files of the extension (with its dot).
  std::optional<TFileTypeRegistry::TOpenCommand> EditorCommand(const QString& extension);
  // The argument list, program first, that opens the copy; never a shell
  // line. Empty when the command can't be run.
  static QStringList ExpandCommand(const TFileTypeRegistry::TOpenCommand& command,
                                   const QString& diskPath);
  // The argument list for the copy: the type's program, else the one for
  // plain text, else xdg-open.
  QStringList EditorArguments(const QString& archivePath, const QString& diskPath);
  // Starts a program without waiting for it; tests replace it.
  static std::function<bool(const QString& program, const QStringList& arguments)> StartDetached;

  // --- drag and drop -------------------------------------------------------------
  // The local files and folders a drag offers, in its order; empty when it
  // offers no file list.
  static QStringList DroppedPaths(const QMimeData* data);
  bool AcceptsDrop(const QDropEvent* event) const;
  void LstOLEDragEnter(QDragEnterEvent* event);
  void LstOLEDragOver(QDragMoveEvent* event);
  void LstOLEDragDrop(QDropEvent* event);
  // A drag of these rows out of the list: they are extracted, then offered
  // as a file list; null when nothing could be offered.
  QMimeData* LstOLEGetData(const QList<int>& rows);

  // --- worker operations --------------------------------------------------
  void RunMode(uint8_t mode);
  void DoOpen(const QString& path);
  void OpenPak(const QString& path);
  void ExtractTo(const QString& destination, bool selectedOnly);
  void DoAddFiles();
  void DoDeleteFiles();
  void DoDefragment();
  void DoReplaceFile(const QString& archivePath, const QString& diskPath);

  // --- state ---------------------------------------------------------------------
  vfs::TVFSFile* Archive() const { return archive_.get(); }
  bool ArchiveOpened = false;
  bool ParamsHandled = false;
  int SortColumn = 0;
  bool SortAscending = true;
  uint32_t FragFiles = 0, UnFragFiles = 0, FragClusters = 0, UnFragClusters = 0,
           FreeClusters = 0;
  bool ListViewMode = true;  // true: List View, false: Explorer View
  int32_t CurrentDir = -1;
  bool UpdatingGuard = false;
  bool AddressBusy = false;
  TFileTypeList FileTypeList;

  // Messages of the last request, shown once it has ended.
  struct TPendingMessage {
    QString Caption;
    QString Text;
  };
  QList<TPendingMessage> PendingMessages;
  // The site the Help pages live on: the build's setting, or the
  // CORVANTA_SUPPORT_SITE environment variable.
  static QString SupportSite();

  // --- controls ---------------------------------------------------------------
  QAction *New1, *Open1, *Header1, *Exit1;
  QMenu *FileMenu, *ViewMenu, *CommandsMenu, *SelectionMenu, *HelpMenu, *Debug1;
  QAction *Report1, *ExplorerView1;
  QAction *AddFile1, *DeleteFile1, *Defragment1, *Extract1;
  QAction *DebugClusters1, *WriteHF1, *CompareHashFiles1;
  QAction *SelectAll1, *Deselect1;
  QAction *OnlineModSupport1, *GetSupport1, *Updates1, *About1;
  QMenu* PopupMenu;
  QAction *PopExtract, *PopAdd, *PopDelete, *PopSelectAll, *PopDeselectAll,
      *CopyFilenameToClipboard1;

  QWidget* ToolPanel;
  QToolButton *NewButton, *OpenButton, *AddButton, *DeleteButton, *DefragmentButton,
      *SpeedButton4;
  QLabel* SUL;
  QLabel* SpaceImage;
  QFrame* SpaceUsedBevel;
  QLabel *SpaceUsedLabel, *SpaceWastedLabel;

  QWidget* AddressPanel;
  QToolButton* BackButton;
  QLabel* AddressLabel;
  QComboBox* AddressCombo;

  QFrame* FileInfoPanel;
  QWidget* FileInfoInner;
  QLabel *DetailsHeading, *FileNameLabel, *FileInfoLabel;

  QStackedWidget* Lst;
  QTreeView* LstReport;
  QListView* LstIcons;
  TArchiveModel* Model;
  QItemSelectionModel* Selection;

  QLabel *StatusPanel0, *StatusPanel1;
  QTimer* OpenTimer;
  QTimer* FileWatch;

  // The shown rows in list order with their node and whether selected.
  struct TListItem {
    uint32_t Node;
    bool Selected;
  };
  std::vector<TListItem> ListItems() const;
  int SelectedCount() const;
  // Rows with any cell selected, in list order.
  QList<int> SelectedRows() const;
  uint32_t GetExtractCount(const std::vector<TListItem>& items) const;
  bool PopupAttached() const { return popupAttached_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Closing or destroying the window: waits for the worker, closes the
  // archive and stops the worker, once.
  void ShutDown();
  void BuildMenus();
  void BuildToolbar();
  void BuildBody();
  void OpenTimerTimer();
  void LstItemSelectionChanged();
  void SetArchiveCommands(bool enabled);
  void ApplyReadOnly();
  void ResetSpaceArea();
  // List View (listView) or Explorer View: the menu's check, the panels
  // and the list.
  void SetViewMode(bool listView);
  void NormalUpdateLst(std::vector<TListRow>& rows);
  void ExplorerUpdateLst(std::vector<TListRow>& rows);
  TListRow RowOf(uint32_t node);
  void SortList();
  void ShowPendingMessages();
  // Runs one changing step of a request; the engine's user-reachable errors
  // are collected, a failed write marks the archive for recovery.
  void Step(const std::function<void()>& step, QStringList& errors);
  // Ends a changing request: the header write, or the recovery after a
  // failed write, then the errors for the user.
  void FinishChange(QStringList& errors);
  void Pend(const QString& caption, const QString& text);
  void AfterRequest(bool refreshDetails);
  void OpenHelp(const QString& path);
  // Runs f on the UI thread (at once when already there).
  void Ui(const std::function<void()>& f);
  void GaugeMax(int max);
  void GaugePos(int pos);
  void StatusText(const QString& text);
  uint32_t CountFilesBelow(uint32_t directory) const;
  void ExtractDir(const std::string& destination, uint32_t directory, uint32_t& counter,
                  QStringList& skipped);
  void ExtractOne(const std::string& destination, uint32_t node, uint32_t& counter,
                  QStringList& skipped);

  QStringList arguments_;
  std::unique_ptr<vfs::TVFSFile> archive_;
  bool popupAttached_ = false;
  bool closing_ = false;
  bool writeFailed_ = false;
  bool replaceFailed_ = false;  // the last re-add of a changed copy met an error
  bool checkingFiles_ = false;
};
