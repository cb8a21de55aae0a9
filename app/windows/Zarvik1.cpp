#include "Zarvik1.h"

#include <QFontMetrics>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "AddReplaceQuestions.h"
#include "AppGlobals.h"
#include "FormAbout.h"
#include "FormExtractTo.h"
#include "FormFileInfo.h"
#include "FormMessage.h"
#include "FolderTree.h"
#include "FormNewVFS.h"
#include "FormSelectDir.h"
#include "ModalFrames.h"
#include "NameCommands.h"
#include "PreviewDock.h"
#include "ProgressRelay.h"
#include "corvanta/Requests.h"
#include "Settings.h"
#include "SpaceStrip.h"
#include "WindowFlags.h"
#include "corvanta/Names.h"
#include "corvanta/Text.h"
#include "UiText.h"
#include "VFSAddForm.h"
#include "corvanta/Archive.h"
#include "corvanta/Error.h"
#include "XdgDesktop.h"
#include "Zarvik_Thread.h"
#include "DetailsPanel.h"
#include "DragFileList.h"

using corvanta::HasAttr;
using corvanta::NoEntry;
using corvanta::AttrDirectory;
using corvanta::AttrFile;

namespace {

// --version and About give the whole version.
const QString kTitle = QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT);

QIcon Glyph(const char* name) {
  return QIcon(QStringLiteral(":/corvanta/%1.png").arg(QLatin1String(name)));
}

QFrame* Separator(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::VLine);
  f->setFrameShadow(QFrame::Sunken);
  f->setFixedWidth(8);
  return f;
}

void Box(QMessageBox::Icon icon, const QString& caption, const QString& text) {
  TMessageBox box(icon, caption, text, QMessageBox::Ok);
  box.exec();
}

char DecimalPoint() {
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and shutdown

TFrmMain::TFrmMain(const QStringList& arguments, TFileTypeRegistry* registry, QWidget* parent)
    : QMainWindow(parent), FileTypeList(registry), arguments_(arguments) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowIcon(QIcon(QStringLiteral(":/corvanta/app_64.png")));
  resize(735, 480);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  Progress = new TProgressRelay(this);
  Progress->Show = [this](const TProgressRelay::TFigures& f) {
    if (FrmMessage) {
      FrmMessage->ProgressBar->SetMaxValue(f.Max);
      FrmMessage->ProgressBar->SetProgress(f.Pos);
    }
    StatusPanel1->setText(f.Status);
  };
  BuildMenus();
  BuildToolbar();
  BuildBody();
  Names = new TNameCommands(this);

  // FormCreate, in its order.
  FileTypeList.Clear();
  UpdateCaption();
  EditWatch = new TEditWatch(registry, this);
  connect(EditWatch, &TEditWatch::Tick, this, &TFrmMain::HasFilesChanged);
  Worker = new TZarvikThread([this](uint8_t mode) { RunMode(mode); });
  Worker->AfterInlineFailure = [] {
    if (FrmMessage) FrmMessage->StartCloseTimer();
  };
  Worker->start();
  archive_.reset();
  // A folder of this program's own below the user's: the shared temporary
  // folder would let others plant links where stored files are written,
  // and other running programs keep theirs.
  session::TidyAbandoned(session::UserFolder());
  TempFolder = session_.Claim(session::UserFolder());
  if (TempFolder.isEmpty()) TempFolder = session::UserFolder();
  OpenTimer->start();
  FileTypeList.AddFileType(QStringLiteral(".exe"), FileTypeList.ReadTypeName(QStringLiteral(".exe")),
                           2);
  ListViewMode = true;
  CurrentDir = -1;
  // The view of the last run; Explorer View the first time.
  SetViewMode(settings::Listing().ListView);
  Preview = new TPreviewDock(this);
  TModalFrameGuard::AllClosed = [this] { FocusListing(); };
  UpdatingGuard = false;
  AddressBusy = false;
}

TFrmMain::~TFrmMain() { ShutDown(); }

void TFrmMain::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) RefreshIfChanged();
  QMainWindow::changeEvent(event);
}

void TFrmMain::RefreshIfChanged() {
  if (!archive_ || closing_ || (Worker && Worker->Mode() != 0) || QApplication::activeModalWidget()) return;
  try {
    corvanta::Archive::Hold hold(*archive_, corvanta::LockFor::Reading);
    if (hold.Reloaded()) UpdateLst(true);
  } catch (const corvanta::Error&) {
    // Another program holds the lock: the next activation looks again.
  }
}

void TFrmMain::FocusListing() {
  QWidget* list = ListViewMode ? static_cast<QWidget*>(LstReport) : static_cast<QWidget*>(LstIcons);
  if (!closing_ && isVisible() && list->isVisible() && list->isEnabled()) list->setFocus(Qt::OtherFocusReason);
}

QString TFrmMain::ShownFolderPath() const {
  if (!archive_ || ListViewMode || CurrentDir < 0 || uint32_t(CurrentDir) >= archive_->NodeCount()) return {};
  return QString::fromStdString(archive_->Node(uint32_t(CurrentDir)).ShownPath());
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  ShutDown();
  event->accept();
}

void TFrmMain::ShutDown() {
  if (closing_) return;
  closing_ = true;
  TModalFrameGuard::AllClosed = nullptr;
  RememberListing();
  if (Worker) Worker->WaitIdle();
  Model->Clear();
  archive_.reset();
  if (Worker) {
    Worker->StopAndWait();
    delete Worker;
    Worker = nullptr;
  }
  EditWatch->ClearWatches();
  session_.Release();
}

void TFrmMain::BuildMenus() {
  // Captions carry their mnemonic; the shortcuts are the platform's own
  // where it has one, and the menus show them.
  auto action = [this](QMenu* menu, const QString& caption, const char* name, void (TFrmMain::*slot)(),
                       const QList<QKeySequence>& keys = {}) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    a->setShortcuts(keys);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  using K = QKeySequence;

  FileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  New1 = action(FileMenu, QStringLiteral("&New"), "New1", &TFrmMain::NewButtonClick, K::keyBindings(K::New));
  Open1 = action(FileMenu, QStringLiteral("&Open"), "Open1", &TFrmMain::Open1Click, K::keyBindings(K::Open));
  RecentSeparator = FileMenu->addSeparator();
  for (int i = 0; i < settings::kRecentArchives; ++i) {
    QAction* a = FileMenu->addAction(QString());
    a->setObjectName(QStringLiteral("Recent%1").arg(i + 1));
    connect(a, &QAction::triggered, this, [this, a] { OpenRecent(a->data().toString()); });
    RecentArchives << a;
  }
  FileMenu->addSeparator();
  Header1 = action(FileMenu, QStringLiteral("File &Info"), "Header1", &TFrmMain::Header1Click,
                   {K(Qt::ALT | Qt::Key_Return), K(Qt::ALT | Qt::Key_Enter)});
  FileMenu->addSeparator();
  // Platforms with no binding of their own for quitting get the usual one.
  const QList<K> quit = K::keyBindings(K::Quit);
  Exit1 = action(FileMenu, QStringLiteral("E&xit"), "Exit1", &TFrmMain::Exit1Click,
                 quit.isEmpty() ? QList<K>{K(Qt::CTRL | Qt::Key_Q)} : quit);

  ViewMenu = menuBar()->addMenu(QStringLiteral("&View"));
  Report1 = action(ViewMenu, QStringLiteral("&List View"), "Report1", &TFrmMain::Report1Click);
  ExplorerView1 = action(ViewMenu, QStringLiteral("&Explorer View"), "ExplorerView1",
                         &TFrmMain::ExplorerView1Click);
  auto* views = new QActionGroup(this);
  for (QAction* a : {Report1, ExplorerView1}) {
    a->setCheckable(true);
    views->addAction(a);
  }
  ViewMenu->addSeparator();
  Refresh1 = action(ViewMenu, QStringLiteral("&Refresh"), "Refresh1", &TFrmMain::RefreshClick,
                    K::keyBindings(K::Refresh));
  SortMenu = ViewMenu->addMenu(QStringLiteral("&Sort By"));
  SortMenu->menuAction()->setObjectName(QStringLiteral("SortMenu"));
  auto* sorts = new QActionGroup(this);
  for (int c = 0; c < TArchiveModel::ColumnCount; ++c) {
    QAction* a = SortMenu->addAction(TArchiveModel::Caption(c));
    a->setObjectName(QStringLiteral("SortBy%1").arg(c));
    a->setCheckable(true);
    sorts->addAction(a);
    connect(a, &QAction::triggered, this, [this, c] { LstColumnClick(c); });
    SortActions << a;
  }

  CommandsMenu = menuBar()->addMenu(QStringLiteral("&Commands"));
  AddFile1 = action(CommandsMenu, QStringLiteral("&Add Files"), "AddFile1", &TFrmMain::AddFile1Click,
                    {K(Qt::Key_Insert)});
  DeleteFile1 = action(CommandsMenu, QStringLiteral("&Delete"), "DeleteFile1", &TFrmMain::DeleteFile1Click,
                       K::keyBindings(K::Delete));
  CommandsMenu->addSeparator();
  Defragment1 = action(CommandsMenu, QStringLiteral("De&fragment"), "Defragment1",
                       &TFrmMain::Defragment1Click);
  Repair1 = action(CommandsMenu, QStringLiteral("&Repair"), "Repair1", &TFrmMain::Repair1Click);
  Extract1 = action(CommandsMenu, QStringLiteral("&Extract"), "Extract1", &TFrmMain::SpeedButton4Click,
                    {K(Qt::CTRL | Qt::Key_E)});
  ExtractHere1 = action(CommandsMenu, QStringLiteral("Extract &Here"), "ExtractHere1",
                        &TFrmMain::ExtractHereClick);
  CommandsMenu->addSeparator();
  Debug1 = CommandsMenu->addMenu(QStringLiteral("Debug"));
  Debug1->menuAction()->setObjectName(QStringLiteral("Debug1"));
  Debug1->menuAction()->setVisible(false);
  DebugClusters1 = action(Debug1, QStringLiteral("Clusters Loop on Self Check"), "DebugClusters1",
                          &TFrmMain::DebugClusters1Click);
  WriteHF1 = action(Debug1, QStringLiteral("Write Hash FileList"), "WriteHF1", &TFrmMain::WriteHF1Click);
  CompareHashFiles1 = action(Debug1, QStringLiteral("Compare Hash Files"), "CompareHashFiles1",
                             &TFrmMain::CompareHashFiles1Click);

  SelectionMenu = menuBar()->addMenu(QStringLiteral("&Selection"));
  SelectAll1 = action(SelectionMenu, QStringLiteral("Select &All"), "SelectAll1", &TFrmMain::SelectAll1Click,
                      K::keyBindings(K::SelectAll));
  Deselect1 = action(SelectionMenu, QStringLiteral("&Deselect All"), "Deselect1", &TFrmMain::Deselect1Click,
                     K::keyBindings(K::Deselect));
  SelectionMenu->addSeparator();
  Find1 = action(SelectionMenu, QStringLiteral("&Find..."), "Find1", &TFrmMain::FindClick,
                 K::keyBindings(K::Find));

  HelpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
  OnlineModSupport1 = action(HelpMenu, QStringLiteral("&Modding Help"), "OnlineModSupport1",
                             &TFrmMain::OnlineModSupport1Click, K::keyBindings(K::HelpContents));
  GetSupport1 = action(HelpMenu, QStringLiteral("&Technical Support"), "GetSupport1",
                       &TFrmMain::GetSupport1Click);
  Updates1 = action(HelpMenu, QStringLiteral("&Updates"), "Updates1", &TFrmMain::Updates1Click);
  HelpMenu->addSeparator();
  About1 = action(HelpMenu, QStringLiteral("&About"), "About1", &TFrmMain::About1Click);

  // Keys with no menu entry of their own.
  auto key = [this](const char* name, void (TFrmMain::*slot)(), const QList<QKeySequence>& keys) {
    auto* a = new QAction(this);
    a->setObjectName(QLatin1String(name));
    a->setShortcuts(keys);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
    return a;
  };
  GoBack1 = key("GoBack1", &TFrmMain::BackButtonClick,
                K::keyBindings(K::Back) << K(Qt::Key_Backspace));

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  // The popup's entries show the keys the window's own entries answer.
  auto shown = [](QAction* popup, const QAction* twin) {
    popup->setShortcuts(twin->shortcuts());
    popup->setShortcutContext(Qt::WidgetShortcut);
  };
  PopExtract = action(PopupMenu, QStringLiteral("&Extract"), "PopExtract", &TFrmMain::SpeedButton4Click);
  shown(PopExtract, Extract1);
  PopExtractHere = action(PopupMenu, QStringLiteral("Extract &Here"), "PopExtractHere",
                          &TFrmMain::ExtractHereClick);
  PopupMenu->addSeparator();
  PopAdd = action(PopupMenu, QStringLiteral("&Add"), "PopAdd", &TFrmMain::AddFile1Click);
  shown(PopAdd, AddFile1);
  PopDelete = action(PopupMenu, QStringLiteral("&Delete"), "PopDelete", &TFrmMain::DeleteFile1Click);
  shown(PopDelete, DeleteFile1);
  PopupMenu->addSeparator();
  PopSelectAll = action(PopupMenu, QStringLiteral("Select &All"), "PopSelectAll", &TFrmMain::SelectAll1Click);
  shown(PopSelectAll, SelectAll1);
  PopDeselectAll =
      action(PopupMenu, QStringLiteral("&Deselect All"), "PopDeselectAll", &TFrmMain::Deselect1Click);
  shown(PopDeselectAll, Deselect1);
  PopupMenu->addSeparator();
  CopyFilenameToClipboard1 = action(PopupMenu, QStringLiteral("Copy Filename To Clipboard"),
                                    "CopyFilenameToClipboard1",
                                    &TFrmMain::CopyFilenameToClipboard1Click);
  CopyFilenameToClipboard1->setVisible(false);
  ShowRecentArchives();
}

void TFrmMain::BuildToolbar() {
  ToolPanel = new QWidget(this);
  ToolPanel->setObjectName(QStringLiteral("ToolPanel"));
  ToolPanel->setFixedHeight(56);
  auto* row = new QHBoxLayout(ToolPanel);
  row->setContentsMargins(2, 1, 4, 1);
  row->setSpacing(1);

  auto button = [this, row](const QString& caption, const QString& hint, const char* glyph,
                            const char* name, void (TFrmMain::*slot)()) {
    auto* b = new QToolButton(ToolPanel);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setIcon(Glyph(glyph));
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFixedSize(45, 54);
    connect(b, &QToolButton::clicked, this, slot);
    row->addWidget(b);
    return b;
  };
  NewButton = button(QStringLiteral("New"), QStringLiteral("Create a new VFS"), "glyph_new",
                     "NewButton", &TFrmMain::NewButtonClick);
  OpenButton = button(QStringLiteral("Open"), QStringLiteral("Open VFS"), "glyph_open", "OpenButton",
                      &TFrmMain::Open1Click);
  row->addWidget(Separator(ToolPanel));
  AddButton = button(QStringLiteral("Add"), QStringLiteral("Add files to VFS"), "glyph_add",
                     "AddButton", &TFrmMain::AddFile1Click);
  DeleteButton = button(QStringLiteral("Delete"), QStringLiteral("Delete files from VFS"),
                        "glyph_delete", "DeleteButton", &TFrmMain::DeleteFile1Click);
  row->addWidget(Separator(ToolPanel));
  DefragmentButton = button(QStringLiteral("Defrag"), QStringLiteral("Defragment VFS"),
                            "glyph_defrag", "DefragmentButton", &TFrmMain::Defragment1Click);
  SpeedButton4 = button(QStringLiteral("Extract"), QStringLiteral("Extract files from VFS"),
                        "glyph_extract", "SpeedButton4", &TFrmMain::SpeedButton4Click);
  row->addWidget(Separator(ToolPanel));
  row->addSpacing(12);

  // The space-usage area, anchored to the right edge; the strip stretches.
  auto* space = new QWidget(ToolPanel);
  space->setObjectName(QStringLiteral("SpacePanel"));
  auto* col = new QVBoxLayout(space);
  col->setContentsMargins(0, 2, 0, 2);
  col->setSpacing(1);
  SUL = new QLabel(QStringLiteral("Space Used"), space);
  SUL->setObjectName(QStringLiteral("SUL"));
  col->addWidget(SUL);
  SpaceUsedBevel = new QFrame(space);
  SpaceUsedBevel->setObjectName(QStringLiteral("SpaceUsedBevel"));
  SpaceUsedBevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  SpaceUsedBevel->setLineWidth(1);
  SpaceUsedBevel->setMinimumWidth(274);
  SpaceUsedBevel->setFixedHeight(16);
  auto* bevelLayout = new QHBoxLayout(SpaceUsedBevel);
  bevelLayout->setContentsMargins(1, 1, 1, 1);
  SpaceImage = new TSpaceStrip(SpaceUsedBevel);
  SpaceImage->setObjectName(QStringLiteral("SpaceImage"));
  SpaceImage->setMinimumWidth(272);
  SpaceImage->setFixedHeight(14);
  bevelLayout->addWidget(SpaceImage);
  col->addWidget(SpaceUsedBevel);
  auto* labels = new QHBoxLayout;
  SpaceUsedLabel = new QLabel(QStringLiteral("Used: 0 MB"), space);
  SpaceUsedLabel->setObjectName(QStringLiteral("SpaceUsedLabel"));
  SpaceWastedLabel = new QLabel(QStringLiteral("Unused: 0 MB"), space);
  SpaceWastedLabel->setObjectName(QStringLiteral("SpaceWastedLabel"));
  labels->addWidget(SpaceUsedLabel);
  labels->addStretch(1);
  labels->addWidget(SpaceWastedLabel);
  col->addLayout(labels);
  row->addWidget(space, 1);
}

void TFrmMain::BuildBody() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("OuterPanel"));
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(ToolPanel);

  AddressPanel = new QWidget(central);
  AddressPanel->setObjectName(QStringLiteral("AddressPanel"));
  AddressPanel->setFixedHeight(24);
  auto* address = new QHBoxLayout(AddressPanel);
  address->setContentsMargins(2, 0, 2, 0);
  address->setSpacing(4);
  BackButton = new QToolButton(AddressPanel);
  BackButton->setObjectName(QStringLiteral("BackButton"));
  BackButton->setText(QStringLiteral("Back"));
  BackButton->setIcon(Glyph("glyph_back"));
  BackButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  BackButton->setAutoRaise(true);
  BackButton->setEnabled(false);
  connect(BackButton, &QToolButton::clicked, this, &TFrmMain::BackButtonClick);
  address->addWidget(BackButton);
  AddressLabel = new QLabel(QStringLiteral("Address:"), AddressPanel);
  address->addWidget(AddressLabel);
  AddressCombo = new QComboBox(AddressPanel);
  AddressCombo->setObjectName(QStringLiteral("AddressCombo"));
  AddressCombo->setEditable(true);
  AddressCombo->setInsertPolicy(QComboBox::NoInsert);
  AddressCombo->setIconSize(QSize(16, 16));
  AddressCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(AddressCombo, &QComboBox::currentIndexChanged, this, [this] { AddressComboChange(); });
  connect(AddressCombo->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { GoToAddress(AddressCombo->currentText()); });
  address->addWidget(AddressCombo, 1);
  AddressPanel->hide();
  outer->addWidget(AddressPanel);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  FileInfoPanel = new TDetailsPanel(central);
  body->addWidget(FileInfoPanel);

  Model = new TArchiveModel(this);
  Model->IconOf = [this](int image) { return FileTypeList.Icon(image); };
  Model->ImageIndexOf = [this](const QString& extension) { return GetTypeImageIndex(extension); };
  Model->DragData = [this](const QList<int>& rows) { return LstOLEGetData(rows); };
  Lst = new QStackedWidget(central);
  Lst->setObjectName(QStringLiteral("Lst"));

  LstReport = new QTreeView(Lst);
  LstReport->setObjectName(QStringLiteral("LstReport"));
  LstReport->setRootIsDecorated(false);
  LstReport->setItemsExpandable(false);
  LstReport->setUniformRowHeights(true);
  LstReport->setAllColumnsShowFocus(true);
  LstReport->setSelectionBehavior(QAbstractItemView::SelectRows);
  LstReport->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LstReport->setIconSize(QSize(16, 16));
  LstReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LstReport->setModel(Model);
  LstReport->header()->setSectionsClickable(true);
  LstReport->header()->setSortIndicatorShown(true);
  LstReport->header()->setStretchLastSection(false);
  const int widths[TArchiveModel::ColumnCount] = {96, 80, 100, 80, 80, 80};
  // Every column is the user's to size; the name column fits the longest
  // path until the user sizes it, and a path cut shorter keeps both its
  // folder and its file name in view.
  LstReport->header()->setMinimumSectionSize(48);
  LstReport->header()->setSectionResizeMode(QHeaderView::Interactive);
  LstReport->setTextElideMode(Qt::ElideMiddle);
  const QFontMetrics metrics(LstReport->font());
  const int padding = 3 * metrics.averageCharWidth();
  // No caption is cut, whatever the font.
  const QFontMetrics headerMetrics(LstReport->header()->font());
  for (int c = 0; c < TArchiveModel::ColumnCount; ++c)
    LstReport->setColumnWidth(
        c, std::max(widths[c], headerMetrics.horizontalAdvance(Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) +
                                   padding));
  LstReport->setColumnWidth(4, std::max(widths[4], metrics.horizontalAdvance(QStringLiteral("UnComp File")) + padding));
  const int32_t sampleDate = int32_t((46u << 25) | (12u << 21) | (28u << 16) | (23u << 11) | (59u << 5) | 29u);
  LstReport->setColumnWidth(5, std::max(widths[5], metrics.horizontalAdvance(DosDateText(sampleDate)) + padding));
  const settings::TListing remembered = settings::Listing();
  if (!remembered.HeaderState.isEmpty() && LstReport->header()->restoreState(remembered.HeaderState)) {
    LstReport->header()->setSectionResizeMode(QHeaderView::Interactive);
    nameColumnChosen_ = true;
  }
  SortColumn = std::clamp(remembered.SortColumn, 0, TArchiveModel::ColumnCount - 1);
  SortAscending = remembered.SortAscending;
  connect(LstReport->header(), &QHeaderView::sectionResized, this, [this](int section) {
    if (section == 0 && !fittingColumns_) nameColumnChosen_ = true;
  });
  connect(LstReport->header(), &QHeaderView::sectionClicked, this, &TFrmMain::LstColumnClick);

  LstIcons = new QListView(Lst);
  LstIcons->setObjectName(QStringLiteral("LstIcons"));
  LstIcons->setViewMode(QListView::IconMode);
  LstIcons->setIconSize(QSize(32, 32));
  LstIcons->setGridSize(QSize(88, 68));
  LstIcons->setResizeMode(QListView::Adjust);
  LstIcons->setMovement(QListView::Static);
  LstIcons->setWrapping(true);
  LstIcons->setWordWrap(true);
  LstIcons->setTextElideMode(Qt::ElideMiddle);
  LstIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LstIcons->setSelectionBehavior(QAbstractItemView::SelectRows);
  LstIcons->setSelectionRectVisible(true);
  LstIcons->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LstIcons->setModel(Model);

  // One selection for both views.
  Selection = new QItemSelectionModel(Model, this);
  LstReport->setSelectionModel(Selection);
  LstIcons->setSelectionModel(Selection);
  connect(Selection, &QItemSelectionModel::selectionChanged, this,
          &TFrmMain::LstItemSelectionChanged);

  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(LstReport),
                                  static_cast<QAbstractItemView*>(LstIcons)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QAbstractItemView::customContextMenuRequested, this, [this, view](const QPoint& at) {
      if (popupAttached_) PopupMenu->exec(view->viewport()->mapToGlobal(at));
    });
    connect(view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { LstItemDblClick(index.row()); });
    // Drags start in the view; drops are the window's (eventFilter).
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->setDefaultDropAction(Qt::CopyAction);
    view->viewport()->setAcceptDrops(true);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);  // Enter opens the current row
    Lst->addWidget(view);
  }
  body->addWidget(Lst, 1);
  outer->addLayout(body, 1);
  setCentralWidget(central);

  StatusPanel0 = new QLabel(this);
  StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPanel0->setFixedWidth(100);
  StatusPanel1 = new QLabel(this);
  StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
  statusBar()->addWidget(StatusPanel0);
  statusBar()->addWidget(StatusPanel1, 1);

  OpenTimer = new QTimer(this);
  OpenTimer->setObjectName(QStringLiteral("OpenTimer"));
  OpenTimer->setSingleShot(true);
  OpenTimer->setInterval(100);
  connect(OpenTimer, &QTimer::timeout, this, &TFrmMain::OpenTimerTimer);
  SetArchiveCommands(false);
}

// ---------------------------------------------------------------------------
// Command line, title, enabling

void TFrmMain::OpenTimerTimer() {
  OpenTimer->stop();
  if (arguments_.isEmpty() || ParamsHandled) return;
  ParamsHandled = true;
  const QString arg = arguments_.first();
  if (arg == QLatin1String("nothread")) {
    Worker->SetThreaded(false);
    return;
  }
  if (AsciiLowerQ(TFileTypeList::ExtensionOf(arg)) == QLatin1String(".vfs")) InitOpen(arg);
}

void TFrmMain::UpdateCaption(const QString& name) {
  QString title = kTitle;
  if (!name.isEmpty()) title += QStringLiteral(" - ") + name;
  if (archive_) {
    const std::string id = corvanta::GeometryOf(*archive_).Id.substr(0, corvanta::MaxNameLength);
    if (!id.empty()) title += QStringLiteral(" [") + FromArchive(id) + QLatin1Char(']');
    if (archive_->IsReadOnly()) title += QStringLiteral(" (read-only)");
  }
  setWindowTitle(title);
  repaint();
}

void TFrmMain::SetArchiveCommands(bool enabled) {
  for (QWidget* w : {static_cast<QWidget*>(SpeedButton4), static_cast<QWidget*>(DefragmentButton),
                     static_cast<QWidget*>(AddButton), static_cast<QWidget*>(DeleteButton)})
    w->setEnabled(enabled);
  for (QAction* a : {CommandsMenu->menuAction(), Extract1, ViewMenu->menuAction(),
                     SelectionMenu->menuAction(), Header1})
    a->setEnabled(enabled);
  for (QAction* a : {AddFile1, DeleteFile1, Defragment1, WriteHF1, PopAdd, PopDelete})
    a->setEnabled(true);
  // Also for an archive opened read-only because it is damaged: repair is
  // the way out of that.
  Repair1->setEnabled(enabled && repairable_);
  popupAttached_ = enabled;
  if (enabled) ApplyReadOnly();
  if (Names) Names->SetArchiveCommands(enabled);
}

void TFrmMain::ApplyReadOnly() {
  if (!archive_ || !archive_->IsReadOnly()) return;
  for (QWidget* w : {static_cast<QWidget*>(AddButton), static_cast<QWidget*>(DeleteButton),
                     static_cast<QWidget*>(DefragmentButton)})
    w->setEnabled(false);
  for (QAction* a : {AddFile1, DeleteFile1, Defragment1, WriteHF1, PopAdd, PopDelete})
    a->setEnabled(false);
}

void TFrmMain::Ui(const std::function<void()>& f) {
  if (Worker) Worker->RunOnUi(f);
  else f();
}

void TFrmMain::Pend(const QString& caption, const QString& text) {
  PendingMessages.push_back({caption, text});
}

void TFrmMain::Pend(const TOutcomeReport& report) {
  if (!report.Text.isEmpty())
    PendingMessages.push_back({report.Caption, report.Text, report.Details, report.Information});
  if (!report.Status.isEmpty()) pendingStatus_ = report.Status;
}

void TFrmMain::ShowNoArchive() {
  SetArchiveCommands(false);
  AddressComboBuildList();
  UpdateFileInfo();
  UpdateCaption();
  ResetSpaceArea();
  StatusPanel0->clear();
}

void TFrmMain::ShowPendingMessages() {
  const auto messages = std::move(PendingMessages);
  PendingMessages.clear();
  for (const TPendingMessage& m : messages) {
    const QMessageBox::Icon icon = m.Caption == QLatin1String("Error") ? QMessageBox::Critical
                                   : m.Information                     ? QMessageBox::Information
                                                                       : QMessageBox::Warning;
    TMessageBox box(icon, m.Caption, m.Text, QMessageBox::Ok);
    if (!m.Details.isEmpty()) box.setDetailedText(m.Details);
    box.exec();
  }
}

void TFrmMain::AfterRequest(bool refreshDetails) {
  // The note goes first: the archive is not as the listing showed it.
  QStringList status{std::exchange(recoveryNote_, {}), std::exchange(pendingStatus_, {})};
  status.removeAll(QString());
  StatusPanel1->setText(status.join(QStringLiteral("; ")));
  repaint();
  if (refreshDetails) UpdateFileInfo();
  ShowPendingMessages();
}

void TFrmMain::WaitForRequest(bool gauge) {
  if (gauge) FrmMessage->DoProgress();
  else FrmMessage->DoWait();
  Progress->Start();
  FrmMessage->ShowModal();
  Progress->Stop();
}

// ---------------------------------------------------------------------------
// Requests

void TFrmMain::RunMode(uint8_t mode) {
  // The archive is locked only while a request runs, so other programs may
  // read or change it while the window sits idle.
  // Repair opens the file itself, once the window has let go of it.
  std::optional<corvanta::Archive::Hold> hold;
  if (mode != zmOpen && mode != zmRepair && archive_) {
    try {
      hold.emplace(*archive_, mode == zmExtract || mode == zmCallShared ? corvanta::LockFor::Reading
                                                                         : corvanta::LockFor::Changing);
      if (hold->Reloaded()) Ui([&] { UpdateLst(true); });
      // Another program's change, interrupted, was rolled back just now.
      for (const std::string& notice : archive_->TakeNotices())
        recoveryNote_ = QStringLiteral("Note: ") + FromHost(notice);
    } catch (const corvanta::Error& e) {
      Pend(QStringLiteral("Error"), QString::fromUtf8(e.what()));
      Ui([] { FrmMessage->StartCloseTimer(); });
      return;
    }
  }
  RunLockedMode(mode);
}

void TFrmMain::RunLockedMode(uint8_t mode) {
  switch (mode) {
    case zmExtract: ExtractTo(Worker->TextArg1, Worker->SelectedOnly); break;
    case zmOpen: DoOpen(Worker->TextArg1); break;
    case zmAddFiles: DoAddFiles(); break;
    case zmDeleteFiles: DoDeleteFiles(); break;
    case zmDefragment: DoDefragment(); break;
    case zmReplaceFile: DoReplaceFile(Worker->TextArg1, Worker->TextArg2); break;
    case zmRepair: DoRepair(); break;
    case zmCall:
    case zmCallShared: Worker->Call(); break;
    default: break;
  }
}

void TFrmMain::Open1Click() {
  QFileDialog dialog(nullptr, QString(), settings::LastFolder(settings::TFolder::Open),
                     QStringLiteral("Virtual File System (*.vfs)"));
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  settings::SetLastFolder(settings::TFolder::Open, dialog.directory().absolutePath());
  InitOpen(dialog.selectedFiles().first());
}

void TFrmMain::InitOpen(const QString& path) {
  Worker->RequestOpen(path);
  WaitForRequest(false);
  FileInfoPanel->Inner->show();
  AfterRequest(true);
}

void TFrmMain::ResetSpaceArea() {
  SpaceImage->SetColumns({});
  SpaceUsedLabel->setText(QStringLiteral("Used: 0 MB"));
  SpaceWastedLabel->setText(QStringLiteral("UnUsed: 0 MB"));
  SpaceUsedBevel->setToolTip(QString());
}

void TFrmMain::DoOpen(const QString& path) {
  Ui([&] {
    SetArchiveCommands(false);
    Lst->hide();
  });
  OpenPak(path);
  Ui([&] {
    Lst->show();
    if (ArchiveOpened && archive_) SetArchiveCommands(true);
  });
  Ui([] { FrmMessage->StartCloseTimer(); });
}

void TFrmMain::OpenPak(const QString& path, bool keepWatches) {
  // The new archive is opened before the shown one is closed: an archive
  // that can't be opened leaves the window as it was.
  std::unique_ptr<corvanta::Archive> archive;
  try {
    archive = corvanta::Archive::Open(HostPath(path), corvanta::Access::Change);
  } catch (const corvanta::Error& e) {
    Pend(QStringLiteral("Error"), QStringLiteral("The archive %1 could not be opened.\n\n%2")
                                      .arg(path, QString::fromUtf8(e.what())));
    Ui([&] {
      if (!QFileInfo::exists(path)) settings::RemoveRecentArchive(path);
      ShowRecentArchives();
    });
    return;
  }
  // The rows go first: nothing may show nodes of a closed archive.
  Ui([&] {
    if (!keepWatches) EditWatch->ClearWatches();
    Model->Clear();
    ResetSpaceArea();
    StatusPanel0->clear();
  });
  archive_.reset();
  CurrentDir = -1;
  archive_ = std::move(archive);
  ArchiveOpened = true;
  repairable_ = ::access(archive_->Path().c_str(), W_OK) == 0;
  for (const std::string& notice : archive_->TakeNotices())
    pendingStatus_ = QStringLiteral("Note: ") + FromHost(notice);

  if (archive_->IsReadOnly()) {
    QString text = QStringLiteral("The archive %1 was opened read-only: %2.")
                       .arg(path, FromHost(archive_->ReadOnlyReason()));
    const std::vector<corvanta::DamageNote> damage = archive_->Damage();
    const size_t shown = std::min<size_t>(damage.size(), 10);
    for (size_t i = 0; i < shown; ++i)
      text += QStringLiteral("\n") +
              (damage[i].Path.empty() ? QString() : FromHost(damage[i].Path) + QStringLiteral(": ")) +
              FromHost(damage[i].Reason);
    if (damage.size() > shown)
      text += QStringLiteral("\n(%1 more)").arg(damage.size() - shown);
    Pend(QStringLiteral("Error"), text);
  }

  Ui([&] {
    AddressComboBuildList();
    UpdateLst(true);
    UpdateFileInfo();
    UpdateCaption(QFileInfo(path).fileName());
    settings::AddRecentArchive(path);
    ShowRecentArchives();
  });
}

// ---------------------------------------------------------------------------
// Listing

int TFrmMain::GetTypeImageIndex(const QString& extension) {
  return FileTypeList.GetTypeImageIndex(extension);
}

QString TFrmMain::TypeNameOf(const QString& fileName) const { return FileTypeList.TypeNameOf(fileName); }

void TFrmMain::ShowFileCount(const std::vector<TListRow>& rows) {
  uint32_t files = 0;
  for (const TListRow& r : rows)
    if (HasAttr(r.Attribs, AttrFile)) ++files;
  StatusPanel0->setText(QStringLiteral(" %1 File%2").arg(files).arg(
      QString::fromStdString(corvanta::PluralSuffix(files))));
}

void TFrmMain::NormalUpdateLst(std::vector<TListRow>& rows) {
  Lst->setCurrentWidget(LstReport);
  rows = Model->FileRows(*archive_);
  ShowFileCount(rows);
}

void TFrmMain::ExplorerUpdateLst(std::vector<TListRow>& rows) {
  Lst->setCurrentWidget(LstIcons);
  const corvanta::Archive& tree = *archive_;
  if (CurrentDir >= 0) {
    const uint32_t dir = uint32_t(CurrentDir);
    // A shown directory that no longer exists falls back to the root.
    if (dir >= tree.NodeCount() || !tree.Node(dir).IsLive() ||
        !HasAttr(tree.Node(dir).Attribs(), AttrDirectory))
      CurrentDir = -1;
  }
  rows = Model->DirectoryRows(tree, CurrentDir);
  ShowFileCount(rows);
}

void TFrmMain::UpdateLst(bool spaceMap) {
  if (!archive_) return;
  if (spaceMap) WorkOutSpaceImage();
  std::vector<TListRow> rows;
  if (ListViewMode) NormalUpdateLst(rows);
  else ExplorerUpdateLst(rows);
  Model->Reset(std::move(rows));
  Lst->currentWidget()->update();
  // The chosen sort stays through rebuilds, navigation and runs.
  SortList();
  if (ListViewMode) FitNameColumn();
  else FitIconGrid();
}

// As file managers do: the grid is as wide as the longest name shown, up to
// a limit past which a name wraps onto a second line.
void TFrmMain::FitIconGrid() {
  constexpr int kNarrowest = 88, kWidest = 220, kMargin = 12;
  const QFontMetrics metrics(LstIcons->font());
  int widest = 0;
  for (int r = 0; r < Model->RowCount() && widest < kWidest; ++r)
    widest = std::max(widest, metrics.horizontalAdvance(Model->Row(r).Caption) + kMargin);
  const int width = std::clamp(widest, kNarrowest, kWidest);
  LstIcons->setGridSize(QSize(width, LstIcons->iconSize().height() + 3 * metrics.height() + 4));
}

void TFrmMain::FitNameColumn() {
  if (nameColumnChosen_) return;
  fittingColumns_ = true;
  LstReport->resizeColumnToContents(0);
  fittingColumns_ = false;
}

void TFrmMain::SortList() {
  LstReport->header()->setSortIndicator(SortColumn,
                                        SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  if (SortColumn < SortActions.size()) SortActions[SortColumn]->setChecked(true);
  Model->SortRows(SortColumn, SortAscending);
}

void TFrmMain::LstColumnClick(int column) {
  SortAscending = column == SortColumn ? !SortAscending : true;
  SortColumn = column;
  SortList();
}

void TFrmMain::RememberListing() const {
  settings::SetListing({ListViewMode, SortColumn, SortAscending, LstReport->header()->saveState()});
}

void TFrmMain::Report1Click() { SetViewMode(true); }

void TFrmMain::ExplorerView1Click() { SetViewMode(false); }

void TFrmMain::SetViewMode(bool listView) {
  QAction* chosen = listView ? Report1 : ExplorerView1;
  QAction* other = listView ? ExplorerView1 : Report1;
  chosen->setChecked(true);
  other->setChecked(false);
  ListViewMode = listView;
  AddressPanel->setVisible(!listView);
  FileInfoPanel->setVisible(!listView);
  // Also before any open: Explorer View shows no report header.
  Lst->setCurrentWidget(listView ? static_cast<QWidget*>(LstReport) : LstIcons);
  AddressComboBuildList();
  UpdateLst(true);
}

void TFrmMain::AddressComboBuildList() {
  UpdatingGuard = true;
  if (archive_) {
    const QIcon folder = FileTypeList.Icon(1);
    QStringList texts;
    const corvanta::Archive& tree = *archive_;
    int32_t node = CurrentDir;
    while (node >= 0 && uint32_t(node) < tree.NodeCount() && tree.Node(uint32_t(node)).IsLive()) {
      const corvanta::Entry n = tree.Node(uint32_t(node));
      texts << QStringLiteral("Root/") + DisplayPath(FromArchive(n.Path()));
      node = n.Parent();
    }
    texts << QStringLiteral("Root");
    for (int i = 0; i < texts.size(); ++i) {
      if (i < AddressCombo->count()) AddressCombo->setItemText(i, texts[i]);
      else AddressCombo->addItem(folder, texts[i]);
    }
    while (AddressCombo->count() > texts.size()) AddressCombo->removeItem(AddressCombo->count() - 1);
    AddressCombo->setCurrentIndex(0);
  } else {
    AddressCombo->clear();
  }
  BackButton->setEnabled(AddressCombo->count() > 1);
  UpdatingGuard = false;
}

void TFrmMain::AddressComboChange() {
  if (UpdatingGuard || AddressBusy || !archive_) return;
  const int selected = AddressCombo->currentIndex();
  if (selected <= 0) return;
  AddressBusy = true;
  const QString text = AddressCombo->itemText(selected);
  if (AsciiLowerQ(text) == QLatin1String("root")) {
    CurrentDir = -1;
    while (AddressCombo->count() > 1) AddressCombo->removeItem(0);
    AddressCombo->setCurrentIndex(0);
  } else {
    const auto path = ToArchive(AsciiLowerQ(ArchivePathText(text.mid(5))));
    const uint32_t node = path ? archive_->Find(*path) : NoEntry;
    if (node != NoEntry) CurrentDir = int32_t(node);
    for (int i = 0; i < selected; ++i) AddressCombo->removeItem(0);
    AddressCombo->setCurrentIndex(0);
  }
  UpdateLst(false);
  BackButton->setEnabled(AddressCombo->count() > 1);
  AddressBusy = false;
  UpdateFileInfo();
}

void TFrmMain::GoToAddress(const QString& typed) {
  if (!archive_) return;
  // "Root", "Root/maps", "/maps", "maps/" and "maps\\town" all name places.
  QString path = DisplayPath(typed.trimmed());
  if (path.compare(QLatin1String("root"), Qt::CaseInsensitive) == 0) path.clear();
  else if (path.startsWith(QLatin1String("root/"), Qt::CaseInsensitive)) path = path.mid(5);
  while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  const corvanta::Archive& tree = *archive_;
  int32_t directory = -1;
  uint32_t file = NoEntry;
  if (!path.isEmpty()) {
    const auto stored = ToArchive(AsciiLowerQ(ArchivePathText(path)));
    const uint32_t node = stored ? tree.Find(*stored) : NoEntry;
    if (node == NoEntry || node >= tree.NodeCount() || !tree.Node(node).IsLive()) {
      AddressCombo->setEditText(AddressCombo->itemText(AddressCombo->currentIndex()));
      StatusPanel1->setText(QStringLiteral("The archive holds no folder or file %1").arg(path));
      return;
    }
    if (HasAttr(tree.Node(node).Attribs(), AttrDirectory)) {
      directory = int32_t(node);
    } else {
      directory = tree.Node(node).Parent();
      file = node;
    }
  }
  StatusPanel1->clear();
  CurrentDir = directory;
  AddressComboBuildList();
  UpdateLst(false);
  for (int r = 0; r < Model->RowCount(); ++r)
    if (Model->Row(r).Node == file) {
      const QModelIndex index = Model->index(r, 0);
      Selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      LstIcons->scrollTo(index);
    }
  UpdateFileInfo();
}

void TFrmMain::OpenCurrentRow() {
  const QModelIndex current = Selection->currentIndex();
  if (current.isValid()) LstItemDblClick(current.row());
}

void TFrmMain::FindClick() {
  if (!archive_) return;
  QInputDialog ask(this, DialogFrame());
  ask.setObjectName(QStringLiteral("FindDialog"));
  ask.setWindowTitle(QStringLiteral("Find"));
  ask.setLabelText(QStringLiteral("Select the names that contain:"));
  ask.setTextValue(lastFind_);
  if (ask.exec() != QDialog::Accepted || ask.textValue().isEmpty()) return;
  lastFind_ = ask.textValue();
  QItemSelection found;
  int first = -1;
  for (int r = 0; r < Model->RowCount(); ++r)
    if (Model->Row(r).Caption.contains(lastFind_, Qt::CaseInsensitive)) {
      found.select(Model->index(r, 0), Model->index(r, TArchiveModel::ColumnCount - 1));
      if (first < 0) first = r;
    }
  UpdatingGuard = true;
  Selection->select(found, QItemSelectionModel::ClearAndSelect);
  if (first >= 0) {
    Selection->setCurrentIndex(Model->index(first, 0), QItemSelectionModel::NoUpdate);
    static_cast<QAbstractItemView*>(Lst->currentWidget())->scrollTo(Model->index(first, 0));
  }
  UpdatingGuard = false;
  UpdateFileInfo();
  StatusPanel1->setText(QStringLiteral("%1 of %2 names contain %3")
                            .arg(QLocale().toString(qlonglong(found.size())),
                                 QLocale().toString(Model->RowCount()), lastFind_));
}

void TFrmMain::RefreshClick() {
  if (!archive_ || (Worker && Worker->Mode() != 0)) return;
  try {
    // Taking the lock reads the archive again when another program changed it.
    corvanta::Archive::Hold hold(*archive_, corvanta::LockFor::Reading);
    AddressComboBuildList();
    UpdateLst(true);
    UpdateFileInfo();
  } catch (const corvanta::Error& e) {
    Box(QMessageBox::Warning, QStringLiteral("Refresh"), FromHost(e.what()));
  }
}

void TFrmMain::OpenRecent(const QString& path) {
  if (!path.isEmpty()) InitOpen(path);
}

void TFrmMain::ShowRecentArchives() {
  const QStringList recent = settings::RecentArchives();
  for (int i = 0; i < RecentArchives.size(); ++i) {
    QAction* a = RecentArchives[i];
    a->setVisible(i < recent.size());
    if (i >= recent.size()) continue;
    a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(recent[i]).fileName()));
    a->setData(recent[i]);
    a->setStatusTip(recent[i]);
    a->setToolTip(recent[i]);
  }
  RecentSeparator->setVisible(!recent.isEmpty());
}

void TFrmMain::BackButtonClick() {
  // Selecting the parent's entry runs the change handler, which shows it.
  if (AddressCombo->count() > 1) AddressCombo->setCurrentIndex(1);
  BackButton->setEnabled(AddressCombo->count() > 1);
}

void TFrmMain::LstItemDblClick(int row) {
  if (!archive_ || row < 0 || row >= Model->RowCount()) return;
  const uint32_t node = Model->Row(row).Node;
  if (node >= archive_->NodeCount() || !archive_->Node(node).IsLive()) return;
  const corvanta::Entry n = archive_->Node(node);
  if (!ListViewMode && HasAttr(n.Attribs(), AttrDirectory)) {
    CurrentDir = int32_t(node);
    AddressComboBuildList();
    UpdateLst(false);
    UpdateFileInfo();
    return;
  }
  // A stored file opens for editing: its copy below TempFolder, the editor
  // on the copy, and a watch that offers to store it back once it changes.
  const std::string storedPath = n.Path();
  TEditWatch::EnsureTempFolder();
  std::string reason;
  const auto relative = corvanta::HostRelativePath(storedPath, &reason);
  const QString diskPath = TEditWatch::CopyPathOf(FromArchive(storedPath));
  if (!diskPath.isEmpty()) EditWatch->StopWatching(diskPath);
  Worker->RequestExtract(TempFolder, false);
  WaitForRequest(true);
  AfterRequest(false);
  if (!relative || diskPath.isEmpty()) return;  // the extraction listed it as skipped
  // The copy's name is lower case, so that storing it back names the entry
  // in lower case whatever case it had.
  const QString extracted = TempFolder + FromHost(*relative);
  if (extracted != diskPath) {
    if (!QFileInfo(extracted).isFile()) return;
    if (std::rename(QFile::encodeName(extracted).constData(),
                    QFile::encodeName(diskPath).constData()) != 0)
      return;
  }
  if (!QFileInfo(diskPath).isFile()) return;
  session_.RecordCopy(diskPath);
  const QStringList arguments = EditWatch->EditorArguments(FromArchive(storedPath), diskPath);
  // Not being able to start the editor is no reason not to watch the copy.
  if (!arguments.isEmpty()) TEditWatch::StartDetached(arguments.first(), arguments.mid(1));
  EditWatch->StartWatching(diskPath, FromArchive(storedPath));
}

void TFrmMain::LstItemSelectionChanged() {
  if ((Worker && Worker->Mode() != 0) || UpdatingGuard || ListViewMode) return;
  UpdateFileInfo();
}

void TFrmMain::UpdateFileInfo() {
  std::vector<const TListRow*> selected;
  for (int r : SelectedRows()) selected.push_back(&Model->Row(r));
  QString folder = QStringLiteral("Root");
  if (CurrentDir != -1 && archive_ && uint32_t(CurrentDir) < archive_->NodeCount() &&
      archive_->Node(uint32_t(CurrentDir)).IsLive())
    folder = FromArchive(archive_->Node(uint32_t(CurrentDir)).Name());
  FileInfoPanel->Describe(selected, folder, [this](const QString& name) { return TypeNameOf(name); });
}

void TFrmMain::SelectAll1Click() {
  UpdatingGuard = true;
  if (Model->RowCount() > 0)
    Selection->select(QItemSelection(Model->index(0, 0),
                                     Model->index(Model->RowCount() - 1, TArchiveModel::ColumnCount - 1)),
                      QItemSelectionModel::ClearAndSelect);
  UpdatingGuard = false;
  Lst->currentWidget()->update();
  UpdateFileInfo();
}

void TFrmMain::Deselect1Click() {
  UpdatingGuard = true;
  Selection->clearSelection();
  UpdatingGuard = false;
  Lst->currentWidget()->update();
  UpdateFileInfo();
}

void TFrmMain::CopyFilenameToClipboard1Click() {
  const QList<int> selected = SelectedRows();
  if (selected.isEmpty()) return;
  QGuiApplication::clipboard()->setText(Model->Row(selected.first()).Caption);
}

QList<int> TFrmMain::SelectedRows() const {
  // Every cell of a selected report row is its own index: sort, then drop
  // the repeats, so Select All over many rows stays fast.
  QList<int> rows;
  for (const QModelIndex& index : Selection->selectedIndexes()) rows << index.row();
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::vector<TFrmMain::TListItem> TFrmMain::ListItems() const {
  std::vector<TListItem> items(size_t(Model->RowCount()));
  for (int r = 0; r < Model->RowCount(); ++r) items[size_t(r)] = {Model->Row(r).Node, false};
  for (int r : SelectedRows()) items[size_t(r)].Selected = true;
  return items;
}

int TFrmMain::SelectedCount() const { return int(SelectedRows().size()); }

void TFrmMain::WorkOutSpaceImage() {
  if (!archive_) return;
  const corvanta::SpaceFigures f = corvanta::WorkOutSpace(*archive_);
  FragFiles = f.FragFiles;
  UnFragFiles = f.UnFragFiles;
  FragClusters = f.FragClusters;
  UnFragClusters = f.UnFragClusters;
  FreeClusters = f.FreeClusters;

  std::vector<QColor> columns(f.Columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const corvanta::ColumnColour c = f.Columns[i];
    columns[i] = c == corvanta::ColumnColour::Red     ? QColor(255, 0, 0)
                 : c == corvanta::ColumnColour::Green ? QColor(0, 128, 0)
                                                      : palette().color(QPalette::Button);
  }
  SpaceImage->SetColumns(std::move(columns));
  SpaceUsedLabel->setText(FromHost(f.UsedText));
  SpaceWastedLabel->setText(FromHost(f.UnusedText));
  SpaceUsedBevel->setToolTip(FromHost(f.HintText));
}

// ---------------------------------------------------------------------------
// Extraction

uint32_t TFrmMain::CountFilesBelow(uint32_t directory) const {
  const corvanta::Archive& tree = *archive_;
  uint32_t count = 0;
  for (uint32_t child : tree.Node(directory).Children()) {
    if (child == NoEntry || child >= tree.NodeCount() || !tree.Node(child).IsLive()) continue;
    if (HasAttr(tree.Node(child).Attribs(), AttrDirectory)) count += CountFilesBelow(child);
    else count += 1;
  }
  return count;
}

uint32_t TFrmMain::GetExtractCount(const std::vector<TListItem>& items) const {
  if (!archive_) return 0;
  const bool anySelected =
      std::any_of(items.begin(), items.end(), [](const TListItem& i) { return i.Selected; });
  const corvanta::Archive& tree = *archive_;
  uint32_t count = 0;
  for (const TListItem& item : items) {
    if (anySelected && !item.Selected) continue;
    if (item.Node >= tree.NodeCount() || !tree.Node(item.Node).IsLive()) continue;
    if (HasAttr(tree.Node(item.Node).Attribs(), AttrDirectory)) count += CountFilesBelow(item.Node);
    else count += 1;
  }
  return count;
}

void TFrmMain::ExtractTo(const QString& destination, bool selectedOnly) {
  std::vector<TListItem> items;
  Ui([&] { items = ListItems(); });
  Progress->Reset();
  Progress->SetMax(int(std::min<uint32_t>(GetExtractCount(items), INT32_MAX)));
  const bool anySelected =
      std::any_of(items.begin(), items.end(), [](const TListItem& i) { return i.Selected; });
  std::vector<uint32_t> nodes;
  if (archive_ && !(selectedOnly && !anySelected))
    for (const TListItem& item : items)
      if ((!anySelected || item.Selected) && item.Node < archive_->NodeCount() &&
          archive_->Node(item.Node).IsLive())
        nodes.push_back(item.Node);
  corvanta::ExtractControl control;
  // Called on this thread every few milliseconds; the relay only keeps the
  // figures, the window shows them at its own pace.
  control.Progress = [this](const corvanta::ExtractProgress& p) {
    Progress->SetMax(int(std::min<uint64_t>(p.FilesTotal, INT32_MAX)));
    Progress->SetPos(int(std::min<uint64_t>(p.FilesDone, INT32_MAX)));
    if (!p.LastPath.empty()) Progress->SetStatus(QStringLiteral("Extracting: ") + QString::fromStdString(p.LastPath));
  };
  control.AbortRequested = [] { return Worker->AbortRequest(); };
  lastExtraction_ = {};
  if (archive_ && !nodes.empty()) {
    try {
      lastExtraction_ = corvanta::Extract(*archive_, nodes, HostPath(destination), control, extractOptions_);
    } catch (const corvanta::Error& e) {
      Pend(QStringLiteral("Extract"), QString::fromUtf8(e.what()));
    }
  }
  if (!lastExtraction_.Skipped.empty()) PendSkipped(lastExtraction_);
  Ui([] { FrmMessage->StartCloseTimer(); });
}

void TFrmMain::PendSkipped(const corvanta::ExtractOutcome& outcome) {
  QStringList lines;
  for (const corvanta::ExtractSkip& skip : outcome.Skipped) lines << QString::fromStdString(skip.Reason);
  TOutcomeReport report =
      ListedReport(QStringLiteral("Extract"), QString::fromStdString(corvanta::ExtractSummary(outcome)), lines);
  // The whole list is always there to copy.
  report.Details = lines.join(QLatin1Char('\n'));
  Pend(report);
}

void TFrmMain::SpeedButton4Click() {
  if (!archive_) return;
  if (SelectedCount() == 0) {
    TMessageBox ask(QMessageBox::Question, QStringLiteral("Extract"),
                    QStringLiteral("Nothing Selected, Do you want to extract everything?"),
                    QMessageBox::Yes | QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return;
  }
  FrmExtractTo->BaseFolder = QFileInfo(FromHost(archive_->Path())).absolutePath();
  FrmExtractTo->ShowModal();
  if (!FrmExtractTo->OkPressed) return;
  settings::SetLastFolder(settings::TFolder::Extract, FrmExtractTo->Destination());
  RunExtraction(FrmExtractTo->Destination());
}

void TFrmMain::ExtractHereClick() {
  if (!archive_) return;
  const QFileInfo archive(FromHost(archive_->Path()));
  const QString destination = archive.absolutePath() + QLatin1Char('/') + archive.completeBaseName();
  if (!TFrmExtractTo::UsableFolder(destination)) {
    Box(QMessageBox::Warning, QStringLiteral("Extract"),
        QStringLiteral("The folder %1 can't be used to extract to.").arg(destination));
    return;
  }
  RunExtraction(destination);
}

void TFrmMain::RunExtraction(const QString& destination) {
  extractOptions_.KeepPartial = FrmExtractTo->KeepPartial->isChecked();
  Worker->RequestExtract(destination, false);
  WaitForRequest(true);
  extractOptions_ = {};
  pendingStatus_ = QString::fromStdString(corvanta::ExtractSummary(lastExtraction_));
  AfterRequest(false);
}

// ---------------------------------------------------------------------------
// Adding and deleting

void TFrmMain::AddFile1Click() {
  if (!archive_ || archive_->IsReadOnly()) return;
  FrmSelectDir->Picker->SetBaseFolder(QFileInfo(FromHost(archive_->Path())).absolutePath());
  FrmAddFile->ShowModal();
  if (!FrmAddFile->OkPressed || !AskBeforeReplacing()) return;
  Worker->RequestAddFiles();
  WaitForRequest(true);
  AfterRequest(true);
}

namespace {

std::vector<std::string> HostPaths(const QStringList& paths) {
  std::vector<std::string> host;
  for (const QString& path : paths) host.push_back(HostPath(path));
  return host;
}

}  // namespace

bool TFrmMain::AskBeforeReplacing() {
  const TAddJob job = FrmAddFile->Job();
  const auto keep = AskAboutReplaces(corvanta::AddReplaces(*archive_, job.Target, HostPaths(job.Sources)));
  if (!keep) return false;
  addKeep_ = *keep;
  return true;
}

void TFrmMain::DoAddFiles() {
  TAddJob job;
  Ui([&] { job = FrmAddFile->Job(); });
  if (archive_) {
    corvanta::AddOptions options;
    options.Keep = addKeep_;
    Pend(ReportOf(kAddRequest, corvanta::Add(*archive_, job.Target, HostPaths(job.Sources), options,
                                             RequestControl(kAddRequest))));
    Ui([&] { UpdateLst(true); });
  }
  Ui([] { FrmMessage->StartCloseTimer(); });
}

corvanta::Control TFrmMain::RequestControl(const TRequestKind& kind) {
  Progress->Reset();
  corvanta::Control control;
  control.StopRequested = [] { return Worker && Worker->AbortRequest(); };
  // Called on the worker for every file; the relay only keeps the figures.
  control.Progress = [this, kind](uint64_t done, uint64_t total) {
    Progress->SetMax(int(std::min<uint64_t>(total, INT32_MAX)));
    Progress->SetPos(int(std::min<uint64_t>(done, INT32_MAX)));
    Progress->SetStatus(ProgressText(kind, done, total));
  };
  return control;
}

void TFrmMain::DeleteFile1Click() {
  if (!archive_) return;
  if (SelectedCount() == 0) {
    Box(QMessageBox::Information, QStringLiteral("Delete"), QStringLiteral("No files selected to delete"));
    return;
  }
  if (archive_->IsReadOnly() || !ConfirmDelete(SelectedCount())) return;
  Worker->RequestDeleteFiles();
  WaitForRequest(true);
  AfterRequest(true);
}

bool TFrmMain::ConfirmDelete(int count) const {
  const QString what = count == 1 ? QStringLiteral("the selected item")
                                  : QStringLiteral("the %1 selected items").arg(QLocale().toString(count));
  TMessageBox ask(QMessageBox::Warning, QStringLiteral("Delete"),
                  QStringLiteral("Delete %1 from %2?\n\nThis can't be undone.")
                      .arg(what, FromHost(archive_->Path()).section(QLatin1Char('/'), -1)),
                  QMessageBox::Yes | QMessageBox::No);
  ask.setDefaultButton(QMessageBox::No);
  ask.setEscapeButton(QMessageBox::No);
  return ask.exec() == QMessageBox::Yes;
}

void TFrmMain::DoDeleteFiles() {
  std::vector<TListItem> items;
  Ui([&] { items = ListItems(); });
  std::vector<uint32_t> nodes;
  for (const TListItem& item : items)
    if (item.Selected) nodes.push_back(item.Node);
  if (archive_ && !nodes.empty()) {
    Pend(ReportOf(kDeleteRequest, corvanta::Delete(*archive_, nodes, RequestControl(kDeleteRequest))));
    Ui([&] { UpdateLst(true); });
  }
  Ui([] { FrmMessage->StartCloseTimer(); });
}

void TFrmMain::DoReplaceFile(const QString& archivePath, const QString& diskPath) {
  replaceFailed_ = true;
  if (archive_) {
    corvanta::Outcome outcome;
    Progress->Reset();
    Progress->SetMax(1);
    if (const auto stored = ToArchive(archivePath))
      outcome = corvanta::ReplaceFromCopy(*archive_, *stored, HostPath(diskPath));
    else
      outcome.Errors.push_back("The name " + archivePath.toStdString() + " can't be stored in an archive");
    Progress->SetPos(int(outcome.Done));
    Pend(ReportOf(kReaddRequest, outcome));
    replaceFailed_ = !outcome.Ok();
    Ui([&] { UpdateLst(true); });
  }
  Ui([] { FrmMessage->StartCloseTimer(); });
}

// ---------------------------------------------------------------------------
// Defragmentation

void TFrmMain::Defragment1Click() {
  if (!archive_ || archive_->IsReadOnly()) return;
  if (FragFiles == 0) {
    setEnabled(false);
    Box(QMessageBox::Information, QStringLiteral("Defragment"),
        QStringLiteral("No Defragmentation is needed."));
    setEnabled(true);
    return;
  }
  Worker->RequestDefragment();
  WaitForRequest(true);
  AfterRequest(false);
}

void TFrmMain::DoDefragment() {
  if (archive_) {
    const corvanta::Outcome outcome = corvanta::Defragment(*archive_, RequestControl(kDefragmentRequest));
    // Another program may have defragmented it since it was listed.
    if (outcome.Unneeded) Pend(kDefragmentRequest.Caption, QStringLiteral("No Defragmentation is needed."));
    else Pend(ReportOf(kDefragmentRequest, outcome));
    Ui([&] { UpdateLst(true); });
  }
  Ui([] { FrmMessage->StartCloseTimer(); });
}

// ---------------------------------------------------------------------------
// Repair

void TFrmMain::Repair1Click() {
  if (!archive_ || !repairable_) return;
  TMessageBox ask(QMessageBox::Question, QStringLiteral("Repair"),
                  QStringLiteral("Repair %1?\n\nEntries whose data no longer reads are cut down to what "
                                 "still reads, and space no entry uses is freed.")
                      .arg(FromHost(archive_->Path()).section(QLatin1Char('/'), -1)),
                  QMessageBox::Yes | QMessageBox::No);
  ask.setDefaultButton(QMessageBox::No);
  ask.setEscapeButton(QMessageBox::No);
  if (ask.exec() != QMessageBox::Yes) return;
  Worker->RequestRepair();
  WaitForRequest(false);
  AfterRequest(true);
}

void TFrmMain::DoRepair() {
  if (archive_) {
    const std::string fileName = archive_->Path();
    QString shownFolder;
    Ui([&] { shownFolder = ShownFolderPath(); });
    // Repair opens the archive itself: this window's open would hold it
    // with a lock and with tables that the repair changes.
    Ui([&] {
      Model->Clear();
      Lst->hide();
    });
    archive_.reset();
    ArchiveOpened = false;
    Ui([&] { ShowNoArchive(); });
    corvanta::RepairOutcome outcome;
    try {
      outcome = corvanta::Repair(fileName, false);
    } catch (const corvanta::Error& e) {
      outcome.Errors.push_back(e.what());
    }
    Pend(ReportOf(outcome));
    OpenPak(FromHost(fileName), true);
    Ui([&] {
      Lst->show();
      if (ArchiveOpened && archive_) SetArchiveCommands(true);
      if (ArchiveOpened && archive_ && !shownFolder.isEmpty()) GoToAddress(shownFolder);
    });
  }
  Ui([] { FrmMessage->StartCloseTimer(); });
}

// ---------------------------------------------------------------------------
// Open-to-edit and the change watch

void TFrmMain::HasFilesChanged() {
  if ((FrmMessage && FrmMessage->isVisible()) || !isEnabled() || checkingFiles_) return;
  if (!archive_) {
    EditWatch->SetWatching(false);
    return;
  }
  checkingFiles_ = true;
  for (int slot : EditWatch->ChangedCopies()) {
    const QString diskPath = EditWatch->FileMonitorList[size_t(slot)].DiskPath;
    const QString archivePath = EditWatch->FileMonitorList[size_t(slot)].ArchivePath;
    setEnabled(false);
    TMessageBox ask(QMessageBox::Question, QStringLiteral("File Changed"),
                    QFileInfo(diskPath).fileName() + QStringLiteral(" was changed. Re-add to VFS?"),
                    QMessageBox::Yes | QMessageBox::No);
    if (ask.exec() == QMessageBox::Yes) {
      replaceFailed_ = false;
      Worker->RequestReplaceFile(archivePath, diskPath);
      WaitForRequest(true);
      AfterRequest(true);
      // A copy that could not be stored keeps the user's changes.
      if (!replaceFailed_) QFile::remove(diskPath);
    }
    if (size_t(slot) < EditWatch->FileMonitorList.size() &&
        EditWatch->FileMonitorList[size_t(slot)].DiskPath == diskPath)
      EditWatch->RemoveWatch(slot);
    setEnabled(true);
  }
  checkingFiles_ = false;
}

// ---------------------------------------------------------------------------
// Drag and drop

QStringList TFrmMain::DroppedPaths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (!path.isEmpty()) paths << path;
  }
  return paths;
}

bool TFrmMain::AcceptsDrop(const QDropEvent* event) const {
  if (!archive_ || archive_->IsReadOnly() || !isEnabled()) return false;
  if ((Worker && Worker->Mode() != 0) || (FrmMessage && FrmMessage->isVisible())) return false;
  // Items dragged out of the list and let go over it again stay where they are.
  if (event->source() == LstReport || event->source() == LstIcons) return false;
  return !DroppedPaths(event->mimeData()).isEmpty();
}

void TFrmMain::LstOLEDragEnter(QDragEnterEvent* event) {
  if (AcceptsDrop(event)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TFrmMain::LstOLEDragOver(QDragMoveEvent* event) {
  if (AcceptsDrop(event)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TFrmMain::LstOLEDragDrop(QDropEvent* event) {
  event->setDropAction(Qt::IgnoreAction);
  if (!AcceptsDrop(event)) {
    event->ignore();
    return;
  }
  const QStringList paths = DroppedPaths(event->mimeData());
  // The add dialog, prepared as for its own showing but not shown. It keeps
  // no mark of this, so its next showing starts empty.
  FrmAddFile->Lst->clear();
  FrmAddFile->BuildDirList();
  if (!ListViewMode && CurrentDir != -1) FrmAddFile->SelectDirItem(uint32_t(CurrentDir));
  for (const QString& path : paths) FrmAddFile->AddPath(path);
  if (!AskBeforeReplacing()) {
    FrmAddFile->Lst->clear();
    event->ignore();
    return;
  }
  Worker->RequestAddFiles();
  WaitForRequest(true);
  AfterRequest(true);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

QMimeData* TFrmMain::LstOLEGetData(const QList<int>& rows) {
  if (!archive_ || rows.isEmpty() || SelectedCount() == 0) return nullptr;
  std::vector<std::string> paths;
  for (int r : rows) {
    if (r < 0 || r >= Model->RowCount()) continue;
    const uint32_t node = Model->Row(r).Node;
    if (node < archive_->NodeCount() && archive_->Node(node).IsLive())
      paths.push_back(archive_->Node(node).Path());
  }
  if (paths.empty()) return nullptr;
  return new TDragFileList([this, paths] { return RenderDrag(paths); });
}

QList<QUrl> TFrmMain::RenderDrag(const std::vector<std::string>& paths) {
  // Each drag gets a folder of its own, so nothing left from an earlier one
  // goes along and no copy opened for editing is overwritten.
  if (!archive_ || !TEditWatch::EnsureTempFolder()) return {};
  const QString folder = session::FreshFolder(TempFolder, QStringLiteral("drag-"));
  if (folder.isEmpty()) return {};
  Worker->RequestExtract(folder, true);
  WaitForRequest(true);
  AfterRequest(false);
  QList<QUrl> urls;
  for (const std::string& path : paths) {
    std::string reason;
    const auto relative = corvanta::HostRelativePath(path, &reason);
    if (!relative) continue;
    const QString disk = folder + FromHost(*relative);
    if (QFileInfo::exists(disk)) urls << QUrl::fromLocalFile(disk);
  }
  return urls;
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == LstReport || watched == LstIcons) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      OpenCurrentRow();
      return true;
    }
  }
  // Only pointers are compared: the views may be going away.
  const QObject* owner = watched->parent();
  if (owner && (owner == LstReport || owner == LstIcons)) {
    switch (event->type()) {
      case QEvent::DragEnter: LstOLEDragEnter(static_cast<QDragEnterEvent*>(event)); return true;
      case QEvent::DragMove: LstOLEDragOver(static_cast<QDragMoveEvent*>(event)); return true;
      case QEvent::DragLeave: event->accept(); return true;  // nothing is held between events
      case QEvent::Drop: LstOLEDragDrop(static_cast<QDropEvent*>(event)); return true;
      default: break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// New archive, report, debug tools

void TFrmMain::NewButtonClick() {
  FrmNewVFS->ShowModal();
  if (!FrmNewVFS->Accepted) return;
  const QString path = FrmNewVFS->FilenameEdit->text();
  corvanta::NewArchive spec;
  spec.ClusterSize = uint64_t(FrmNewVFS->ClusterSize());
  spec.Clusters = uint64_t(FrmNewVFS->NumClusters());
  spec.RootEntries = uint64_t(FrmNewVFS->MaxNumRootFiles());
  spec.Id = FrmNewVFS->IdStringEdit->text().toStdString();
  spec.Force = true;  // the dialog asked before replacing a file
  auto refuse = [&](const std::string& why) {
    Box(QMessageBox::Critical, QStringLiteral("Error"),
        QStringLiteral("The archive %1 could not be created.\n\n%2").arg(path, QString::fromUtf8(why)));
  };
  // Asked before the open archive is let go: a refusal leaves it open.
  const std::string refusal = corvanta::NewArchiveRefusal(HostPath(path), spec);
  if (!refusal.empty()) return refuse(refusal);
  EditWatch->ClearWatches();
  Model->Clear();
  // Closed first: where an open file can't be replaced, the window's own
  // handle on it would make the creation fail.
  archive_.reset();
  Model->Clear();
  try {
    corvanta::Archive::Create(HostPath(path), spec);
  } catch (const corvanta::Error& e) {
    ShowNoArchive();
    return refuse(e.what());
  }
  InitOpen(path);
}

void TFrmMain::Header1Click() {
  if (!archive_) return;
  QStringList lines;
  for (const std::string& line : corvanta::InfoLines(*archive_, DecimalPoint()))
    lines << FromArchive(line);
  FrmFileInfo->SetLines(lines);
  FrmFileInfo->ShowModal();
}

void TFrmMain::DebugClusters1Click() {
  if (!archive_) return;
  if (const uint32_t cluster = corvanta::ClusterLinkingToItself(*archive_); cluster != corvanta::NoEntry) {
    Box(QMessageBox::Warning, QStringLiteral("Cluster Check"),
        QStringLiteral("Error: Cluster Next = ClusterID = ") + QString::number(cluster));
    return;
  }
  Box(QMessageBox::Information, QStringLiteral("Cluster Check"), QStringLiteral("No Errors Found"));
}

void TFrmMain::WriteHF1Click() {
  if (!archive_ || archive_->IsReadOnly()) return;
  // A request like the others: on the worker, under the exclusive lock (so
  // no other program's change is under way and a rollback is played back
  // first), written the way a commit writes the list.
  Worker->RequestCall(zmCall, [this] {
    try {
      if (archive_) corvanta::WriteHashList(*archive_);
    } catch (const corvanta::Error& e) {
      Pend(QStringLiteral("Error"), QStringLiteral("The hash list could not be written.\n\n%1").arg(QString::fromUtf8(e.what())));
    }
    Ui([] { FrmMessage->StartCloseTimer(); });
  });
  WaitForRequest(false);
  Worker->WaitIdle();
  AfterRequest(false);
}

void TFrmMain::CompareHashFiles1Click() {
  auto ask = [] {
    QFileDialog dialog(nullptr, QString(), QString(), QStringLiteral("Hash File (*.ht)"));
    dialog.setObjectName(QStringLiteral("OpenDialogHF"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  const QString first = ask();
  if (first.isEmpty()) return;
  const QString second = ask();
  if (second.isEmpty()) return;
  try {
    uint32_t matches = 0;
    const bool same = corvanta::CompareHashLists(HostPath(first), HostPath(second), matches);
    Box(QMessageBox::Information, QStringLiteral("CompareHashFiles"),
        same ? QStringLiteral("Is Same") : QStringLiteral("Not Same"));
  } catch (const std::exception& e) {
    Box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------------------
// Help, About, Exit

QString TFrmMain::SupportSite() {
  const QString site = qEnvironmentVariable("CORVANTA_SUPPORT_SITE");
  return site.isEmpty() ? QStringLiteral(CORVANTA_SUPPORT_SITE) : site;
}

void TFrmMain::OpenHelp(const QString& path) {
  QString site = SupportSite();
  while (site.endsWith(QLatin1Char('/'))) site.chop(1);
  QDesktopServices::openUrl(QUrl(site + path));
}

void TFrmMain::OnlineModSupport1Click() {
  OpenHelp(QStringLiteral("/online_support.php?product=corvanta_modding"));
}
void TFrmMain::GetSupport1Click() { OpenHelp(QStringLiteral("/online_support.php?product=corvanta")); }
void TFrmMain::Updates1Click() { OpenHelp(QStringLiteral("/online_updates.php?product=corvanta")); }

void TFrmMain::About1Click() { FrmAbout->ShowModal(); }

void TFrmMain::Exit1Click() { close(); }
