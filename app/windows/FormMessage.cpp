/*
 * Shows a modal window while an operation runs, as either a waiting text or a gauge with Abort,
 * and closes it by timer. DoWait and DoProgress switch between the two faces. StartCloseTimer may
 * be called before or after the window appears: closePending_ carries an early request over to
 * showEvent, which restarts the timer. Abort only asks Worker to stop; the window stays until the
 * timer closes it.
 */
#include "FormMessage.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "AppGlobals.h"
#include "WindowFlags.h"
#include "Zarvik_Thread.h"

TGradientGauge::TGradientGauge(QWidget* parent) : QWidget(parent) {
  setFixedSize(313, 17);
}

void TGradientGauge::SetMaxValue(int max) {
  max_ = max;
  // std::clamp needs an upper bound that isn't below the lower one. A negative max would break
  // that, so the bound is held at min_ or above.
  pos_ = std::clamp(pos_, min_, std::max(min_, max_));
  update();
}

void TGradientGauge::SetProgress(int pos) {
  pos_ = std::clamp(pos, min_, std::max(min_, max_));
  update();
}

QString TGradientGauge::CaptionText() const {
  if (max_ < 1) return QStringLiteral("0%");
  // (position - minimum) / (range / 100), truncated, in exact arithmetic.
  const qint64 range = qint64(max_) - min_;
  // Multiplying first keeps the fraction: 1 of 3 is 100 / 3 = 33, where 1 / 3 * 100 would give 0.
  const int percent = range > 0 ? int((qint64(pos_) - min_) * 100 / range) : 0;
  return QString::number(percent) + QLatin1Char('%');
}

void TGradientGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, Qt::white);
  const int range = max_ - min_;
  if (range > 0 && pos_ > min_) {
    // Two pixels go to the border: half way, 311 * 50 / 100 gives a bar 155 pixels wide.
    const int width = int(qint64(r.width() - 2) * (pos_ - min_) / range);
    const QRect bar(1, 1, width, r.height() - 2);
    QLinearGradient g(bar.topLeft(), bar.topRight());
    g.setColorAt(0, QColor(148, 170, 209));
    g.setColorAt(1, QColor(148, 170, 209));
    p.fillRect(bar, g);
  }
  p.setPen(QColor(90, 110, 135));
  // drawRect puts its right and bottom lines one pixel beyond the size given, so the rectangle is
  // shrunk to keep them inside.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(Qt::black);
  p.drawText(r, Qt::AlignCenter, CaptionText());
}

TFrmMessage::TFrmMessage(QWidget* parent)
    : QDialog(parent, ProgressFrame()) {
  setObjectName(QStringLiteral("FrmMessage"));
  setWindowTitle(QStringLiteral("Progress"));
  setModal(true);
  setFixedSize(329, 59);
  // Without a title bar the window manager draws no border either.
  auto* border = new QFrame(this);
  border->setFrameStyle(QFrame::Box | QFrame::Plain);
  border->setGeometry(rect());

  PleaseWaitLabel = new QLabel(QStringLiteral("Please Wait..."), this);
  PleaseWaitLabel->setObjectName(QStringLiteral("PleaseWaitLabel"));
  PleaseWaitLabel->setAlignment(Qt::AlignCenter);
  PleaseWaitLabel->setGeometry(0, 0, 329, 59);
  PleaseWaitLabel->hide();

  ProgressBar = new TGradientGauge(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->move(8, 4);

  Button1 = new QPushButton(QStringLiteral("Abort"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setAutoDefault(false);
  Button1->setFixedSize(75, 25);
  Button1->move((329 - 75) / 2, 28);  // centred horizontally
  connect(Button1, &QPushButton::clicked, this, &TFrmMessage::Button1Click);

  CloseTimer = new QTimer(this);
  CloseTimer->setObjectName(QStringLiteral("CloseTimer"));
  CloseTimer->setSingleShot(true);
  CloseTimer->setInterval(100);
  connect(CloseTimer, &QTimer::timeout, this, &TFrmMessage::CloseTimerTimer);

  DoProgress();
}

void TFrmMessage::DoWait() {
  ProgressBar->hide();
  Button1->hide();
  PleaseWaitLabel->show();
}

void TFrmMessage::DoProgress() {
  PleaseWaitLabel->hide();
  ProgressBar->show();
  Button1->show();
}

// isHidden tells whether the label itself was hidden; isVisible would also be false while the
// whole window isn't shown.
bool TFrmMessage::InWaitForm() const { return !PleaseWaitLabel->isHidden(); }

int TFrmMessage::ShowModal() {
  if (parentWidget()) {
    const QRect pr = parentWidget()->frameGeometry();
    move(pr.center() - QPoint(width() / 2, height() / 2));
  }
  return exec();
}

void TFrmMessage::showEvent(QShowEvent* event) {
  Button1->setEnabled(true);
  ProgressBar->SetMaxValue(100);
  ProgressBar->SetProgress(0);
  // A close asked for before the window was up (an operation run inline, or
  // one that ended at once) takes effect about 100 ms after the showing.
  if (closePending_ || CloseTimer->isActive()) {
    closePending_ = false;
    // Starting a running timer begins its interval afresh: asked for 40 ms before the showing, the
    // close still comes about 100 ms after it.
    CloseTimer->start();
  }
  QDialog::showEvent(event);
}

void TFrmMessage::StartCloseTimer() { CloseTimer->start(); }

void TFrmMessage::CloseTimerTimer() {
  CloseTimer->stop();
  if (!isVisible()) {
    closePending_ = true;
    return;
  }
  // Raised only around done, so a close request that arrives at another moment is ignored by
  // closeEvent.
  closeAllowed_ = true;
  done(QDialog::Accepted);
  closeAllowed_ = false;
}

void TFrmMessage::closeEvent(QCloseEvent* event) {
  if (closeAllowed_) event->accept();
  else event->ignore();
}

void TFrmMessage::Button1Click() {
  Button1->setEnabled(false);  // one abort per showing
  if (Worker) Worker->RequestAbort();
}
