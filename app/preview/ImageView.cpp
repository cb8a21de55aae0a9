/*
 * Shows an image in a scroll area, either fitted to the viewport or at a chosen zoom. Show,
 * SetFitted and SetZoom set the state and end in Relayout, which resizes the canvas; the canvas
 * stretches the image over its whole area, so its size is the zoom.
 */
#include "ImageView.h"

#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace preview {

namespace {

constexpr double kMinZoom = 1.0 / 16, kMaxZoom = 32;

QPixmap Checkerboard() {
  QPixmap tile(16, 16);
  tile.fill(QColor(0xCC, 0xCC, 0xCC));
  QPainter p(&tile);
  p.fillRect(0, 0, 8, 8, QColor(0xFF, 0xFF, 0xFF));
  p.fillRect(8, 8, 8, 8, QColor(0xFF, 0xFF, 0xFF));
  return tile;
}

class TCanvas : public QWidget {
 public:
  TCanvas(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter p(this);
    if (image_.hasAlphaChannel()) p.fillRect(rect(), QBrush(Checkerboard()));
    // Smooths only when shrinking, so enlarged pixels keep hard edges.
    p.setRenderHint(QPainter::SmoothPixmapTransform, width() < image_.width());
    p.drawImage(rect(), image_);
  }

 private:
  // Refers to the view's own image_, so an image assigned in Show reaches the canvas without being
  // passed on.
  const QImage& image_;
};

}  // namespace

TImageView::TImageView(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("PreviewImage"));
  setAlignment(Qt::AlignCenter);
  setWidgetResizable(false);
  canvas_ = new TCanvas(image_, this);
  setWidget(canvas_);
  viewport()->installEventFilter(this);
}

void TImageView::Show(const QImage& image) {
  image_ = image;
  fitted_ = true;
  Relayout();
}

void TImageView::SetFitted(bool fitted) {
  fitted_ = fitted;
  if (!fitted) zoom_ = 1.0;
  Relayout();
}

void TImageView::SetZoom(double zoom) {
  fitted_ = false;
  zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
  Relayout();
}

double TImageView::Zoom() const {
  if (!fitted_ || image_.isNull()) return zoom_;
  const QSize room = viewport()->size();
  // Fitting never enlarges: in a 400 by 300 viewport, an 800 by 400 image gets 0.5 and a 100 by
  // 100 one stays at 1.
  return std::min({1.0, double(room.width()) / image_.width(), double(room.height()) / image_.height()});
}

void TImageView::Relayout() {
  if (image_.isNull()) {
    canvas_->resize(0, 0);
  } else {
    const double zoom = Zoom();
    // At least one pixel each way, so a very thin image doesn't vanish when shrunk.
    canvas_->resize(std::max(1, int(std::lround(image_.width() * zoom))),
                    std::max(1, int(std::lround(image_.height() * zoom))));
  }
  canvas_->update();
  emit ZoomChanged();
}

void TImageView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (fitted_) Relayout();
}

bool TImageView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier && !image_.isNull()) {
      // A usual wheel notch reports 120, so two notches zoom by 1.25 squared, about 1.56. Starting
      // from Zoom() continues from the fitted size.
      const double steps = wheel->angleDelta().y() / 120.0;
      SetZoom(Zoom() * std::pow(1.25, steps));
      return true;
    }
  }
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace preview
