// Running requests on the worker: the lock a request holds, the progress
// window, the messages and status line it leaves.
#include "MainFormParts.h"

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
