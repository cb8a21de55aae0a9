// Defragment, Repair and File Info.
#include "MainFormParts.h"

void TFrmMain::Defragment1Click() {
  if (!archive_ || archive_->IsReadOnly()) return;
  // With no fragmented files known from the listing, the answer is given at once and no request
  // goes to Worker.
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
    // The listing is refreshed whatever the outcome, as it may differ from what was listed before.
    Ui([&] { UpdateLst(true); });
  }
  Ui([] { FrmMessage->StartCloseTimer(); });
}

void TFrmMain::Repair1Click() {
  if (!archive_ || !repairable_) return;
  TMessageBox ask(QMessageBox::Question, QStringLiteral("Repair"),
                  QStringLiteral("Repair %1?\n\nEntries whose data no longer reads are cut down to what "
                                 "still reads, and space no entry uses is freed.")
                      .arg(FromHost(archive_->Path()).section(QLatin1Char('/'), -1)),
                  QMessageBox::Yes | QMessageBox::No);
  // Enter and Escape both mean No, so a repair starts only on a deliberate Yes.
  ask.setDefaultButton(QMessageBox::No);
  ask.setEscapeButton(QMessageBox::No);
  if (ask.exec() != QMessageBox::Yes) return;
  Worker->RequestRepair();
  WaitForRequest(false);
  AfterRequest(true);
}

void TFrmMain::DoRepair() {
  if (archive_) {
    // Copied because archive_ is destroyed below, while the repair and the reopening still need
    // the path.
    const std::string fileName = archive_->Path();
    QString shownFolder;
    Ui([&] { shownFolder = ShownFolderPath(); });
    // Repair opens the archive itself: this window's open would hold it
    // with a lock and with tables that the repair changes.
    Ui([&] {
      // Emptied before archive_ goes, so no row outlives the archive its node number belongs to.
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
      // Turned into an entry of the outcome rather than passed on, so the steps below still run:
      // without them the window would be left with no archive and a hidden list.
      outcome.Errors.push_back(e.what());
    }
    Pend(ReportOf(outcome));
    OpenPak(FromHost(fileName), true);
    Ui([&] {
      // Undoes the hide() above even when reopening failed. The folder is found again by its path,
      // and only if an archive is open.
      Lst->show();
      if (ArchiveOpened && archive_) SetArchiveCommands(true);
      if (ArchiveOpened && archive_ && !shownFolder.isEmpty()) GoToAddress(shownFolder);
    });
  }
  Ui([] { FrmMessage->StartCloseTimer(); });
}

void TFrmMain::Header1Click() {
  if (!archive_) return;
  QStringList lines;
  for (const std::string& line : corvanta::InfoLines(*archive_, DecimalPoint()))
    lines << FromArchive(line);
  FrmFileInfo->SetLines(lines);
  FrmFileInfo->ShowModal();
}
