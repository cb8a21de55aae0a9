// The progress a request reports, from any thread, without waiting for the
// UI thread: the relay keeps the latest figures, and while the progress
// window is up a timer shows them about 20 times a second. A request that
// reports every file of thousands so costs no round trip per file.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <mutex>

class QTimer;

class TProgressRelay : public QObject {
  Q_OBJECT
 public:
  struct TFigures {
    int Max = 100;
    int Pos = 0;
    QString Status;
    bool operator==(const TFigures&) const = default;
  };

  explicit TProgressRelay(QObject* parent = nullptr);

  // Any thread. A request starts from a gauge at 0 of 100 with no text.
  void Reset();
  void SetMax(int max);
  void SetPos(int pos);
  void SetStatus(const QString& text);
  TFigures Figures() const;

  // UI thread: the showing, while a request runs.
  void Start();
  void Stop();
  // Shows the figures now when they changed since the last showing.
  void Flush();
  // Shows the figures: the gauge and the status text.
  std::function<void(const TFigures&)> Show;
  int Showings() const { return showings_; }
  static constexpr int kIntervalMs = 50;

 private:
  mutable std::mutex mutex_;
  TFigures figures_;
  TFigures shown_;
  bool everShown_ = false;
  int showings_ = 0;
  QTimer* timer_;
};
