#include "DragFileList.h"

QVariant TDragFileList::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType != QLatin1String("text/uri-list")) return QMimeData::retrieveData(mimeType, type);
  if (!rendered_) {
    rendered_ = true;  // first, so a target asking again meanwhile gets no second run
    if (render_) urls_ = render_();
  }
  QVariantList list;
  for (const QUrl& url : urls_) list << url;
  return list;
}
