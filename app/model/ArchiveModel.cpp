/*
 * Turns archive entries into flat table rows and serves them to Qt's item views. FileRows or
 * DirectoryRows builds the rows through BuildRow, and Reset takes them over. From then on rows_
 * holds every row in sorted order, while shown_ holds the places in rows_ that pass the filter, so
 * a view's row number must go through shown_ before it reaches a TListRow. Filtering and sorting
 * both rebuild shown_ and then call MovePersistent, which keeps the selection on the same entries.
 */
#include "ArchiveModel.h"

#include <QMimeData>

#include <algorithm>
#include <numeric>

#include "FileTypes.h"
#include "UiText.h"
#include "corvanta/Archive.h"

namespace {
const char* const kCaptions[TArchiveModel::ColumnCount] = {"Filename", "UnComp Size", "Size",
                                                           "Cluster",  "Attribs",     "Date"};

// Puts the larger value first: Descending(5, 3) is -1. It compares rather than subtracts, since a
// difference of two int32_t values can overflow.
int Descending(int32_t a, int32_t b) { return a > b ? -1 : (a < b ? 1 : 0); }
}  // namespace

TArchiveModel::TArchiveModel(QObject* parent) : QAbstractItemModel(parent) {}

QString TListRow::Cell(int column) const {
  switch (column) {
    case 0: return Caption;
    // A size of zero leaves the cell blank here, while the Size column below prints its zero.
    case 1: return UnCompSize == 0 ? QString() : SizeText(UnCompSize);
    case 2: return SizeText(Size);
    case 3: return QString::number(FirstCluster);
    case 4: return KindText(Attribs);
    case 5: return DosDateText(Date);
    default: return {};
  }
}

TListRow TArchiveModel::BuildRow(const corvanta::Archive& archive, uint32_t node, bool listView) const {
  const corvanta::Entry e = archive.Node(node);
  TListRow row;
  row.Node = node;
  row.Name = FromArchive(e.Name());
  const QString path = FromArchive(e.Path());
  row.Caption = listView ? DisplayPath(path) : row.Name;
  row.Attribs = e.Attribs();
  row.Date = e.DosDate();
  row.FirstCluster = e.FirstCluster();
  row.Size = e.StoredSize();
  row.UnCompSize = e.UncompressedSize();
  // Directories take image 1 without asking. Files ask ImageIndexOf by extension, and fall back to
  // image 0 while that callback is unset.
  row.ImageIndex = e.IsDirectory() ? 1 : (ImageIndexOf ? ImageIndexOf(TFileTypeList::ExtensionOf(path)) : 0);
  return row;
}

std::vector<TListRow> TArchiveModel::FileRows(const corvanta::Archive& archive) const {
  std::vector<TListRow> rows;
  for (uint32_t i = 0; i < archive.NodeCount(); ++i) {
    const corvanta::Entry e = archive.Node(i);
    if (!e.IsLive() || e.IsDirectory()) continue;
    rows.push_back(BuildRow(archive, i, true));
  }
  return rows;
}

// A negative directory lists the top level. Otherwise child slots may hold NoEntry, a number past
// the node count or an entry that is no longer live, so each is checked before BuildRow reads it.
std::vector<TListRow> TArchiveModel::DirectoryRows(const corvanta::Archive& archive, int32_t directory) const {
  std::vector<TListRow> rows;
  if (directory < 0) {
    for (uint32_t i : archive.TopLevel()) rows.push_back(BuildRow(archive, i, false));
    return rows;
  }
  for (uint32_t child : archive.Node(uint32_t(directory)).Children())
    if (child != corvanta::NoEntry && child < archive.NodeCount() && archive.Node(child).IsLive())
      rows.push_back(BuildRow(archive, child, false));
  return rows;
}

void TArchiveModel::Reset(std::vector<TListRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  // Keys are filled here, not in BuildRow, and must be ready before Narrowed matches against them.
  // Both steps stay inside the reset, so views see rows_ and shown_ change together.
  for (TListRow& row : rows_) row.Key = AsciiLowerQ(row.Caption);
  shown_ = Narrowed();
  endResetModel();
}

// Keeps the order of rows_: with keys "cab", "x" and "abc", the filter "ab" gives the places 0 and
// 2.
std::vector<int> TArchiveModel::Narrowed() const {
  std::vector<int> shown;
  shown.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i)
    if (filter_.isEmpty() || rows_[i].Key.contains(filter_)) shown.push_back(int(i));
  return shown;
}

void TArchiveModel::SetFilter(const QString& text) {
  const QString filter = AsciiLowerQ(text);
  // Both sides are already in lower case, so going from "zip" to "ZIP" changes nothing and sends
  // no layout signals.
  if (filter == filter_) return;
  emit layoutAboutToBeChanged();
  filter_ = filter;
  // The old places are kept because the persistent indexes still carry row numbers from before the
  // change, and only this list can translate them.
  std::vector<int> before = std::move(shown_);
  shown_ = Narrowed();
  MovePersistent(before, {});
  emit layoutChanged();
}

// Takes each index from its old shown row to a place in rows_, through newPlaceOf if rows moved,
// and back to a shown row. With shownBefore {0, 2}, row 1 means place 2; if newPlaceOf[2] is 0,
// the index goes to wherever place 0 is shown now. shown_ must already be the new list, because
// index() checks the row against its size. A hidden row gets an invalid index, which drops it from
// the selection.
void TArchiveModel::MovePersistent(const std::vector<int>& shownBefore, const std::vector<int>& newPlaceOf) {
  std::vector<int> shownRowOf(rows_.size(), -1);
  for (size_t r = 0; r < shown_.size(); ++r) shownRowOf[size_t(shown_[r])] = int(r);
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& idx : before) {
    int place = shownBefore[size_t(idx.row())];
    if (!newPlaceOf.empty()) place = newPlaceOf[size_t(place)];
    const int row = shownRowOf[size_t(place)];
    after.push_back(row < 0 ? QModelIndex() : index(row, idx.column()));
  }
  changePersistentIndexList(before, after);
}

int TArchiveModel::ShownFileCount() const {
  return int(std::count_if(shown_.begin(), shown_.end(),
                           [&](int place) { return corvanta::HasAttr(rows_[size_t(place)].Attribs, corvanta::AttrFile); }));
}

int TArchiveModel::FileCount() const {
  return int(std::count_if(rows_.begin(), rows_.end(),
                           [](const TListRow& row) { return corvanta::HasAttr(row.Attribs, corvanta::AttrFile); }));
}

// The directory test comes before the column, so a directory and a file never compare by size or
// name. Column 0 and unknown columns compare captions by the user's locale.
int TArchiveModel::Compare(const TListRow& a, const TListRow& b, int column) {
  const bool aDir = corvanta::HasAttr(a.Attribs, corvanta::AttrDirectory);
  const bool bDir = corvanta::HasAttr(b.Attribs, corvanta::AttrDirectory);
  if (aDir && corvanta::HasAttr(b.Attribs, corvanta::AttrFile)) return -1;
  if (corvanta::HasAttr(a.Attribs, corvanta::AttrFile) && bDir) return 1;
  switch (column) {
    case 1: return Descending(int32_t(a.UnCompSize), int32_t(b.UnCompSize));
    case 2: return Descending(int32_t(a.Size), int32_t(b.Size));
    case 3: return Descending(int32_t(a.FirstCluster), int32_t(b.FirstCluster));
    case 4: return Descending(int32_t(a.Attribs), int32_t(b.Attribs));
    case 5: return Descending(a.Date, b.Date);
    default: return QString::localeAwareCompare(a.Caption, b.Caption);
  }
}

void TArchiveModel::SortRows(int column, bool ascending) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> order(rows_.size());
  // Sorts places instead of the rows themselves, because the permutation is needed afterwards to
  // move the selection. The stable sort leaves equal rows in their previous order.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    const int r = Compare(rows_[size_t(x)], rows_[size_t(y)], column);
    return ascending ? r < 0 : r > 0;
  });
  std::vector<TListRow> sorted;
  sorted.reserve(rows_.size());
  std::vector<int> newRowOf(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(rows_[size_t(order[i])]));
    // The inverse of order: {2, 0, 1} gives {1, 2, 0}, so the row formerly at place 0 is now at
    // place 1.
    newRowOf[size_t(order[i])] = int(i);
  }
  rows_ = std::move(sorted);
  std::vector<int> before = std::move(shown_);
  // The filter is unchanged, but the places in shown_ refer to the old order and have to be found
  // again.
  shown_ = Narrowed();
  MovePersistent(before, newRowOf);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex TArchiveModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount)
    return {};
  return createIndex(row, column);
}

QModelIndex TArchiveModel::parent(const QModelIndex&) const { return {}; }

int TArchiveModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowCount();
}

int TArchiveModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant TArchiveModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= RowCount()) return {};
  const TListRow& row = Row(index.row());
  switch (role) {
    case Qt::EditRole:
      // Editing starts from the entry's own name, since the caption may be a whole path in List
      // View.
      return index.column() == 0 ? row.Name : QVariant();
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      if (role == Qt::ToolTipRole && index.column() != 0) return {};
      return row.Cell(index.column());
    case Qt::DecorationRole:
      if (index.column() == 0 && IconOf) return IconOf(row.ImageIndex);
      return {};
    case NodeRole:
      return QVariant::fromValue<uint>(row.Node);
    case Qt::TextAlignmentRole:
      if (index.column() >= 1 && index.column() <= 3)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

QString TArchiveModel::Caption(int column) {
  return column >= 0 && column < ColumnCount ? QString::fromLatin1(kCaptions[column]) : QString();
}

QVariant TArchiveModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::DisplayRole) return Caption(section);
  return {};
}

Qt::ItemFlags TArchiveModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Without a RenameRequested handler no cell is editable, so views don't open an editor whose
  // result setData would refuse.
  const Qt::ItemFlags editable = index.column() == 0 && RenameRequested ? Qt::ItemIsEditable : Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsDragEnabled |
         editable;
}

bool TArchiveModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != 0 || index.row() >= RowCount() ||
      !RenameRequested)
    return false;
  RenameRequested(Row(index.row()).Node, value.toString());
  // False even after the request is passed on: the model's row has not changed here, so no
  // dataChanged is due.
  return false;
}

QStringList TArchiveModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

// A selection brings one index per cell, so the rows are reduced to one each and sorted into shown
// order before DragData gets them. The caller owns the returned object.
QMimeData* TArchiveModel::mimeData(const QModelIndexList& indexes) const {
  QList<int> rows;
  for (const QModelIndex& index : indexes)
    if (index.isValid() && !rows.contains(index.row())) rows << index.row();
  std::sort(rows.begin(), rows.end());
  QMimeData* data = DragData ? DragData(rows) : nullptr;
  // Never null: the icon view starts its drag with whatever it is given.
  return data ? data : new QMimeData;
}
