/*
 * Draws small pictures in place of the icons of image files in the window's icon list. Scrolling,
 * layout changes and model resets start a short timer, after which AskForVisible requests
 * thumbnails for the items on screen from the loader. Take receives each one, and initStyleOption
 * puts it in when the item is painted. A node is in asked_ while its picture is awaited and in
 * made_ once it has come; both are emptied when node numbers may have changed meaning.
 */
#include "Thumbnails.h"

#include <QFileInfo>
#include <QImageReader>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include "AppGlobals.h"
#include "ArchiveModel.h"
#include "PreviewLoader.h"
#include "corvanta/Archive.h"
#include "Zarvik1.h"
#include "Zarvik_Thread.h"

namespace preview {

namespace {

QByteArray ImageFormatOf(const QString& name) {
  static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  // Goes by the name alone: "Photo.JPG" gives jpg if Qt can read that format. An empty result
  // means the item gets no thumbnail.
  const QByteArray extension = QFileInfo(name).suffix().toLower().toLatin1();
  return formats.contains(extension) ? extension : QByteArray();
}

// Items are laid out row by row in model order, so those above the
// viewport come first: the first one on screen is found by halving.
int FirstOnScreen(const QListView* view, int count) {
  // With 100 items and the first 40 above the viewport, this tries 50, 25, 38, 44, 41, 40 and 39
  // and returns 40. If none is on screen or below it, the result is count.
  int low = 0, high = count;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (view->visualRect(view->model()->index(middle, 0)).bottom() < 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

}  // namespace

TThumbnails::TThumbnails(TFrmMain* window, TPreviewLoader* loader)
    : QStyledItemDelegate(window->LstIcons), window_(window), loader_(loader) {
  soon_ = new QTimer(this);
  soon_->setSingleShot(true);
  // Each new trigger restarts the wait, so a run of scroll steps leads to one request round after
  // it pauses.
  soon_->setInterval(30);
  connect(soon_, &QTimer::timeout, this, &TThumbnails::AskForVisible);
  auto schedule = [this] {
    if (on_) soon_->start();
  };
  QListView* view = window->LstIcons;
  connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, schedule);
  connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, schedule);
  // The ranges change as the items are laid out and the view is sized.
  connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this, schedule);
  connect(window->Model, &QAbstractItemModel::modelReset, this, [this, schedule] {
    // Node numbers may stand for other entries now.
    Forget();
    schedule();
  });
  connect(loader, &TPreviewLoader::ThumbnailMade, this, &TThumbnails::Take);
  view->setItemDelegate(this);
}

void TThumbnails::SetOn(bool on) {
  on_ = on;
  if (on) soon_->start();
  else Forget();
  window_->LstIcons->viewport()->update();
}

void TThumbnails::Forget() {
  // The loader shares these flags, so they outlive the map and can still be read by work under
  // way. A result that comes anyway finds no entry in asked_ and Take ignores it.
  for (auto& [node, stop] : asked_) stop->store(true);
  asked_.clear();
  made_.clear();
}

void TThumbnails::AskForVisible() {
  if (!on_ || window_->ListViewMode) return;
  // While Worker reports a mode other than 0 the archive isn't touched here; the timer tries again
  // later.
  if (Worker && Worker->Mode() != 0) {
    soon_->start(100);
    return;
  }
  const corvanta::Archive* a = window_->Archive();
  // Node numbers mean something within one archive alone, so pictures and requests from another
  // must go before any lookup.
  if (a != archive_) {
    Forget();
    archive_ = a;
  }
  if (!a) return;
  QListView* view = window_->LstIcons;
  const QRect shown = view->viewport()->rect();
  const QSize box = view->iconSize();
  // Collects the requests that stay wanted. If 5 and 6 were asked for and 6 and 7 are now on
  // screen, 6 moves over, 7 is requested, and 5 remains in asked_ to be stopped below.
  std::unordered_map<uint32_t, std::shared_ptr<std::atomic<bool>>> still;
  const int count = window_->Model->RowCount();
  for (int r = FirstOnScreen(view, count); r < count; ++r) {
    const QRect at = view->visualRect(window_->Model->index(r, 0));
    if (at.top() > shown.bottom()) break;
    if (!at.intersects(shown)) continue;
    const TListRow& row = window_->Model->Row(r);
    if (made_.contains(row.Node) || row.Node >= a->NodeCount()) continue;
    const QByteArray format = ImageFormatOf(row.Name);
    // A folder may be named like a picture, so the attribute is checked too.
    if (format.isEmpty() || corvanta::HasAttr(row.Attribs, corvanta::AttrDirectory)) continue;
    auto known = asked_.find(row.Node);
    if (known != asked_.end()) {
      still.insert(*known);
      asked_.erase(known);
      continue;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    loader_->MakeThumbnail(row.Node, a->Node(row.Node).Path(), format, box, stop);
    still.emplace(row.Node, stop);
  }
  // What scrolled away is not made.
  for (auto& [node, stop] : asked_) stop->store(true);
  asked_ = std::move(still);
}

void TThumbnails::Take(quint64 node, const QImage& image) {
  const auto it = asked_.find(uint32_t(node));
  if (it == asked_.end()) return;
  asked_.erase(it);
  // A null image is kept as well: the node then isn't asked for again, and initStyleOption leaves
  // it its usual icon.
  made_.insert(uint32_t(node), QPixmap::fromImage(image));
  window_->LstIcons->viewport()->update();
}

void TThumbnails::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // The base class fills in the option first, since it would otherwise overwrite the thumbnail
  // with the model's icon.
  QStyledItemDelegate::initStyleOption(option, index);
  if (!on_ || !index.isValid() || index.row() >= window_->Model->RowCount()) return;
  const auto it = made_.constFind(window_->Model->Row(index.row()).Node);
  if (it != made_.constEnd() && !it->isNull()) option->icon = QIcon(*it);
}

}  // namespace preview
