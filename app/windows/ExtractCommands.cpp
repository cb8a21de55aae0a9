// Extract and Extract Here.
#include "MainFormParts.h"

// Counts files at any depth; directories themselves add nothing. One file beside a folder of two
// gives 3. It needs an open archive, which GetExtractCount checks before calling.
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

// With nothing selected every item counts, the same rule ExtractTo uses to pick its nodes.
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

// Extracts the selected items, or the whole listing when none is selected. With selectedOnly set,
// an empty selection extracts nothing instead.
void TFrmMain::ExtractTo(const QString& destination, bool selectedOnly) {
  std::vector<TListItem> items;
  Ui([&] { items = ListItems(); });
  Progress->Reset();
  // A first figure for the bar, replaced by FilesTotal once progress comes in. Counts are capped
  // at INT32_MAX before the cast, as a larger one would not fit an int.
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
  // Emptied first, so that a run that throws or has nothing to extract doesn't report the figures
  // of the one before.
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

// Shows the summary with the reasons for the skipped entries, one a line.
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
  // After Yes the selection is still empty, which ExtractTo takes as the whole listing.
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
  // Only the last suffix is dropped: "data.v2.pak" extracts to a folder "data.v2" beside the
  // archive.
  const QString destination = archive.absolutePath() + QLatin1Char('/') + archive.completeBaseName();
  if (!TFrmExtractTo::UsableFolder(destination)) {
    Box(QMessageBox::Warning, QStringLiteral("Extract"),
        QStringLiteral("The folder %1 can't be used to extract to.").arg(destination));
    return;
  }
  RunExtraction(destination);
}

void TFrmMain::RunExtraction(const QString& destination) {
  // The options travel in a member that ExtractTo reads while the request runs, so they must be
  // set before it is made.
  extractOptions_.KeepPartial = FrmExtractTo->KeepPartial->isChecked();
  Worker->RequestExtract(destination, false);
  WaitForRequest(true);
  // Put back to the defaults only after the wait; a drag, which also extracts but sets no options,
  // then doesn't inherit KeepPartial.
  extractOptions_ = {};
  // Read after the wait, since ExtractTo fills lastExtraction_ during the request.
  pendingStatus_ = QString::fromStdString(corvanta::ExtractSummary(lastExtraction_));
  AfterRequest(false);
}
