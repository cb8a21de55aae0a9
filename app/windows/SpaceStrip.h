// The space strip of the toolbar: one column of the archive's cluster map
// per colour, drawn without smoothing, so every pixel is red, green or the
// background whatever the strip's width.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <vector>

class TSpaceStrip : public QWidget {
  Q_OBJECT
 public:
  explicit TSpaceStrip(QWidget* parent = nullptr);
  // The map's columns in order; empty shows the bare background.
  void SetColumns(std::vector<QColor> columns);
  const std::vector<QColor>& Columns() const { return columns_; }
  // The strip as drawn at the size: pixel column x shows map column
  // x * count / width.
  QImage Render(QSize size) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QColor> columns_;
};
