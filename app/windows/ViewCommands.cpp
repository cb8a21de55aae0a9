// The listing: List View and Explorer View, sorting, entering folders,
// the details panel, selection and the space strip.
#include "MainFormParts.h"

void TFrmMain::FocusListing() {
  QWidget* list = ListViewMode ? static_cast<QWidget*>(LstReport) : static_cast<QWidget*>(LstIcons);
  if (!closing_ && isVisible() && list->isVisible() && list->isEnabled()) list->setFocus(Qt::OtherFocusReason);
}

QString TFrmMain::ShownFolderPath() const {
  if (!archive_ || ListViewMode || CurrentDir < 0 || uint32_t(CurrentDir) >= archive_->NodeCount()) return {};
  return QString::fromStdString(archive_->Node(uint32_t(CurrentDir)).ShownPath());
}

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
  settings::SetWindowGeometry(saveGeometry());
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

void TFrmMain::OpenCurrentRow() {
  const QModelIndex current = Selection->currentIndex();
  if (current.isValid()) LstItemDblClick(current.row());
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
