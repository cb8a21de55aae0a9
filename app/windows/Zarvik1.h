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
#include "EditWatch.h"
#include "FileTypes.h"
#include "SessionFolder.h"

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
class TDetailsPanel;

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
  TEditWatch* EditWatch;
  // A tick of the watch: asks about each copy that changed.
  void HasFilesChanged();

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
  void RunLockedMode(uint8_t mode);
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

  TDetailsPanel* FileInfoPanel;

  QStackedWidget* Lst;
  QTreeView* LstReport;
  QListView* LstIcons;
  TArchiveModel* Model;
  QItemSelectionModel* Selection;

  QLabel *StatusPanel0, *StatusPanel1;
  QTimer* OpenTimer;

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
  void ShowFileCount(const std::vector<TListRow>& rows);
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
  session::TSessionFolder session_;
  std::unique_ptr<vfs::TVFSFile> archive_;
  bool popupAttached_ = false;
  bool closing_ = false;
  bool writeFailed_ = false;
  bool replaceFailed_ = false;  // the last re-add of a changed copy met an error
  bool checkingFiles_ = false;
};
