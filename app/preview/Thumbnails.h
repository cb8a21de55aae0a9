// Small pictures of the stored images in Explorer View, in place of their
// type icons: made for the items on screen only, once a session, and no
// longer made for items scrolled out of sight before their turn came.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <atomic>
#include <memory>
#include <unordered_map>

class QTimer;
class TFrmMain;

namespace corvanta {
class Archive;
}

namespace preview {

class TPreviewLoader;

class TThumbnails : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TThumbnails(TFrmMain* window, TPreviewLoader* loader);
  void SetOn(bool on);
  bool On() const { return on_; }
  // By tree node: made so far (a null picture for a file that doesn't
  // read as one), and asked for but not yet made.
  int Made() const { return int(made_.size()); }
  int Asked() const { return int(asked_.size()); }
  bool HasPicture(uint32_t node) const { return !made_.value(node).isNull(); }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  // Asks for the pictures of the items on screen and lets go of the rest.
  void AskForVisible();
  void Forget();
  void Take(quint64 node, const QImage& image);

  TFrmMain* window_;
  TPreviewLoader* loader_;
  QTimer* soon_;
  bool on_ = false;
  const corvanta::Archive* archive_ = nullptr;
  QHash<uint32_t, QPixmap> made_;
  std::unordered_map<uint32_t, std::shared_ptr<std::atomic<bool>>> asked_;
};

}  // namespace preview
