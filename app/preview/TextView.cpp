/*
 * Shows a text document made elsewhere and paints its line numbers beside it. Show swaps the
 * document and drops any text still queued; Append then queues the remainder, which a timer feeds
 * in through AppendPiece until none is left. The numbers are drawn by a child widget lying in the
 * space that the viewport margins keep free, and that space widens as the line count gains digits.
 */
#include "TextView.h"

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "PreviewLoader.h"

namespace preview {

namespace {

// Hands its painting to the view, because the block geometry needed for it is protected in
// QPlainTextEdit and out of this widget's reach.
class TMargin : public QWidget {
 public:
  explicit TMargin(TTextView* view) : QWidget(view), view_(view) {}
  QSize sizeHint() const override { return {view_->MarginWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { view_->PaintMargin(event); }

 private:
  TTextView* view_;
};

}  // namespace

TTextView::TTextView(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("PreviewText"));
  setReadOnly(true);
  setLineWrapMode(NoWrap);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  margin_ = new TMargin(this);
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { setViewportMargins(MarginWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, &TTextView::UpdateMargin);
  setViewportMargins(MarginWidth(), 0, 0, 0);
  appending_ = new QTimer(this);
  // With an interval of 0 the timer fires each time the event loop comes round, so the text grows
  // without blocking the window.
  appending_->setInterval(0);
  connect(appending_, &QTimer::timeout, this, &TTextView::AppendPiece);
}

// Replaces what was queued instead of adding to it. An empty rest stops the timer and makes
// Appending false, which is how other methods cancel.
void TTextView::Append(QString rest) {
  rest_ = std::move(rest);
  restAt_ = 0;
  if (rest_.isEmpty()) appending_->stop();
  else appending_->start();
}

void TTextView::AppendPiece() {
  // A piece takes a few milliseconds to lay out, so keys and scrolling
  // get their turn between pieces.
  constexpr qsizetype kPiece = 32 * 1024;
  const QString piece = rest_.mid(restAt_, kPiece);
  // The last piece goes in whole; earlier ones are shortened to where LineEndBefore puts the cut.
  // A rest of 70000 characters needs at least three rounds, as two cover 65536 at most. The rounds
  // end only if n is above 0.
  const qsizetype n = restAt_ + piece.size() == rest_.size() ? piece.size() : LineEndBefore(piece, kPiece);
  // A cursor of its own edits the document directly, so this works although the view is read-only.
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertText(piece.first(n));
  restAt_ += n;
  if (restAt_ >= rest_.size()) Append(QString());
}

void TTextView::Show(std::shared_ptr<QTextDocument> document) {
  // Comes first, or the remainder of the old document would be appended to the new one.
  Append(QString());
  setDocument(document.get());
  document_ = std::move(document);  // the one shown before goes only now
  setViewportMargins(MarginWidth(), 0, 0, 0);
}

void TTextView::Clear() {
  auto empty = std::make_shared<QTextDocument>();
  // QPlainTextEdit accepts no document without this layout.
  empty->setDocumentLayout(new QPlainTextDocumentLayout(empty.get()));
  empty->setDefaultFont(font());
  Show(std::move(empty));
}

void TTextView::SetWrapped(bool wrapped) { setLineWrapMode(wrapped ? WidgetWidth : NoWrap); }

int TTextView::MarginWidth() const {
  int digits = 1;
  // Counts the digits of the last line number: 1234 goes to 123, 12 and 1, giving 4. Of the 8
  // extra pixels, PaintMargin leaves 4 to the right of the numbers.
  for (int lines = std::max(1, blockCount()); lines >= 10; lines /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void TTextView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect r = contentsRect();
  margin_->setGeometry(QRect(r.left(), r.top(), MarginWidth(), r.height()));
}

void TTextView::UpdateMargin(const QRect& rect, int dy) {
  // A nonzero dy means the text was scrolled, so the painted numbers move along and just the
  // uncovered strip is repainted.
  if (dy) margin_->scroll(0, dy);
  else margin_->update(0, rect.y(), margin_->width(), rect.height());
}

void TTextView::PaintMargin(QPaintEvent* event) {
  QPainter painter(margin_);
  painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
  painter.setPen(palette().color(QPalette::PlaceholderText));
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  const int width = margin_->width() - 4;
  while (block.isValid() && top <= event->rect().bottom()) {
    const int height = qRound(blockBoundingRect(block).height());
    // A wrapped line is one tall block, so it gets a single number, beside its first row.
    if (block.isVisible() && top + height >= event->rect().top())
      painter.drawText(0, top, width, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
    top += height;
    block = block.next();
  }
}

}  // namespace preview
