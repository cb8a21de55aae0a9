// The progress window: a please-wait text, or a gauge with an Abort button.
// It closes itself through CloseTimer shortly after the operation ends.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

// The gradient gauge: white ground, a solid border and the percentage done.
class TGradientGauge : public QWidget {
  Q_OBJECT
 public:
  explicit TGradientGauge(QWidget* parent = nullptr);
  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  int Progress() const { return pos_; }
  void SetMaxValue(int max);
  void SetProgress(int pos);
  // "N%" as the gauge shows it.
  QString CaptionText() const;
  QSize sizeHint() const override { return QSize(313, 17); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int pos_ = 0;
};

class TFrmMessage : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmMessage(QWidget* parent = nullptr);

  void DoWait();
  void DoProgress();
  bool InWaitForm() const;
  // Shows the window modally; returns when CloseTimer has closed it.
  int ShowModal();
  // Starts the close: the window closes about 100 ms later, or 100 ms after
  // it is shown when that hasn't happened yet.
  void StartCloseTimer();

  QLabel* PleaseWaitLabel;
  TGradientGauge* ProgressBar;
  QPushButton* Button1;  // Abort
  QTimer* CloseTimer;

 public slots:
  void reject() override {}  // there is no way to close it by hand

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Button1Click();
  void CloseTimerTimer();
  bool closeAllowed_ = false;
  bool closePending_ = false;
};
