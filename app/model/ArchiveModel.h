// The listing of the open archive: one row per shown entry, carrying the
// tree node index it stands for. The report view and the large-icon view
// share this model and one selection model.
//
// Rows keep their texts and sort keys from the last rebuild, so painting
// never reads the archive while the worker may be changing it.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include <cstdint>
#include <functional>
#include <vector>

namespace vfs {
class TVFSTree;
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
  QString Cells[6];  // the column texts; Cells[0] is Caption
};

class TArchiveModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  static constexpr int ColumnCount = 6;
  enum { NodeRole = Qt::UserRole + 1 };

  explicit TArchiveModel(QObject* parent = nullptr);

  // --- building rows from the archive's tree --------------------------------
  // The row of a live node; listView: the caption is the full path.
  TListRow BuildRow(const vfs::TVFSTree& tree, uint32_t node, bool listView) const;
  // List View: every stored file, in node order.
  std::vector<TListRow> FileRows(const vfs::TVFSTree& tree) const;
  // Explorer View: the live entries of the directory node, or of the root
  // level for -1.
  std::vector<TListRow> DirectoryRows(const vfs::TVFSTree& tree, int32_t directory) const;
  // The type image of a file's extension (with its dot).
  std::function<int(const QString& extension)> ImageIndexOf;

  // Replaces every row with one model reset.
  void Reset(std::vector<TListRow> rows);
  void Clear() { Reset({}); }
  // The listing's order: directories first, then by the column; numeric
  // columns put the larger value first when ascending. Keeps the selection.
  void SortRows(int column, bool ascending);
  static int Compare(const TListRow& a, const TListRow& b, int column);
  // The column's header text.
  static QString Caption(int column);

  const TListRow& Row(int row) const { return rows_[size_t(row)]; }
  int RowCount() const { return int(rows_.size()); }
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
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // Copies only: a move would have the view remove the dragged rows.
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

 private:
  std::vector<TListRow> rows_;
};
