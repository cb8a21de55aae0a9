/*
 * Setters change figures_ under mutex_ from any thread, while Flush, driven by the timer, copies
 * them and calls Show when they differ from shown_.
 */
#include "ProgressRelay.h"

#include <QTimer>

TProgressRelay::TProgressRelay(QObject* parent) : QObject(parent) {
  timer_ = new QTimer(this);
  timer_->setInterval(kIntervalMs);
  connect(timer_, &QTimer::timeout, this, &TProgressRelay::Flush);
}

void TProgressRelay::SetMax(int max) {
  std::lock_guard lock(mutex_);
  figures_.Max = max;
}

void TProgressRelay::SetPos(int pos) {
  std::lock_guard lock(mutex_);
  figures_.Pos = pos;
}

void TProgressRelay::SetStatus(const QString& text) {
  std::lock_guard lock(mutex_);
  figures_.Status = text;
}

TProgressRelay::TFigures TProgressRelay::Figures() const {
  std::lock_guard lock(mutex_);
  return figures_;
}

void TProgressRelay::Reset() {
  std::lock_guard lock(mutex_);
  figures_ = TFigures{};
}

void TProgressRelay::Start() {
  shown_ = TFigures{};
  // Lets the first Flush show even the default figures, which equal the shown_ just cleared.
  everShown_ = false;
  showings_ = 0;
  timer_->start();
}

void TProgressRelay::Stop() {
  timer_->stop();
  // Figures set after the last tick would otherwise never be shown.
  Flush();
}

void TProgressRelay::Flush() {
  // Show works on this copy, with the mutex already released.
  const TFigures now = Figures();
  if (everShown_ && now == shown_) return;
  everShown_ = true;
  shown_ = now;
  ++showings_;
  if (Show) Show(now);
}
