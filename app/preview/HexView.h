// Offset, hex and text columns of a stored file of any size. Only the rows
// on screen are asked for, a block at a time, and only a few blocks are
// kept, so a file of a gigabyte opens at once in little memory.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace preview {

// "0x1F", "1Fh", "$1F" or hex digits with a letter among them are hex;
// plain digits are decimal.
std::optional<uint64_t> ParseOffset(const QString& typed);

class THexView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowBytes = 16;
  static constexpr int kBlockBytes = 4096;
  static constexpr size_t kBlocksKept = 64;

  explicit THexView(QWidget* parent = nullptr);
  // A file of size bytes, none of them read yet.
  void SetFile(uint64_t size);
  void Clear() { SetFile(0); }
  uint64_t FileSize() const { return size_; }
  // The bytes asked for at offset, as read.
  void PutBlock(uint64_t offset, const QByteArray& bytes);
  // Reading failed: the rows not yet read say so.
  void FailBlocks(const QString& error);
  // Scrolls the row of offset to the top and marks the byte.
  void GoToOffset(uint64_t offset);
  uint64_t TopOffset() const;
  std::optional<uint64_t> MarkedOffset() const { return marked_; }
  // The row at offset as it is shown, or empty while not read.
  QString RowText(uint64_t offset) const;
  size_t BlocksHeld() const { return blocks_.size(); }
  // Asked for each block a painted row needs and nobody asked for yet.
  std::function<void(uint64_t offset, int count)> RequestBlock;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int RowHeight() const;
  int VisibleRows() const;
  int OffsetDigits() const;
  int LineWidth() const;
  void UpdateScrollBars();
  const QByteArray* BlockOf(uint64_t offset);
  void DropFarBlocks(uint64_t nearBlock);

  uint64_t size_ = 0;
  std::map<uint64_t, QByteArray> blocks_;  // by block number
  std::set<uint64_t> asked_;
  std::optional<uint64_t> marked_;
  QString error_;
};

}  // namespace preview
