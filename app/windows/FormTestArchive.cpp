/*
 * Presents the result of an archive check in a modal dialog: a verdict in words above a flat list
 * of findings and notes. One call to Show fills both and then blocks in exec() until the user
 * closes the dialog. Heading touches no widget, so its wording can be had without a dialog.
 */
#include "FormTestArchive.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "corvanta/Requests.h"
#include "RequestReport.h"
#include "WindowFlags.h"

TFrmTestArchive::TFrmTestArchive(QWidget* parent) : QDialog(parent, DialogFrame()) {
  setObjectName(QStringLiteral("FrmTestArchive"));
  setWindowTitle(QStringLiteral("Test Archive"));
  setModal(true);
  resize(560, 320);
  auto* layout = new QVBoxLayout(this);
  Summary = new QLabel(this);
  Summary->setObjectName(QStringLiteral("Summary"));
  Summary->setWordWrap(true);
  layout->addWidget(Summary);
  Findings = new QTreeWidget(this);
  Findings->setObjectName(QStringLiteral("Findings"));
  Findings->setHeaderLabels({QStringLiteral("Kind"), QStringLiteral("Entry"), QStringLiteral("Problem")});
  Findings->setRootIsDecorated(false);
  Findings->header()->setStretchLastSection(true);
  layout->addWidget(Findings, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The Close button has the reject role, so the button box reports it through rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// Stopped is looked at first, because a test that ended early without findings hasn't shown the
// archive to be sound. Notes don't count: one finding and two notes give "1 problem found in
// game.vfs:".
QString TFrmTestArchive::Heading(const QString& archiveName, const corvanta::CheckResult& result) {
  const size_t count = result.Findings.size();
  if (result.Stopped)
    return count == 0 ? QStringLiteral("The test of %1 was stopped before it ended; it found no problem so far.")
                            .arg(archiveName)
                      : QStringLiteral("The test of %1 was stopped before it ended; %2 problem%3 found so far.")
                            .arg(archiveName, GroupedCount(count), count == 1 ? "" : "s");
  if (count == 0) return QStringLiteral("%1 is sound: no problems found.").arg(archiveName);
  return QStringLiteral("%1 problem%2 found in %3:").arg(GroupedCount(count), count == 1 ? "" : "s", archiveName);
}

void TFrmTestArchive::Show(const QString& archiveName, const corvanta::CheckResult& result) {
  Summary->setText(Heading(archiveName, result));
  Findings->clear();
  // The tree passed as parent owns each item, which is why clear() above is enough to drop those
  // of an earlier showing.
  for (const corvanta::CheckFinding& f : result.Findings)
    new QTreeWidgetItem(Findings, {QString::fromStdString(f.Kind), QString::fromStdString(f.Path),
                                   QString::fromStdString(f.Message)});
  for (const std::string& note : result.Notes)
    new QTreeWidgetItem(Findings, {QStringLiteral("note"), QString(), QString::fromStdString(note)});
  // Set both ways, so a list hidden for one result comes back for the next. Notes alone are enough
  // to show it.
  Findings->setVisible(Findings->topLevelItemCount() > 0);
  Findings->resizeColumnToContents(0);
  Findings->resizeColumnToContents(1);
  exec();
}
