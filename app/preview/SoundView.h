// Plays a stored sound from its bytes in memory: play, pause, a seek bar
// and the duration. Built only with Qt Multimedia.
#pragma once

#include <QByteArray>
#include <QWidget>

class QAudioOutput;
class QBuffer;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;

namespace preview {

class TSoundView : public QWidget {
  Q_OBJECT
 public:
  explicit TSoundView(QWidget* parent = nullptr);
  ~TSoundView() override;
  // fileName hints the format to the player.
  void Show(const QByteArray& bytes, const QString& fileName);
  void Clear();
  // Null until a sound was shown.
  QMediaPlayer* Player() const { return player_; }
  QString TimeText() const;

 private:
  // The player and its output are made for the first sound: making them
  // connects to the sound server, which a window that never plays skips.
  void MakePlayer();
  void ShowPosition();
  QMediaPlayer* player_ = nullptr;
  QAudioOutput* output_ = nullptr;
  QBuffer* buffer_ = nullptr;
  QByteArray bytes_;
  QToolButton* play_;
  QSlider* seek_;
  QLabel* time_;
  QLabel* state_;
};

}  // namespace preview
