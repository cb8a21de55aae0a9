// The main window: menus, toolbar with the space strip, address bar,
// details panel, the listing and the status bar; and the operations the
// worker runs for it (the Do... methods).
#pragma once

#include "corvanta/Outcomes.h"

#include <QMainWindow>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ArchiveModel.h"
#include "RequestReport.h"
#include "corvanta/Requests.h"
#include "EditWatch.h"
#include "FileTypes.h"
#include "SessionFolder.h"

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
class TPreviewDock;
class TNameCommands;
class TProgressRelay;
class TSpaceStrip;

class TFrmMain : public QMainWindow {
  Q_OBJECT
  // Runs its requests as the window's own Do... methods run theirs.
  friend class TNameCommands;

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
  // Mends a damaged archive after asking; then lists it again.
  void Repair1Click();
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
  // Extracts everything, or the selection, into a folder named after the
  // archive beside it.
  void ExtractHereClick();
  // Selects the listed rows whose caption holds the asked text.
  void FindClick();
  // Lists the archive again (F5).
  void RefreshClick();
  void OpenRecent(const QString& path);
  // Goes to a typed address: a folder of the archive, or the folder of a
  // stored file (which is then selected); says so when there is neither.
  void GoToAddress(const QString& typed);
  // Enter on a row: what a double click does.
  void OpenCurrentRow();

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
  // The listing read again when another program changed the archive.
  void RefreshIfChanged();
  // The keyboard goes to the listing shown.
  void FocusListing();
  // The folder Explorer View shows, "/" between names; empty at the top.
  QString ShownFolderPath() const;

  // --- drag and drop -------------------------------------------------------------
  // The local files and folders a drag offers, in its order; empty when it
  // offers no file list.
  static QStringList DroppedPaths(const QMimeData* data);
  bool AcceptsDrop(const QDropEvent* event) const;
  void LstOLEDragEnter(QDragEnterEvent* event);
  void LstOLEDragOver(QDragMoveEvent* event);
  void LstOLEDragDrop(QDropEvent* event);
  // A drag of these rows out of the list: a file list that extracts them
  // when the drop target asks for it; null when nothing is offered.
  QMimeData* LstOLEGetData(const QList<int>& rows);
  // Extracts the selection into a fresh drag folder, behind the gauge; the
  // dragged paths that were written there.
  QList<QUrl> RenderDrag(const std::vector<std::string>& paths);

  // --- worker operations --------------------------------------------------
  void RunMode(uint8_t mode);
  void RunLockedMode(uint8_t mode);
  void DoOpen(const QString& path);
  // keepWatches: the same archive again (after a repair), so the copies
  // opened for editing stay watched.
  void OpenPak(const QString& path, bool keepWatches = false);
  void ExtractTo(const QString& destination, bool selectedOnly);
  void DoAddFiles();
  // Asks about what the prepared add would replace; false on Cancel.
  bool AskBeforeReplacing();
  void DoDeleteFiles();
  void DoDefragment();
  void DoReplaceFile(const QString& archivePath, const QString& diskPath);
  void DoRepair();

  // --- state ---------------------------------------------------------------------
  corvanta::Archive* Archive() const { return archive_.get(); }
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
    QString Details;  // shown on request below the text
    bool Information = false;
  };
  QList<TPendingMessage> PendingMessages;
  // The site the Help pages live on: the build's setting, or the
  // CORVANTA_SUPPORT_SITE environment variable.
  static QString SupportSite();

  // --- controls ---------------------------------------------------------------
  QAction *New1, *Open1, *Header1, *Exit1;
  QMenu *FileMenu, *ViewMenu, *SortMenu, *CommandsMenu, *SelectionMenu, *HelpMenu, *Debug1;
  QAction* RecentSeparator;
  QList<QAction*> RecentArchives;  // the File menu's last archives, newest first
  QAction *Report1, *ExplorerView1, *Refresh1;  // F5
  QList<QAction*> SortActions;  // by column
  QAction *AddFile1, *DeleteFile1, *Defragment1, *Repair1, *Extract1, *ExtractHere1;
  QAction *DebugClusters1, *WriteHF1, *CompareHashFiles1;
  QAction *SelectAll1, *Deselect1, *Find1;
  QAction* GoBack1;  // keys without a menu entry
  QAction *OnlineModSupport1, *GetSupport1, *Updates1, *About1;
  QMenu* PopupMenu;
  QAction *PopExtract, *PopExtractHere, *PopAdd, *PopDelete, *PopSelectAll, *PopDeselectAll,
      *CopyFilenameToClipboard1;

  QWidget* ToolPanel;
  QToolButton *NewButton, *OpenButton, *AddButton, *DeleteButton, *DefragmentButton,
      *SpeedButton4;
  QLabel* SUL;
  TSpaceStrip* SpaceImage;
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
  // The gauge and status text a request reports, shown a few times a second.
  TProgressRelay* Progress;
  // The preview pane beside the listing and View > Preview.
  TPreviewDock* Preview = nullptr;
  // The filter box, renaming, new folders, moves, Test Archive and Update
  // from Folder.
  TNameCommands* Names = nullptr;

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
  void changeEvent(QEvent* event) override;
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
  void ShowRecentArchives();
  // The listing's look as it is now, for the next run.
  void RememberListing() const;
  void FitNameColumn();
  void FitIconGrid();
  // Asks before the selection is deleted; No unless the user says Yes.
  bool ConfirmDelete(int count) const;
  // Shows the progress window until the request handed to the worker has
  // ended: the gauge form or the please-wait form.
  void WaitForRequest(bool gauge);
  // Extracts the selection, or everything listed, into the folder.
  void RunExtraction(const QString& destination);
  void NormalUpdateLst(std::vector<TListRow>& rows);
  void ExplorerUpdateLst(std::vector<TListRow>& rows);
  void ShowFileCount(const std::vector<TListRow>& rows);
  void SortList();
  void ShowPendingMessages();
  // The stop and progress hooks of a request run on the worker: Abort's
  // flag, and the relay's gauge and status text.
  corvanta::Control RequestControl(const TRequestKind& kind);
  // Keeps a request's outcome for the showing after it: its message box
  // and its status line.
  void Pend(const TOutcomeReport& report);
  void Pend(const QString& caption, const QString& text);
  // The window with no archive open: commands off, panels empty.
  void ShowNoArchive();
  void AfterRequest(bool refreshDetails);
  void OpenHelp(const QString& path);
  // Runs f on the UI thread (at once when already there).
  void Ui(const std::function<void()>& f);
  uint32_t CountFilesBelow(uint32_t directory) const;
  // The summary of an extraction that skipped entries, with their list.
  void PendSkipped(const corvanta::ExtractOutcome& outcome);

  QStringList arguments_;
  session::TSessionFolder session_;
  std::unique_ptr<corvanta::Archive> archive_;
  bool popupAttached_ = false;
  bool closing_ = false;
  bool repairable_ = false;  // an archive is open and its file can be written
  QString pendingStatus_;    // the status line of the last request, shown once it has ended
  QString recoveryNote_;     // the rollback the last request's lock made, shown with it
  bool replaceFailed_ = false;  // the last re-add of a changed copy met an error
  bool checkingFiles_ = false;
  bool nameColumnChosen_ = false;  // the user sized the name column
  QString lastFind_;
  corvanta::ExtractOutcome lastExtraction_;
  std::vector<std::string> addKeep_;  // stored paths the prepared add leaves, as answered
  // What the next extract request asks for; only the Extract commands set it.
  corvanta::ExtractOptions extractOptions_;
  bool fittingColumns_ = false;
};
