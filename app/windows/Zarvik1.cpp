/*
 * Builds the main window, ties its controls to the command methods, and takes it all apart again
 * on closing. The constructor makes the menus, toolbar and body, then starts the worker thread,
 * claims a session folder and arms a one-shot timer, so OpenTimerTimer runs only from the event
 * loop. Menu entries, toolbar buttons, keys and header clicks lead to the same member functions,
 * so a command behaves alike wherever it starts. Both listing views share one model and one
 * selection, and their keys and drops pass through the window's event filter. ShutDown undoes this
 * in a fixed order and does its work once.
 */
#include "Zarvik1.h"

#include "MainFormParts.h"

namespace {

// Turns a bare name into a resource path: "glyph_new" gives ":/corvanta/glyph_new.png".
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

}  // namespace

// The order of the steps matters. The controls must exist before anything reads or updates them,
// the worker gets its hook before it starts, and the saved view is applied once the listing has
// been built. The registry is passed on to both FileTypeList and EditWatch.
TFrmMain::TFrmMain(const QStringList& arguments, TFileTypeRegistry* registry, QWidget* parent)
    : QMainWindow(parent), FileTypeList(registry), arguments_(arguments) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowIcon(QIcon(QStringLiteral(":/corvanta/app_64.png")));
  resize(735, 480);
  // Centres the default size on the part of the screen that taskbars leave free. This is only the
  // starting place: the geometry restored next overrides it, while an empty or unusable saved
  // value makes restoreGeometry change nothing.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  restoreGeometry(settings::WindowGeometry());

  Progress = new TProgressRelay(this);
  // FrmMessage is tested at each report because figures can arrive while there is no message
  // window; the status text is shown either way. The maximum is set before the position, so the
  // position is set against the range it belongs to.
  Progress->Show = [this](const TProgressRelay::TFigures& f) {
    if (FrmMessage) {
      FrmMessage->ProgressBar->SetMaxValue(f.Max);
      FrmMessage->ProgressBar->SetProgress(f.Pos);
    }
    StatusPanel1->setText(f.Status);
  };
  // BuildBody puts the ToolPanel made by BuildToolbar into its layout and ends by switching the
  // archive commands off, so it has to come last of the three.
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
  // Set before start(), so no request can run on the thread while the hook is still missing.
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
  // An empty result means no folder of its own could be claimed; the user's folder itself then
  // serves, so TempFolder does not stay empty for that reason.
  if (TempFolder.isEmpty()) TempFolder = session::UserFolder();
  // Fires once, about 100 ms later, and only from an event loop. The rest of this constructor can
  // therefore still set up state that OpenTimerTimer finds ready.
  OpenTimer->start();
  FileTypeList.AddFileType(QStringLiteral(".exe"), FileTypeList.ReadTypeName(QStringLiteral(".exe")),
                           2);
  ListViewMode = true;
  CurrentDir = -1;
  // The view of the last run; Explorer View the first time.
  SetViewMode(settings::Listing().ListView);
  Preview = new TPreviewDock(this);
  // The hook is static and holds this window's pointer, so it must not outlive the window;
  // ShutDown empties it.
  TModalFrameGuard::AllClosed = [this] { FocusListing(); };
  UpdatingGuard = false;
  AddressBusy = false;
}

// Covers a window destroyed without a close event. After a normal close, ShutDown returns at once.
TFrmMain::~TFrmMain() { ShutDown(); }

// ActivationChange comes both when the window gains and when it loses activation; the
// isActiveWindow test keeps only the gain, the moment the user returns from another program that
// may have changed the archive.
void TFrmMain::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) RefreshIfChanged();
  QMainWindow::changeEvent(event);
}

// Runs the whole shutdown before accepting, so closing can take as long as the request still
// running. The close is not refused here.
void TFrmMain::closeEvent(QCloseEvent* event) {
  ShutDown();
  event->accept();
}

// Reached from closeEvent and from the destructor. The order keeps each thing alive while
// something may still use it: first the worker falls idle, then the rows go, then the archive,
// then the thread, and last the watches and the session folder.
void TFrmMain::ShutDown() {
  if (closing_) return;
  // Set before any work, so a second call, even one made while this one is waiting, does nothing.
  closing_ = true;
  TModalFrameGuard::AllClosed = nullptr;
  // Saved while the header and the listing are still intact, ahead of Model->Clear().
  RememberListing();
  // A running request works on archive_ through this window, so it has to end before the archive
  // is released below.
  if (Worker) Worker->WaitIdle();
  Model->Clear();
  archive_.reset();
  if (Worker) {
    Worker->StopAndWait();
    delete Worker;
    // Nulled after the delete, because code that tests Worker, as this method does, would
    // otherwise follow a dangling pointer.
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
    // The menu owns the action it creates. The keys default to an empty list, which leaves the
    // entry without a shortcut, and the slot takes no arguments, so the checked flag that
    // triggered carries is dropped.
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
  // A fixed set of blank entries is made once and reused. The path is read from the action's data
  // at the click, not captured here, so an entry opens whatever path it holds at that moment.
  for (int i = 0; i < settings::kRecentArchives; ++i) {
    QAction* a = FileMenu->addAction(QString());
    a->setObjectName(QStringLiteral("Recent%1").arg(i + 1));
    connect(a, &QAction::triggered, this, [this, a] { OpenRecent(a->data().toString()); });
    RecentArchives << a;
  }
  FileMenu->addSeparator();
  // Return on the main block and Enter on the keypad are different keys to Qt, so both are bound.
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
  // An action group is exclusive by default: checking one view unchecks the other, and exactly one
  // stays checked after a click.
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
    // The column is captured by value, and the call is the one a header click makes, so menu and
    // header sort by the same path. SortActions is filled in column order, so its index is the
    // column number.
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
  // Hidden through the menu's action, since that is what stands in the parent menu; the visibility
  // of the QMenu itself concerns the popup window.
  Debug1->menuAction()->setVisible(false);
  DebugClusters1 = action(Debug1, QStringLiteral("Clusters Loop on Self Check"), "DebugClusters1",
                          &TFrmMain::DebugClusters1Click);
  WriteHF1 = action(Debug1, QStringLiteral("Write Hash FileList"), "WriteHF1", &TFrmMain::WriteHF1Click);
  CompareHashFiles1 = action(Debug1, QStringLiteral("Compare Hash Files"), "CompareHashFiles1",
                             &TFrmMain::CompareHashFiles1Click);

  SelectionMenu = menuBar()->addMenu(QStringLiteral("&Selection"));
  SelectAll1 = action(SelectionMenu, QStringLiteral("Select &All"), "SelectAll1", &TFrmMain::SelectAll1Click,
                      K::keyBindings(K::SelectAll));
  // Where a platform has no binding for a standard key, keyBindings returns an empty list and the
  // entry simply shows no shortcut.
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
    // A shortcut works only while its action belongs to a widget. These actions are in no menu, so
    // they are added to the window itself.
    addAction(a);
    return a;
  };
  // Backspace is added to the platform's own keys for going back. A line edit with the focus
  // claims Backspace first, so typing in the address box still deletes characters.
  GoBack1 = key("GoBack1", &TFrmMain::BackButtonClick,
                K::keyBindings(K::Back) << K(Qt::Key_Backspace));

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  // The popup's entries show the keys the window's own entries answer.
  auto shown = [](QAction* popup, const QAction* twin) {
    popup->setShortcuts(twin->shortcuts());
    // With the default window context, the same key on two actions would be ambiguous and Qt would
    // trigger neither. Limiting the popup's copy to its own widget keeps the key text visible and
    // leaves the key to the menu bar's action.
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

// Fills the strip from left to right: command buttons in groups, then the space-usage area, which
// takes the remaining width. The panel has no place in the window until BuildBody adds it to the
// central layout.
void TFrmMain::BuildToolbar() {
  ToolPanel = new QWidget(this);
  ToolPanel->setObjectName(QStringLiteral("ToolPanel"));
  ToolPanel->setFixedHeight(56);
  auto* row = new QHBoxLayout(ToolPanel);
  // The margins of 1 above and below leave 54 of the panel's fixed height of 56, which is just the
  // height of a button; change these numbers together.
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

// Stacks the toolbar, the address bar and the body from top to bottom; the body holds the details
// panel beside the two stacked views. The model and its hooks come before the views, and the
// column widths before the signal that records the user's own sizing.
void TFrmMain::BuildBody() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("OuterPanel"));
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Adding the panel to this layout makes it a child of the central widget instead of the window.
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
  // Enter must not add the typed text to the list, whose entries stand for places in the archive;
  // the text goes to GoToAddress instead.
  AddressCombo->setInsertPolicy(QComboBox::NoInsert);
  AddressCombo->setIconSize(QSize(16, 16));
  AddressCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // This signal also comes when code changes the current entry, so refilling the list can reach
  // AddressComboChange without the user picking anything.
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
  // The model asks the window for icons, type images and drag data through these functions. They
  // are set before a view is attached, so the views' first questions already find them.
  Model->IconOf = [this](int image) { return FileTypeList.Icon(image); };
  Model->ImageIndexOf = [this](const QString& extension) { return GetTypeImageIndex(extension); };
  Model->DragData = [this](const QList<int>& rows) { return LstOLEGetData(rows); };
  Lst = new QStackedWidget(central);
  Lst->setObjectName(QStringLiteral("Lst"));

  LstReport = new QTreeView(Lst);
  LstReport->setObjectName(QStringLiteral("LstReport"));
  LstReport->setRootIsDecorated(false);
  LstReport->setItemsExpandable(false);
  // Lets the tree measure one row and use that height for all, which keeps long listings fast. It
  // holds only as long as no row is taller than the others.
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
  // Each column starts at its listed width and is widened only if its caption needs more. For a
  // listed 96, a caption of 90 pixels with 18 of padding gives 108, while one of 50 leaves 96.
  for (int c = 0; c < TArchiveModel::ColumnCount; ++c)
    LstReport->setColumnWidth(
        c, std::max(widths[c], headerMetrics.horizontalAdvance(Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) +
                                   padding));
  LstReport->setColumnWidth(4, std::max(widths[4], metrics.horizontalAdvance(QStringLiteral("UnComp File")) + padding));
  // A sample in the packed DOS layout, used only to measure the text: 7 bits of year counted from
  // 1980, 4 of month, 5 of day, 5 of hour, 6 of minute and 5 of seconds halved, so 29 stands for
  // 58. Two-digit values throughout make it as long as a real date gets.
  const int32_t sampleDate = int32_t((46u << 25) | (12u << 21) | (28u << 16) | (23u << 11) | (59u << 5) | 29u);
  LstReport->setColumnWidth(5, std::max(widths[5], metrics.horizontalAdvance(DosDateText(sampleDate)) + padding));
  const settings::TListing remembered = settings::Listing();
  // A saved layout replaces the widths worked out above; if it is empty or restoreState rejects
  // it, they stay. Restored widths count as the user's choice, so nameColumnChosen_ is set.
  if (!remembered.HeaderState.isEmpty() && LstReport->header()->restoreState(remembered.HeaderState)) {
    // The saved state carries the resize modes too, so the columns are made sizable again after it
    // is restored.
    LstReport->header()->setSectionResizeMode(QHeaderView::Interactive);
    nameColumnChosen_ = true;
  }
  // A stored column outside the range is pulled to the nearest end, so -3 becomes 0 and anything
  // past the last column becomes the last one.
  SortColumn = std::clamp(remembered.SortColumn, 0, TArchiveModel::ColumnCount - 1);
  SortAscending = remembered.SortAscending;
  // sectionResized comes for resizes by code as well as by hand. It is connected only after the
  // widths above are set, and later resizes made while fittingColumns_ is true are ignored, so
  // only the user's own sizing of column 0 is recorded.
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
  // Static keeps the icons in their places, but it also turns dragging off in a QListView; the
  // drag mode set in the loop below turns it on again and so must come later.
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
  // A view accepts only a selection model built on its own model, so setModel comes first. Calling
  // setModel again later would give that view a separate selection and break the sharing.
  LstReport->setSelectionModel(Selection);
  LstIcons->setSelectionModel(Selection);
  connect(Selection, &QItemSelectionModel::selectionChanged, this,
          &TFrmMain::LstItemSelectionChanged);

  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(LstReport),
                                  static_cast<QAbstractItemView*>(LstIcons)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QAbstractItemView::customContextMenuRequested, this, [this, view](const QPoint& at) {
      // The position arrives in viewport coordinates, not the view's, hence the mapping through
      // the viewport. While popupAttached_ is false a right click shows nothing.
      if (popupAttached_) PopupMenu->exec(view->viewport()->mapToGlobal(at));
    });
    connect(view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { LstItemDblClick(index.row()); });
    // Drags start in the view; drops are the window's (eventFilter).
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->setDefaultDropAction(Qt::CopyAction);
    // DragOnly makes the view refuse drops, so they are allowed again on the viewport afterwards;
    // otherwise the filter would not get the drag events.
    view->viewport()->setAcceptDrops(true);
    // Drag events go to the viewport and key presses to the view that has the focus, so the filter
    // is needed on both.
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
  // No archive is open yet. This stands at the end, when the buttons and actions exist.
  SetArchiveCommands(false);
}

// Handles two kinds of events ahead of the views: a plain Enter on a view, and drags over a view's
// viewport. Returning true ends the event here, so the view does not act on it a second time; the
// rest goes on to the base class.
bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == LstReport || watched == LstIcons) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the keypad carries KeypadModifier, which is masked out so that it counts as plain.
    // With Alt or Ctrl held the test fails, which leaves Alt+Enter to File Info.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      OpenCurrentRow();
      return true;
    }
  }
  // Only pointers are compared: the views may be going away.
  const QObject* owner = watched->parent();
  // Matches the viewports, whose parent is a view; the views themselves have the stack as their
  // parent and do not pass.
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
