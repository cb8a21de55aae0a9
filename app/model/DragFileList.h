// The file list a drag out of the listing offers. It is only a promise
// until the drop target asks for the data: then, once, the render function
// writes the files and names them. A drag that is cancelled, or that ends
// over a target that takes no files, writes nothing.
#pragma once

#include <QList>
#include <QMimeData>
#include <QUrl>

#include <functional>

class TDragFileList : public QMimeData {
  Q_OBJECT
 public:
  explicit TDragFileList(std::function<QList<QUrl>()> render) : render_(std::move(render)) {}

  QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
  bool hasFormat(const QString& mimeType) const override {
    return mimeType == QLatin1String("text/uri-list");
  }
  bool Rendered() const { return rendered_; }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  std::function<QList<QUrl>()> render_;
  mutable bool rendered_ = false;
  mutable QList<QUrl> urls_;
};
