// The debug tools: the cluster check and the hash lists.
#include "MainFormParts.h"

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
