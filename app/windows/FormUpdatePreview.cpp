/*
 * Shows what an update from a folder would do and lets the user accept or cancel it. SetPlan
 * stores the planned changes in plan_, and ShowChanges derives the list, the totals and the state
 * of the Update button from them, again at each toggle of the delete box. The dialog writes
 * nothing itself: the caller runs exec() and reads DeleteMissing afterwards.
 */
#include "FormUpdatePreview.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "RequestReport.h"
#include "UiText.h"
#include "WindowFlags.h"

namespace {

QString KindWord(char kind) {
  switch (kind) {
    case 'A': return QStringLiteral("Add");
    case 'M': return QStringLiteral("Replace");
    default: return QStringLiteral("Remove");
  }
}

// A trailing slash tells a folder from a file, so a directory stored as "old" is listed as "old/".
QString ShownPath(const corvanta::UpdateChange& c) {
  return DisplayPath(FromArchive(c.Path)) + (c.Directory ? QStringLiteral("/") : QString());
}

}  // namespace

TFrmUpdatePreview::TFrmUpdatePreview(QWidget* parent) : QDialog(parent, DialogFrame()) {
  setObjectName(QStringLiteral("FrmUpdatePreview"));
  setWindowTitle(QStringLiteral("Update from Folder"));
  setModal(true);
  resize(560, 380);
  auto* layout = new QVBoxLayout(this);
  Heading = new QLabel(this);
  Heading->setWordWrap(true);
  layout->addWidget(Heading);
  DeleteBox = new QCheckBox(QStringLiteral("&Delete entries the folder lacks"), this);
  DeleteBox->setObjectName(QStringLiteral("DeleteBox"));
  // Toggling only filters the plan already held; neither the archive nor the folder is read again.
  connect(DeleteBox, &QCheckBox::toggled, this, [this] { ShowChanges(); });
  layout->addWidget(DeleteBox);
  Changes = new QTreeWidget(this);
  Changes->setObjectName(QStringLiteral("Changes"));
  Changes->setHeaderLabels({QStringLiteral("Change"), QStringLiteral("Entry")});
  Changes->setRootIsDecorated(false);
  layout->addWidget(Changes, 1);
  Summary = new QLabel(this);
  Summary->setObjectName(QStringLiteral("Summary"));
  layout->addWidget(Summary);
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Only the text changes. The button keeps its Ok role, so it still triggers accepted and is
  // still found as Ok in ShowChanges.
  Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Update"));
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(Buttons);
}

void TFrmUpdatePreview::SetPlan(const QString& folder, const QString& target,
                                std::vector<corvanta::UpdateChange> changes) {
  // Stored before ShowChanges runs, since that reads plan_. The tick in the delete box is left as
  // it was.
  plan_ = std::move(changes);
  Heading->setText(QStringLiteral("Make %1 of the archive hold what %2 holds. Nothing is written until you "
                                  "choose Update.")
                       .arg(target.isEmpty() ? QStringLiteral("the top level") : target, folder));
  ShowChanges();
}

bool TFrmUpdatePreview::DeleteMissing() const { return DeleteBox->isChecked(); }

// Directories are left out. A plan of "A maps/", "A maps/new.dat" and "D old.txt" gives 1 added
// and 0 removed without removals, and 1 added and 1 removed with them.
TFrmUpdatePreview::TCounts TFrmUpdatePreview::Count(const std::vector<corvanta::UpdateChange>& changes,
                                                    bool removals) {
  TCounts counts;
  for (const corvanta::UpdateChange& c : changes)
    if (!c.Directory) {
      if (c.Kind == 'A') ++counts.Added;
      else if (c.Kind == 'M') ++counts.Replaced;
      else if (removals) ++counts.Removed;
    }
  return counts;
}

void TFrmUpdatePreview::ShowChanges() {
  Changes->clear();
  for (const corvanta::UpdateChange& c : plan_) {
    if (c.Kind == 'D' && !DeleteMissing()) continue;
    auto* item = new QTreeWidgetItem(Changes, {KindWord(c.Kind), ShownPath(c)});
    // The bare letter is kept beside the shown word, so Listed doesn't depend on the wording of
    // KindWord.
    item->setData(0, Qt::UserRole, QString(QLatin1Char(c.Kind)));
  }
  const TCounts counts = Count(plan_, DeleteMissing());
  Changes->resizeColumnToContents(0);
  // Goes by the rows, not the counts: a plan that only adds an empty folder reads "0 to add" but
  // has one row, so Update stays enabled.
  const bool nothing = Changes->topLevelItemCount() == 0;
  Summary->setText(nothing ? QStringLiteral("The archive already holds what the folder holds.")
                           : QStringLiteral("%1 to add, %2 to replace, %3 to remove")
                                 .arg(GroupedCount(counts.Added), GroupedCount(counts.Replaced), GroupedCount(counts.Removed)));
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(!nothing);
}

QStringList TFrmUpdatePreview::Listed() const {
  QStringList lines;
  for (int i = 0; i < Changes->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = Changes->topLevelItem(i);
    lines << item->data(0, Qt::UserRole).toString() + QLatin1Char(' ') + item->text(1);
  }
  return lines;
}
