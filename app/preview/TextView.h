// A read-only text with its line numbers in a margin, in a fixed-width
// font, not wrapped unless asked.
#pragma once

#include <QPlainTextEdit>

#include <memory>

class QTextDocument;

namespace preview {

class TTextView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TTextView(QWidget* parent = nullptr);
  // Shows a document made elsewhere (with a plain-text layout); keeps it
  // while shown.
  void Show(std::shared_ptr<QTextDocument> document);
  void Clear();
  void SetWrapped(bool wrapped);
  bool Wrapped() const { return lineWrapMode() != NoWrap; }
  int MarginWidth() const;
  void PaintMargin(QPaintEvent* event);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateMargin(const QRect& rect, int dy);
  QWidget* margin_;
  std::shared_ptr<QTextDocument> document_;
};

}  // namespace preview
