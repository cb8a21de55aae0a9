/*
 * Splits the main window's listing area in two, with the preview pane on the right, and keeps the
 * pane in step with the selection. Selection changes and model resets start a single-shot timer,
 * and its timeout runs Follow, which reads the window's state afresh and gives the pane either a
 * hint or a stored path. The two menu actions hold the on/off state. The pane's visibility follows
 * the Preview action, and Remember saves both actions with the divider's position.
 */
#include "PreviewDock.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>

#include <set>

#include "AppGlobals.h"
#include "ArchiveModel.h"
#include "PreviewPane.h"
#include "Settings.h"
#include "Thumbnails.h"
#include "UiText.h"
#include "corvanta/Archive.h"
#include "Zarvik1.h"
#include "Zarvik_Thread.h"

namespace {

// The selected rows, but no more than two: enough to tell one from many.
std::set<int> FirstSelectedRows(const QItemSelection& selection) {
  std::set<int> rows;
  // The set merges a row that turns up in several ranges, and the size test ends a long range
  // early: rows 3 to 3000 give {3, 4}.
  for (const QItemSelectionRange& range : selection)
    for (int r = range.top(); r <= range.bottom() && rows.size() < 2; ++r) rows.insert(r);
  return rows;
}

}  // namespace

TPreviewDock::TPreviewDock(TFrmMain* window) : QObject(window), window_(window) {
  setObjectName(QStringLiteral("PreviewDock"));
  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->setObjectName(QStringLiteral("PreviewSplitter"));
  splitter_->setChildrenCollapsible(false);
  // The splitter has to take the listing's place while the listing is still in the layout; adding
  // the listing to the splitter then gives it its new parent.
  window->centralWidget()->layout()->replaceWidget(window->Lst, splitter_);
  splitter_->addWidget(window->Lst);
  pane_ = new preview::TPreviewPane(splitter_);
  splitter_->addWidget(pane_);
  // The splitter shares out what is left above its children's minimums, so a
  // minimum that changed with each view (buttons shown or hidden) would move
  // the divider at every selection. The widest, with every button, holds.
  pane_->setMinimumWidth(pane_->minimumSizeHint().width());
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 2);

  toggle_ = new QAction(QStringLiteral("&Preview"), this);
  toggle_->setObjectName(QStringLiteral("Preview1"));
  toggle_->setCheckable(true);
  toggle_->setShortcut(QKeySequence(Qt::Key_F3));
  window->ViewMenu->addSeparator();
  window->ViewMenu->addAction(toggle_);
  connect(toggle_, &QAction::toggled, this, &TPreviewDock::SetShown);
  thumbnails_ = new preview::TThumbnails(window, pane_->Loader());
  thumbnailToggle_ = new QAction(QStringLiteral("&Thumbnails"), this);
  thumbnailToggle_->setObjectName(QStringLiteral("Thumbnails1"));
  thumbnailToggle_->setCheckable(true);
  window->ViewMenu->addAction(thumbnailToggle_);
  connect(thumbnailToggle_, &QAction::toggled, this, [this](bool on) {
    thumbnails_->SetOn(on);
    Remember();
  });

  follow_ = new QTimer(this);
  follow_->setSingleShot(true);
  // A zero interval fires once control is back in the event loop, so a burst of selection signals
  // ends in one Follow.
  follow_->setInterval(0);
  connect(follow_, &QTimer::timeout, this, &TPreviewDock::Follow);
  auto schedule = [this] {
    // The delay is passed each time because Follow's start(100) leaves 100 as the timer's
    // interval. With the pane hidden nothing is scheduled; SetShown starts the timer when it comes
    // back.
    if (toggle_->isChecked()) follow_->start(0);
  };
  connect(window->Selection, &QItemSelectionModel::selectionChanged, this, schedule);
  connect(window->Model, &QAbstractItemModel::modelReset, this, schedule);
  connect(splitter_, &QSplitter::splitterMoved, this, &TPreviewDock::Remember);

  // Works from a copy, because ticking Preview below runs Remember while Thumbnails is still
  // unticked; the last line then restores Thumbnails from the copy.
  const settings::TPreview remembered = settings::Preview();
  if (!remembered.SplitterState.isEmpty()) splitter_->restoreState(remembered.SplitterState);
  // Set directly as well: setChecked(false) on an action that is already unticked emits nothing,
  // so SetShown would not run to hide the pane.
  pane_->setVisible(remembered.Shown);
  toggle_->setChecked(remembered.Shown);
  thumbnailToggle_->setChecked(remembered.Thumbnails);
}

void TPreviewDock::SetShown(bool shown) {
  // The nested call finds the action already in the wanted state, so the recursion ends after one
  // level; the outer call then repeats the same steps with the same values.
  if (toggle_->isChecked() != shown) toggle_->setChecked(shown);  // comes back here
  pane_->setVisible(shown);
  Remember();
  if (shown) follow_->start(0);
  else pane_->ShowHint(QString());
}

void TPreviewDock::Remember() const {
  settings::SetPreview({toggle_->isChecked(), splitter_->saveState(), thumbnailToggle_->isChecked()});
}

void TPreviewDock::Follow() {
  if (!toggle_->isChecked()) return;
  // While a request runs, the window's tree is the worker's.
  if (Worker && Worker->Mode() != 0) {
    // Tries again every 100 ms until the worker is idle. A selection change meanwhile restarts the
    // same timer at 0 and ends up here again.
    follow_->start(100);
    return;
  }
  const corvanta::Archive* a = window_->Archive();
  if (a != archive_) {
    // A new open (or a repair's) may be a new file at the same path.
    pane_->SetArchive(QString());
    // Kept for the comparison above and not dereferenced, so it may outlast the archive it points
    // to.
    archive_ = a;
  }
  if (!a) {
    pane_->ShowHint(QStringLiteral("No archive is open."));
    return;
  }
  pane_->SetArchive(FromHost(a->Path()));
  const std::set<int> rows = FirstSelectedRows(window_->Selection->selection());
  if (rows.empty()) return pane_->ShowHint(QStringLiteral("Select a file to preview it."));
  if (rows.size() > 1) return pane_->ShowHint(QStringLiteral("Several items are selected: select one file to preview it."));
  const int row = *rows.begin();
  if (row >= window_->Model->RowCount()) return pane_->ShowHint(QString());
  const TListRow& shown = window_->Model->Row(row);
  // The listing's node number is checked against the archive's table before it is used; one out of
  // range or no longer live leaves an empty hint.
  if (shown.Node >= a->NodeCount() || !a->Node(shown.Node).IsLive()) return pane_->ShowHint(QString());
  if (corvanta::HasAttr(shown.Attribs, corvanta::AttrDirectory))
    return pane_->ShowHint(QStringLiteral("%1 is a folder.").arg(shown.Caption));
  const std::string& path = a->Node(shown.Node).Path();
  pane_->ShowStored(path, DisplayPath(FromArchive(path)));
}
