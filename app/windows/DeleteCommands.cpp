// Delete.
#include "MainFormParts.h"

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

// Reads archive_ without a check, so the caller must make sure that an archive is open.
bool TFrmMain::ConfirmDelete(int count) const {
  const QString what = count == 1 ? QStringLiteral("the selected item")
                                  : QStringLiteral("the %1 selected items").arg(QLocale().toString(count));
  TMessageBox ask(QMessageBox::Warning, QStringLiteral("Delete"),
                  QStringLiteral("Delete %1 from %2?\n\nThis can't be undone.")
                      .arg(what, FromHost(archive_->Path()).section(QLatin1Char('/'), -1)),
                  QMessageBox::Yes | QMessageBox::No);
  // Both Enter on the untouched box and Escape answer No, as a delete can't be taken back.
  ask.setDefaultButton(QMessageBox::No);
  ask.setEscapeButton(QMessageBox::No);
  return ask.exec() == QMessageBox::Yes;
}

void TFrmMain::DoDeleteFiles() {
  std::vector<TListItem> items;
  // The items are read on the very next lines, so Ui must have finished the block by the time it
  // returns.
  Ui([&] { items = ListItems(); });
  std::vector<uint32_t> nodes;
  for (const TListItem& item : items)
    if (item.Selected) nodes.push_back(item.Node);
  if (archive_ && !nodes.empty()) {
    Pend(ReportOf(kDeleteRequest, corvanta::Delete(*archive_, nodes, RequestControl(kDeleteRequest))));
    Ui([&] { UpdateLst(true); });
  }
  // Reached with nothing to delete as well, so that the message window gets its close timer either
  // way.
  Ui([] { FrmMessage->StartCloseTimer(); });
}
