// The listing of the open archive: one row per shown entry, carrying the
// tree node index it stands for. The report view and the large-icon view
// share this model and one selection model.
// A filter narrows the shown rows to those whose caption holds its text;
// row numbers are those of the shown rows.
//
// Rows keep their texts and sort keys from the last rebuild, so painting
// never reads the archive while the worker may be changing it.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include <cstdint>
#include <functional>
#include <vector>

namespace corvanta {
class Archive;
}

struct TListRow {
  uint32_t Node = 0;
  QString Caption;
  QString Name;  // the entry's own name
  uint32_t Attribs = 0;
  int32_t Date = 0;
  uint32_t FirstCluster = 0;
  uint32_t Size = 0;
  uint32_t UnCompSize = 0;
  int ImageIndex = 0;
  // The column's text, made as it is painted: a million rows don't hold
  // five texts each.
  QString Cell(int column) const;
  QString Key;       // Caption with A to Z in lower case: what the filter matches
};

class TArchiveModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  static constexpr int ColumnCount = 6;
  enum { NodeRole = Qt::UserRole + 1 };

  explicit TArchiveModel(QObject* parent = nullptr);

  // --- building rows from the archive's tree --------------------------------
  // The row of a live node; listView: the caption is the full path.
  TListRow BuildRow(const corvanta::Archive& archive, uint32_t node, bool listView) const;
  // List View: every stored file, in node order.
  std::vector<TListRow> FileRows(const corvanta::Archive& archive) const;
  // Explorer View: the live entries of the directory node, or of the root
  // level for -1.
  std::vector<TListRow> DirectoryRows(const corvanta::Archive& archive, int32_t directory) const;
  // The type image of a file's extension (with its dot).
  std::function<int(const QString& extension)> ImageIndexOf;

  // Replaces every row with one model reset; the filter stays.
  void Reset(std::vector<TListRow> rows);
  void Clear() { Reset({}); }
  // Shows only the rows whose caption holds text, letters A to Z without
  // regard to case as the archive compares names; empty shows every row.
  // The shown rows that stay keep their selection.
  void SetFilter(const QString& text);
  const QString& Filter() const { return filter_; }
  // Files among the shown rows, and among every row.
  int ShownFileCount() const;
  int FileCount() const;
  // Rename in place: the row's new name as typed. The row keeps its name
  // until the listing is rebuilt.
  std::function<void(uint32_t node, const QString& name)> RenameRequested;
  // The listing's order: directories first, then by the column; numeric
  // columns put the larger value first when ascending. Keeps the selection.
  void SortRows(int column, bool ascending);
  static int Compare(const TListRow& a, const TListRow& b, int column);
  // The column's header text.
  static QString Caption(int column);

  const TListRow& Row(int row) const { return rows_[size_t(shown_[size_t(row)])]; }
  int RowCount() const { return int(shown_.size()); }
  std::function<QIcon(int imageIndex)> IconOf;
  // The file list a drag of the rows offers; null when it offers none.
  std::function<QMimeData*(const QList<int>& rows)> DragData;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // Copies only: a move would have the view remove the dragged rows.
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

 private:
  // Which rows the filter shows, as places in rows_.
  std::vector<int> Narrowed() const;
  // Moves the persistent indexes (the selection) along: newPlaceOf maps a
  // place in rows_ before to its place now (empty: unchanged), and the
  // rows the filter hides lose theirs.
  void MovePersistent(const std::vector<int>& shownBefore, const std::vector<int>& newPlaceOf);

  std::vector<TListRow> rows_;  // every row, in the listing's order
  std::vector<int> shown_;      // the shown rows: places in rows_
  QString filter_;              // lower case
};
