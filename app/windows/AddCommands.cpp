// Add Files and drops onto the listing, asking first about what they
// would replace; drags out of the listing.
#include "MainFormParts.h"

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
