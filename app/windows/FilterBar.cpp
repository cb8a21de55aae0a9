/*
 * Passes the text of an edit field to the list model as its filter and shows the file count in a
 * status label it is given. A change of text sets the filter and then the count; a model reset
 * shows the count again while a filter is set. Escape empties the field, which takes the same
 * path, and moves the focus to the widget that List returns.
 */
#include "FilterBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "ArchiveModel.h"
#include "RequestReport.h"
#include "corvanta/Text.h"

TFilterBar::TFilterBar(TArchiveModel* model, QLabel* status, QWidget* parent)
    : QWidget(parent), model_(model), status_(status) {
  setObjectName(QStringLiteral("FilterBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 1, 2, 1);
  auto* label = new QLabel(QStringLiteral("F&ind:"), this);
  Edit = new QLineEdit(this);
  Edit->setObjectName(QStringLiteral("FilterEdit"));
  Edit->setPlaceholderText(QStringLiteral("Show only the names that contain..."));
  Edit->setClearButtonEnabled(true);
  label->setBuddy(Edit);
  row->addWidget(label);
  row->addWidget(Edit, 1);
  // Lets eventFilter see key presses before the edit field handles them.
  Edit->installEventFilter(this);
  connect(Edit, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The filter has to be set first, because CountText reads the shown files from the model.
    model_->SetFilter(text);
    ShowCount();
  });
  // A rebuilt listing keeps the filter; its count is shown again.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    if (!model_->Filter().isEmpty()) ShowCount();
  });
}

void TFilterBar::Focus() {
  Edit->setFocus(Qt::ShortcutFocusReason);
  Edit->selectAll();
}

void TFilterBar::Clear() {
  Edit->clear();
  // List may be unset or return null; the focus then stays where it is.
  if (QWidget* list = List ? List() : nullptr) list->setFocus(Qt::OtherFocusReason);
}

QString TFilterBar::CountText() const {
  const int all = model_->FileCount();
  if (model_->Filter().isEmpty())
    return QStringLiteral(" %1 File%2").arg(all).arg(QString::fromStdString(corvanta::PluralSuffix(uint32_t(all))));
  // The noun follows the total, not the shown count: "0 of 1 file", "1 of 5 files".
  return QStringLiteral("%1 of %2 %3")
      .arg(GroupedCount(uint64_t(model_->ShownFileCount())), GroupedCount(uint64_t(all)),
           all == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

void TFilterBar::ShowCount() {
  const QString text = CountText();
  status_->setText(text);
  // "1,234 of 20,000 files" is wider than the panel's usual count.
  const int wanted = QFontMetrics(status_->font()).horizontalAdvance(text) + 12;
  // The widths only grow: a label 80 wide that needs 130 stays at 130 for shorter texts, so it
  // doesn't jump while the user types.
  status_->setMinimumWidth(std::max(status_->minimumWidth(), wanted));
  status_->setMaximumWidth(std::max(status_->maximumWidth(), wanted));
}

bool TFilterBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    Clear();
    // Returning true ends the Escape here, so neither the field nor a parent acts on it.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
