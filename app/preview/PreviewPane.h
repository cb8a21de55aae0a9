// The pane beside the listing that shows the selected stored file in place:
// as text, a picture, a sound or hex, with a line of its details below.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

#include "PreviewKind.h"
#include "PreviewLoader.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace preview {

class TTextView;
class TImageView;
class THexView;
class TSoundView;

// Whether this build plays sounds (it was built with Qt Multimedia).
bool SoundShown();

class TPreviewPane : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewPane(QWidget* parent = nullptr);

  // The archive whose files are shown; empty for none.
  void SetArchive(const QString& hostPath);
  // Nothing to show: the hint says why.
  void ShowHint(const QString& hint);
  // The stored file at storedPath (Windows-1252, "\" between names).
  void ShowStored(const std::string& storedPath, const QString& shownName);
  // Shows the file as hex whatever it holds, or as its kind again.
  void SetAsHex(bool asHex);
  // Asks for an offset and goes there in the hex view (Ctrl+G).
  void AskForOffset();

  // --- what is shown --------------------------------------------------------
  // The kind shown, or nothing while a hint, an error or a load is shown.
  std::optional<TPreviewKind> ShownKind() const;
  bool Loading() const { return loading_; }
  QString Note() const;
  QString Details() const;
  QString Error() const;
  QString Hint() const;
  TTextView* Text() const { return text_; }
  TImageView* Image() const { return image_; }
  THexView* Hex() const { return hex_; }
  TSoundView* Sound() const { return sound_; }
  TPreviewLoader* Loader() const { return loader_; }

 signals:
  // A load has ended, shown or failed.
  void Shown();

 private:
  void Reload();
  void Present(const TLoadResult& result);
  void ShowMessage(QWidget* page, QLabel* label, const QString& text);
  void ClearSound();
  static QString DetailsText(const TStoredFacts& facts);

  TPreviewLoader* loader_;
  std::string storedPath_;
  QString shownName_;
  quint64 ticket_ = 0;
  bool loading_ = false;
  bool asHex_ = false;
  std::optional<TPreviewKind> kind_;

  QLabel* title_;
  QToolButton* hexButton_;
  QLabel* note_;
  QStackedWidget* pages_;
  QWidget* hintPage_;
  QLabel* hint_;
  QWidget* errorPage_;
  QLabel* error_;
  TTextView* text_;
  TImageView* image_;
  THexView* hex_;
  TSoundView* sound_ = nullptr;  // null in a build without Qt Multimedia
  QLabel* details_;
};

}  // namespace preview
