/*
 * Turns the result of an archive request into the caption, text, details and status line of a
 * TOutcomeReport. Both ReportOf overloads collect the outcome's messages as lines, let
 * ListedReport lay them out, and then set the status themselves. Progress and outcome texts take
 * their words from the same request kinds.
 */
#include "RequestReport.h"

#include "corvanta/Requests.h"

const TRequestKind kAddRequest{QStringLiteral("Add"), QStringLiteral("file"), QStringLiteral("files"),
                               QStringLiteral("added"), QStringLiteral("Adding")};
const TRequestKind kDeleteRequest{QStringLiteral("Delete"), QStringLiteral("entry"), QStringLiteral("entries"),
                                  QStringLiteral("deleted"), QStringLiteral("Deleting")};
const TRequestKind kDefragmentRequest{QStringLiteral("Defragment"), QStringLiteral("entry"),
                                      QStringLiteral("entries"), QStringLiteral("placed"),
                                      QStringLiteral("Defragmenting")};
const TRequestKind kReaddRequest{QStringLiteral("File Changed"), QStringLiteral("file"), QStringLiteral("files"),
                                 QStringLiteral("stored"), QStringLiteral("Storing")};
const TRequestKind kRenameRequest{QStringLiteral("Rename"), QStringLiteral("entry"), QStringLiteral("entries"),
                                  QStringLiteral("renamed"), QStringLiteral("Renaming")};
const TRequestKind kMoveRequest{QStringLiteral("Move"), QStringLiteral("entry"), QStringLiteral("entries"),
                                QStringLiteral("moved"), QStringLiteral("Moving")};
const TRequestKind kNewFolderRequest{QStringLiteral("New Folder"), QStringLiteral("folder"),
                                     QStringLiteral("folders"), QStringLiteral("made"), QStringLiteral("Making")};
const TRequestKind kUpdateRequest{QStringLiteral("Update from Folder"), QStringLiteral("file"),
                                  QStringLiteral("files"), QStringLiteral("stored"), QStringLiteral("Updating")};

namespace {

constexpr int kShownLines = 20;
const QString kLeftAsItWas = QStringLiteral("Nothing was changed: the archive was left as it was");

template <class Text>
QStringList Lines(const std::vector<Text>& texts) {
  QStringList lines;
  for (const std::string& t : texts) lines << QString::fromUtf8(t.c_str());
  return lines;
}

QString OfTotal(const TRequestKind& kind, uint64_t done, uint64_t total) {
  // The noun follows the total, not the count done: 1 of 3 files, 0 of 1 file. One arg call fills
  // all three places in a single pass, so a percent sign in a word can't act as a placeholder.
  return QStringLiteral("%1 of %2 %3").arg(GroupedCount(done), GroupedCount(total), total == 1 ? kind.Item : kind.Items);
}

}  // namespace

QString GroupedCount(uint64_t count) {
  QString digits = QString::number(count);
  // Works from the right, so an insert doesn't shift the places still to come: 1234567 gets a
  // comma at 4, then at 1, giving 1,234,567. Three digits start at 0 and get none.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

QString ProgressText(const TRequestKind& kind, uint64_t done, uint64_t total) {
  return kind.Doing + QStringLiteral(": ") + OfTotal(kind, done, total);
}

TOutcomeReport ListedReport(const QString& caption, const QString& heading, const QStringList& lines) {
  TOutcomeReport report;
  report.Caption = caption;
  // Text stays empty even when a heading was given, and Pend queues no box for an empty Text.
  if (lines.isEmpty()) return report;
  const QStringList shown = lines.mid(0, kShownLines);
  report.Text = (heading.isEmpty() ? QString() : heading + QStringLiteral(":\n\n")) + shown.join(QLatin1Char('\n'));
  // 20 lines need no details; with 21, Text shows 20 and the dots, and Details holds all 21
  // without the heading.
  if (lines.size() > shown.size()) {
    report.Text += QStringLiteral("\n...");
    report.Details = lines.join(QLatin1Char('\n'));
  }
  return report;
}

TOutcomeReport ReportOf(const TRequestKind& kind, const corvanta::Outcome& outcome) {
  // Nothing done and something refused: the request as a whole failed.
  const bool failed = outcome.RolledBack || (!outcome.Errors.empty() && outcome.Done == 0 && !outcome.Stopped);
  // Errors go before warnings so that they are the last to be cut from the lines shown. The
  // caption Error also picks the critical icon in ShowPendingMessages.
  TOutcomeReport report = ListedReport(failed ? QStringLiteral("Error") : kind.Caption, QString(),
                                       Lines(outcome.Errors) + Lines(outcome.Warnings));
  // The order matters: a rollback outranks a stop. Stopping after 3 of 10 files gives "Stopped: 3
  // of 10 files added" for an add. A request that failed without a rollback, or was unneeded, gets
  // no status line.
  if (outcome.RolledBack)
    report.Status = kLeftAsItWas;
  else if (outcome.Stopped)
    report.Status = QStringLiteral("Stopped: ") + OfTotal(kind, outcome.Done, outcome.Total) + QLatin1Char(' ') +
                    kind.Done;
  else if (!failed && !outcome.Unneeded)
    report.Status = QStringLiteral("%1 %2 %3").arg(GroupedCount(outcome.Done),
                                                   outcome.Done == 1 ? kind.Item : kind.Items, kind.Done);
  return report;
}

TOutcomeReport ReportOf(const corvanta::RepairOutcome& outcome) {
  QStringList lines = Lines(outcome.Warnings);
  for (const corvanta::RepairChange& c : outcome.Changes)
    lines << (c.Path.empty() ? QString() : QString::fromUtf8(c.Path.c_str()) + QStringLiteral(": ")) +
                 QString::fromUtf8(c.What.c_str());
  lines += Lines(outcome.Errors);
  if (outcome.Ok() && outcome.Changes.empty()) lines << QStringLiteral("Nothing needed repairing.");
  // Errors beside changes that were kept aren't a failure: the box is then captioned Repair, with
  // the errors listed last.
  const bool failed = outcome.RolledBack || (!outcome.Errors.empty() && outcome.Changes.empty());
  // After a rollback the changes are still listed, but without a count that would claim they were
  // made.
  const QString heading =
      outcome.Changes.empty() || outcome.RolledBack
          ? QString()
          : QStringLiteral("%1 change%2 made").arg(GroupedCount(outcome.Changes.size()),
                                                    outcome.Changes.size() == 1 ? "" : "s");
  TOutcomeReport report = ListedReport(failed ? QStringLiteral("Error") : QStringLiteral("Repair"), heading, lines);
  if (outcome.RolledBack) report.Status = kLeftAsItWas;
  // A warning alone is enough to withhold the information icon, even when nothing needed
  // repairing.
  report.Information = outcome.Ok() && outcome.Changes.empty() && outcome.Warnings.empty();
  return report;
}
