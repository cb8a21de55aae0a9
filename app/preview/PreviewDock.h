// Puts the preview pane beside the main window's listing: the splitter,
// View > Preview (F3) and what the pane shows as the selection changes;
// and View > Thumbnails.
#pragma once

#include <QObject>

class QAction;
class QSplitter;
class QTimer;
class TFrmMain;

namespace corvanta {
class Archive;
}

namespace preview {
class TPreviewPane;
class TThumbnails;
}

class TPreviewDock : public QObject {
  Q_OBJECT
 public:
  explicit TPreviewDock(TFrmMain* window);
  preview::TPreviewPane* Pane() const { return pane_; }
  QAction* Toggle() const { return toggle_; }
  // View > Thumbnails: pictures of stored images in Explorer View.
  QAction* ThumbnailToggle() const { return thumbnailToggle_; }
  preview::TThumbnails* Thumbnails() const { return thumbnails_; }
  QSplitter* Splitter() const { return splitter_; }
  void SetShown(bool shown);

 private:
  // What the pane shows for the window's selection now.
  void Follow();
  void Remember() const;

  TFrmMain* window_;
  preview::TPreviewPane* pane_;
  QSplitter* splitter_;
  QAction* toggle_;
  QAction* thumbnailToggle_;
  preview::TThumbnails* thumbnails_;
  QTimer* follow_;
  const corvanta::Archive* archive_ = nullptr;  // the window's open the pane reads a copy of
};
