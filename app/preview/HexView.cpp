/*
 * Shows a file as rows of offset, hex and characters, fetching its bytes only as painting needs
 * them. paintEvent calls BlockOf for each visible row; a missing block is requested once through
 * RequestBlock and the row shows a placeholder. PutBlock later stores the bytes and repaints, or
 * FailBlocks records an error. The vertical scroll bar counts rows of 16 bytes and is the only
 * record of the position, so TopOffset is derived from it.
 */
#include "HexView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>

namespace preview {

namespace {

QChar Shown(uint8_t b) { return b >= 0x20 && b < 0x7F ? QChar(b) : QLatin1Char('.'); }

}  // namespace

// A marker is stripped and sets base 16; without one, a letter from A to F does. So "12" is 12,
// while "12h" is 18 and "1F" is 31. A marker with no digits after it, or a number too large for 64
// bits, gives nothing.
std::optional<uint64_t> ParseOffset(const QString& typed) {
  QString t = typed.trimmed();
  int base = 10;
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    t = t.mid(2);
    base = 16;
  } else if (t.startsWith(QLatin1Char('$'))) {
    t = t.mid(1);
    base = 16;
  } else if (t.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)) {
    t.chop(1);
    base = 16;
  } else if (t.contains(QRegularExpression(QStringLiteral("[a-fA-F]")))) {
    base = 16;
  }
  bool ok = false;
  const uint64_t value = t.toULongLong(&ok, base);
  if (!ok || t.isEmpty()) return std::nullopt;
  return value;
}

THexView::THexView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("PreviewHex"));
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setFocusPolicy(Qt::StrongFocus);
  // Rows are painted from the scroll bars' values, so each change of either has to repaint the
  // viewport.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void THexView::SetFile(uint64_t size) {
  size_ = size;
  blocks_.clear();
  asked_.clear();
  marked_.reset();
  error_.clear();
  verticalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
}

void THexView::PutBlock(uint64_t offset, const QByteArray& bytes) {
  const uint64_t block = offset / kBlockBytes;
  // Forgetting the request lets BlockOf ask again if this block is dropped and later scrolled back
  // into view.
  asked_.erase(block);
  blocks_[block] = bytes;
  DropFarBlocks(TopOffset() / kBlockBytes);
  viewport()->update();
}

void THexView::FailBlocks(const QString& error) {
  // A non-empty error also stops BlockOf from requesting more blocks, until SetFile clears it.
  error_ = error;
  asked_.clear();
  viewport()->update();
}

// The map is ordered by block number, so the farthest block is at one of its ends. Near block 10,
// with 2 first and 15 last, the distances are 8 and 5 and block 2 goes. A tie drops the first.
void THexView::DropFarBlocks(uint64_t nearBlock) {
  while (blocks_.size() > kBlocksKept) {
    const auto first = blocks_.begin();
    const auto last = std::prev(blocks_.end());
    const uint64_t before = nearBlock > first->first ? nearBlock - first->first : 0;
    const uint64_t after = last->first > nearBlock ? last->first - nearBlock : 0;
    blocks_.erase(before >= after ? first : last);
  }
}

void THexView::GoToOffset(uint64_t offset) {
  if (size_ == 0) return;
  offset = std::min(offset, size_ - 1);
  marked_ = offset;
  // The scroll bar limits the value to its range, so near the end of the file the marked row may
  // stay below the top.
  verticalScrollBar()->setValue(int(offset / kRowBytes));
  viewport()->update();
}

uint64_t THexView::TopOffset() const { return uint64_t(verticalScrollBar()->value()) * kRowBytes; }

int THexView::RowHeight() const { return fontMetrics().height(); }

int THexView::VisibleRows() const { return std::max(1, viewport()->height() / RowHeight()); }

int THexView::OffsetDigits() const {
  // Eight digits do for sizes below 4 GiB; a size of 0x100000000 takes nine. The limit of 16 also
  // keeps the shift under 64 bits.
  int digits = 8;
  while (digits < 16 && (size_ >> (4 * digits)) != 0) ++digits;
  return digits;
}

int THexView::LineWidth() const {
  // offset, two spaces, 16 bytes of three characters and one more between
  // the halves, a space, 16 characters.
  return fontMetrics().horizontalAdvance(QLatin1Char('0')) * (OffsetDigits() + 2 + 3 * kRowBytes + 1 + 1 + kRowBytes) + 8;
}

void THexView::UpdateScrollBars() {
  // Rounds up so a partial last row counts: 33 bytes make 3 rows. The subtraction below is signed,
  // as a short file has fewer rows than fit.
  const uint64_t rows = (size_ + kRowBytes - 1) / kRowBytes;
  verticalScrollBar()->setRange(0, int(std::max<int64_t>(0, int64_t(rows) - VisibleRows())));
  verticalScrollBar()->setPageStep(VisibleRows());
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setRange(0, std::max(0, LineWidth() - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

void THexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

const QByteArray* THexView::BlockOf(uint64_t offset) {
  const uint64_t block = offset / kBlockBytes;
  const auto it = blocks_.find(block);
  if (it != blocks_.end()) return &it->second;
  if (error_.isEmpty() && !asked_.count(block) && RequestBlock) {
    // Recorded before the call, so a handler that delivers the block at once through PutBlock can
    // clear the entry again.
    asked_.insert(block);
    const uint64_t start = block * kBlockBytes;
    // The last block is cut to the file's end: of 5000 bytes, block 1 starts at 4096 and asks for
    // 904.
    RequestBlock(start, int(std::min<uint64_t>(kBlockBytes, size_ - start)));
  }
  return nullptr;
}

QString THexView::RowText(uint64_t offset) const {
  offset -= offset % kRowBytes;
  const auto it = blocks_.find(offset / kBlockBytes);
  if (offset >= size_ || it == blocks_.end()) return {};
  const QByteArray& block = it->second;
  const int at = int(offset % kBlockBytes);
  // A block shorter than expected makes count less than 16, or even negative; the missing bytes
  // become blanks, which keeps the character column aligned.
  const int count = int(std::min<qsizetype>(kRowBytes, block.size() - at));
  QString hex, text;
  for (int i = 0; i < kRowBytes; ++i) {
    if (i == kRowBytes / 2) hex += QLatin1Char(' ');
    if (i < count) {
      const auto b = uint8_t(block[at + i]);
      hex += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
      text += Shown(b);
    } else {
      hex += QStringLiteral("   ");
    }
  }
  return QStringLiteral("%1").arg(offset, OffsetDigits(), 16, QLatin1Char('0')).toUpper() + QStringLiteral("  ") +
         hex + QLatin1Char(' ') + text;
}

void THexView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setFont(font());
  p.translate(-horizontalScrollBar()->value(), 0);
  const int h = RowHeight();
  const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  const int ascent = fontMetrics().ascent();
  // Runs one row past VisibleRows, which counts whole rows, to fill a partly visible one at the
  // bottom.
  for (int r = 0; r <= VisibleRows(); ++r) {
    const uint64_t offset = TopOffset() + uint64_t(r) * kRowBytes;
    if (offset >= size_) break;
    const int y = r * h;
    if (BlockOf(offset) == nullptr) {
      const QString waiting = error_.isEmpty() ? QStringLiteral("…") : error_;
      p.drawText(4, y + ascent, QStringLiteral("%1  %2").arg(offset, OffsetDigits(), 16, QLatin1Char('0')).toUpper() + waiting);
      continue;
    }
    if (marked_ && *marked_ / kRowBytes == offset / kRowBytes) {
      const int i = int(*marked_ % kRowBytes);
      // Must match the layout of RowText: with 8 offset digits, byte 9 starts at column 8 + 2 + 27
      // + 1 = 38. The highlight is filled before the text so the digits stay readable.
      const int column = OffsetDigits() + 2 + 3 * i + (i >= kRowBytes / 2 ? 1 : 0);
      p.fillRect(4 + column * charWidth, y, 2 * charWidth, h, palette().color(QPalette::Highlight));
    }
    p.drawText(4, y + ascent, RowText(offset));
  }
}

void THexView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* bar = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
}

}  // namespace preview
