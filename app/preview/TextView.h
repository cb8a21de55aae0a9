// A read-only text with its line numbers in a margin, in a fixed-width
// font, not wrapped unless asked.
#pragma once

#include <QPlainTextEdit>

#include <memory>

class QTextDocument;
class QTimer;

namespace preview {

class TTextView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TTextView(QWidget* parent = nullptr);
  // Shows a document made elsewhere (with a plain-text layout); keeps it
  // while shown.
  void Show(std::shared_ptr<QTextDocument> document);
  // Appends rest to the shown document a piece at a time, between events.
  void Append(QString rest);
  bool Appending() const { return restAt_ < rest_.size(); }
  void Clear();
  void SetWrapped(bool wrapped);
  bool Wrapped() const { return lineWrapMode() != NoWrap; }
  int MarginWidth() const;
  void PaintMargin(QPaintEvent* event);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateMargin(const QRect& rect, int dy);
  void AppendPiece();
  QWidget* margin_;
  QTimer* appending_;
  QString rest_;
  qsizetype restAt_ = 0;
  std::shared_ptr<QTextDocument> document_;
};

}  // namespace preview
