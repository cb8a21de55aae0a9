// Open-to-edit: changed copies stored back into the archive.
#include "MainFormParts.h"

void TFrmMain::DoReplaceFile(const QString& archivePath, const QString& diskPath) {
  // Counts as failed until the outcome says otherwise, so HasFilesChanged keeps the copy on disk
  // even when no archive is open here.
  replaceFailed_ = true;
  if (archive_) {
    corvanta::Outcome outcome;
    Progress->Reset();
    Progress->SetMax(1);
    // A name that can't be converted becomes an error in the outcome, and so is reported like a
    // failed store.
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

void TFrmMain::HasFilesChanged() {
  if ((FrmMessage && FrmMessage->isVisible()) || !isEnabled() || checkingFiles_) return;
  if (!archive_) {
    EditWatch->SetWatching(false);
    return;
  }
  // The question box runs its own event loop, so another call can arrive while it is open; this
  // flag turns that call away.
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
    // The list may have changed while the box was open or the request ran, so the slot must still
    // hold this path. The watch ends after No too, but then the copy stays on disk.
    if (size_t(slot) < EditWatch->FileMonitorList.size() &&
        EditWatch->FileMonitorList[size_t(slot)].DiskPath == diskPath)
      EditWatch->RemoveWatch(slot);
    setEnabled(true);
  }
  checkingFiles_ = false;
}
