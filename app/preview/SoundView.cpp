/*
 * Plays a sound held in memory, with a play button, a seek bar and a time label. Show clears the
 * previous sound, makes the player on first use, then opens a QBuffer over the kept bytes and
 * gives it to the player as its source. From there the player's signals update the widgets, while
 * the button and slider steer the player. The player reads through buffer_ and buffer_ reads
 * bytes_, so the source is detached before either changes.
 */
#include "SoundView.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace preview {

namespace {

// Whole seconds, rounded down, with minutes running past 59: 125000 ms gives 2:05 and 3725000 ms
// gives 62:05.
QString Clock(qint64 ms) {
  const qint64 s = ms / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

TSoundView::TSoundView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreviewSound"));
  play_ = new QToolButton(this);
  play_->setObjectName(QStringLiteral("PreviewPlay"));
  play_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  seek_ = new QSlider(Qt::Horizontal, this);
  seek_->setObjectName(QStringLiteral("PreviewSeek"));
  time_ = new QLabel(this);
  state_ = new QLabel(this);
  state_->setWordWrap(true);
  auto* row = new QHBoxLayout;
  row->addWidget(play_);
  row->addWidget(seek_, 1);
  row->addWidget(time_);
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  column->addLayout(row);
  column->addWidget(state_);
  column->addStretch(1);
  ShowPosition();
}

// Must run once per view: a second run would connect the play button again, and one click would
// then act twice.
void TSoundView::MakePlayer() {
  player_ = new QMediaPlayer(this);
  output_ = new QAudioOutput(this);
  player_->setAudioOutput(output_);
  connect(play_, &QToolButton::clicked, this, [this] {
    if (player_->playbackState() == QMediaPlayer::PlayingState) player_->pause();
    else player_->play();
  });
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
    play_->setIcon(style()->standardIcon(s == QMediaPlayer::PlayingState ? QStyle::SP_MediaPause
                                                                          : QStyle::SP_MediaPlay));
  });
  connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 d) {
    seek_->setRange(0, int(d));
    ShowPosition();
  });
  connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 p) {
    // A slider held by the user isn't pulled away by playback. setValue doesn't emit sliderMoved,
    // so following the position never seeks the player.
    if (!seek_->isSliderDown()) seek_->setValue(int(p));
    ShowPosition();
  });
  connect(seek_, &QSlider::sliderMoved, player_, [this](int at) { player_->setPosition(at); });
  connect(player_, &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error, const QString& text) { state_->setText(text); });
}

TSoundView::~TSoundView() {
  // bytes_ is destroyed before QObject deletes the child player and buffer, so the player must let
  // go of them first.
  if (player_) player_->setSourceDevice(nullptr);
}

void TSoundView::Show(const QByteArray& bytes, const QString& fileName) {
  Clear();
  if (!player_) MakePlayer();
  bytes_ = bytes;
  // QBuffer works on bytes_ itself rather than a copy, so bytes_ has to stay unchanged while the
  // buffer is open.
  buffer_ = new QBuffer(&bytes_, this);
  buffer_->open(QIODevice::ReadOnly);
  // The stored bytes play from memory: nothing is written to disk.
  player_->setSourceDevice(buffer_, QUrl(fileName));
}

// Works from the player down to the bytes: stop, detach, close, then empty. It also wipes an
// earlier error message, and does no harm before a first sound, when both pointers are null.
void TSoundView::Clear() {
  if (player_) {
    player_->stop();
    player_->setSourceDevice(nullptr);
  }
  if (buffer_) {
    buffer_->close();
    buffer_->deleteLater();
  }
  buffer_ = nullptr;
  bytes_.clear();
  state_->clear();
  seek_->setRange(0, 0);
  ShowPosition();
}

QString TSoundView::TimeText() const { return time_->text(); }

void TSoundView::ShowPosition() {
  const qint64 position = player_ ? player_->position() : 0, duration = player_ ? player_->duration() : 0;
  time_->setText(Clock(position) + QStringLiteral(" / ") + Clock(duration));
}

}  // namespace preview
