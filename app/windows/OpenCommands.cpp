// Opening, creating and reading an archive again; the caption and which
// commands an open archive enables.
#include "MainFormParts.h"

// Quiet counterpart of RefreshClick: it gives up without a message while the window is closing,
// the worker's mode is not 0 or a modal dialog is up.
void TFrmMain::RefreshIfChanged() {
  if (!archive_ || closing_ || (Worker && Worker->Mode() != 0) || QApplication::activeModalWidget()) return;
  try {
    corvanta::Archive::Hold hold(*archive_, corvanta::LockFor::Reading);
    // Asked while the hold is still alive, so the rows are rebuilt under the same lock that read
    // the archive again. An unchanged archive leaves the rows alone.
    if (hold.Reloaded()) UpdateLst(true);
  } catch (const corvanta::Error&) {
    // Another program holds the lock: the next activation looks again.
  }
}

// Handles the first program argument once: the timer is stopped first, and ParamsHandled keeps a
// later tick from opening the archive a second time.
void TFrmMain::OpenTimerTimer() {
  OpenTimer->stop();
  if (arguments_.isEmpty() || ParamsHandled) return;
  ParamsHandled = true;
  const QString arg = arguments_.first();
  // This word takes the place of a path, so nothing is opened in this case.
  if (arg == QLatin1String("nothread")) {
    Worker->SetThreaded(false);
    return;
  }
  // The extension is compared in lower case, so DATA.VFS opens as well; an argument with another
  // extension is ignored without a message.
  if (AsciiLowerQ(TFileTypeList::ExtensionOf(arg)) == QLatin1String(".vfs")) InitOpen(arg);
}

// Builds the title from the parts that apply: for a.vfs with the id Main, opened read-only, it
// ends in " - a.vfs [Main] (read-only)". The id and the read-only mark come from archive_, so that
// must be set or reset before this call.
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
  // Set to true whatever enabled says, which undoes what ApplyReadOnly switched off for an earlier
  // archive.
  for (QAction* a : {AddFile1, DeleteFile1, Defragment1, WriteHF1, PopAdd, PopDelete})
    a->setEnabled(true);
  // Also for an archive opened read-only because it is damaged: repair is
  // the way out of that.
  Repair1->setEnabled(enabled && repairable_);
  popupAttached_ = enabled;
  // Has to follow the lines above, since ApplyReadOnly only switches off and they would switch its
  // commands on again.
  if (enabled) ApplyReadOnly();
  if (Names) Names->SetArchiveCommands(enabled);
}

// Never enables anything: going back from a read-only archive to a writable one relies on
// SetArchiveCommands.
void TFrmMain::ApplyReadOnly() {
  if (!archive_ || !archive_->IsReadOnly()) return;
  for (QWidget* w : {static_cast<QWidget*>(AddButton), static_cast<QWidget*>(DeleteButton),
                     static_cast<QWidget*>(DefragmentButton)})
    w->setEnabled(false);
  for (QAction* a : {AddFile1, DeleteFile1, Defragment1, WriteHF1, PopAdd, PopDelete})
    a->setEnabled(false);
}

// Expects archive_ to be reset already, because UpdateCaption would otherwise still add the id of
// the old archive to the title.
void TFrmMain::ShowNoArchive() {
  SetArchiveCommands(false);
  AddressComboBuildList();
  UpdateFileInfo();
  UpdateCaption();
  ResetSpaceArea();
  StatusPanel0->clear();
}

void TFrmMain::Open1Click() {
  // The folder of the archive opened last, however it was opened.
  const QStringList recent = settings::RecentArchives();
  // With /data/a.vfs first in the recent list the dialog starts in /data; the saved folder counts
  // only when that list is empty.
  const QString start =
      recent.isEmpty() ? settings::LastFolder(settings::TFolder::Open) : QFileInfo(recent.first()).absolutePath();
  QFileDialog dialog(nullptr, QString(), start,
                     QStringLiteral("Virtual File System (*.vfs)"));
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  settings::SetLastFolder(settings::TFolder::Open, dialog.directory().absolutePath());
  InitOpen(dialog.selectedFiles().first());
}

// Hands the path to the worker and waits for the request to end before the window is brought up to
// date.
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

// Keeps the commands off and the listing hidden while OpenPak exchanges the archive. If opening
// fails, the earlier archive is still in archive_, so its commands are switched on again.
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
      // Only a file that is gone leaves the recent list; one that exists but can't be opened stays
      // there to be tried again.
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
  // Asks for write permission on the file itself, apart from IsReadOnly, so an archive opened
  // read-only for its damage can still offer Repair1.
  repairable_ = ::access(archive_->Path().c_str(), W_OK) == 0;
  for (const std::string& notice : archive_->TakeNotices())
    pendingStatus_ = QStringLiteral("Note: ") + FromHost(notice);

  if (archive_->IsReadOnly()) {
    QString text = QStringLiteral("The archive %1 was opened read-only: %2.")
                       .arg(path, FromHost(archive_->ReadOnlyReason()));
    const std::vector<corvanta::DamageNote> damage = archive_->Damage();
    // At most 10 notes are listed: 13 of them give 10 lines and then "(3 more)".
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
    // Added before ShowRecentArchives, which reads the stored list again to fill the menu.
    settings::AddRecentArchive(path);
    ShowRecentArchives();
  });
}

// Unlike RefreshIfChanged it rebuilds the listing even when nothing was reloaded, and it tells the
// user when the lock can't be had.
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
  // The menu entries are a fixed set: those beyond the length of the list are hidden and keep
  // their old text.
  for (int i = 0; i < RecentArchives.size(); ++i) {
    QAction* a = RecentArchives[i];
    a->setVisible(i < recent.size());
    if (i >= recent.size()) continue;
    // The file name is put in last, so a %1 within the name itself is not taken for a placeholder.
    a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(recent[i]).fileName()));
    // The text shows only the file name, so the full path travels in the action's data.
    a->setData(recent[i]);
    a->setStatusTip(recent[i]);
    a->setToolTip(recent[i]);
  }
  RecentSeparator->setVisible(!recent.isEmpty());
}

// Checks the wishes first, then closes the open archive, creates the file and opens it through
// InitOpen like any other.
void TFrmMain::NewButtonClick() {
  FrmNewVFS->ShowModal();
  if (!FrmNewVFS->Accepted) return;
  const QString path = FrmNewVFS->FilenameEdit->text();
  corvanta::NewArchive wanted;
  wanted.ClusterSize = uint64_t(FrmNewVFS->ClusterSize());
  wanted.Clusters = uint64_t(FrmNewVFS->NumClusters());
  wanted.RootEntries = uint64_t(FrmNewVFS->MaxNumRootFiles());
  wanted.Id = FrmNewVFS->IdStringEdit->text().toStdString();
  wanted.Force = true;  // the dialog asked before replacing a file
  auto refuse = [&](const std::string& why) {
    Box(QMessageBox::Critical, QStringLiteral("Error"),
        QStringLiteral("The archive %1 could not be created.\n\n%2").arg(path, QString::fromUtf8(why)));
  };
  // Asked before the open archive is let go: a refusal leaves it open.
  const std::string refusal = corvanta::NewArchiveRefusal(HostPath(path), wanted);
  if (!refusal.empty()) return refuse(refusal);
  EditWatch->ClearWatches();
  Model->Clear();
  // Closed first: where an open file can't be replaced, the window's own
  // handle on it would make the creation fail.
  archive_.reset();
  Model->Clear();
  try {
    corvanta::Archive::Create(HostPath(path), wanted);
  } catch (const corvanta::Error& e) {
    // The earlier archive is closed by now and can't be fallen back on, so the window goes to its
    // empty state before the message.
    ShowNoArchive();
    return refuse(e.what());
  }
  InitOpen(path);
}
