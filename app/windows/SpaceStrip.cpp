/*
 * Paints a row of colours across the widget's width: SetColumns stores them and asks for a
 * repaint, which draws a fresh Render.
 */
#include "SpaceStrip.h"

#include <QPainter>

TSpaceStrip::TSpaceStrip(QWidget* parent) : QWidget(parent) {}

void TSpaceStrip::SetColumns(std::vector<QColor> columns) {
  columns_ = std::move(columns);
  update();
}

QImage TSpaceStrip::Render(QSize size) const {
  QImage img(size, QImage::Format_RGB32);
  img.fill(palette().color(QPalette::Button));
  if (columns_.empty() || size.isEmpty()) return img;
  const qint64 count = qint64(columns_.size());
  for (int x = 0; x < size.width(); ++x) {
    // For 4 colours on 10 pixels, x = 9 gives 36 / 10 = 3, the last.
    const QRgb colour = columns_[size_t(qint64(x) * count / size.width())].rgb();
    for (int y = 0; y < size.height(); ++y) img.setPixel(x, y, colour);
  }
  return img;
}

void TSpaceStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, Render(size()));
}
