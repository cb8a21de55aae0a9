// A picture fitted to the pane or at a chosen zoom (Ctrl+wheel), its
// transparent parts over a checkerboard.
#pragma once

#include <QImage>
#include <QScrollArea>

namespace preview {

class TImageView : public QScrollArea {
  Q_OBJECT
 public:
  explicit TImageView(QWidget* parent = nullptr);
  void Show(const QImage& image);
  void Clear() { Show(QImage()); }
  // Fitted: as large as the pane allows without cropping, never enlarged.
  void SetFitted(bool fitted);
  bool Fitted() const { return fitted_; }
  // 1 is actual size; leaves fitting.
  void SetZoom(double zoom);
  double Zoom() const;
  const QImage& Image() const { return image_; }

 signals:
  void ZoomChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Relayout();
  QWidget* canvas_;
  QImage image_;
  bool fitted_ = true;
  double zoom_ = 1.0;
};

}  // namespace preview
