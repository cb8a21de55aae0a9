// Loads what the preview shows off the UI thread, on a thread pool of the
// pane's own, so a preview never waits behind a request of the window's
// worker nor holds one up for longer than a read. A new load cancels the
// one before it: the cancelled job stops at its next piece and its result
// is dropped.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "PreviewArchive.h"
#include "PreviewKind.h"

class QTextDocument;

namespace preview {

class TPreviewArchive;

// Texts beyond this show their start.
constexpr uint64_t kTextLimit = 8u << 20;
// Images and sounds beyond this show as hex.
constexpr uint64_t kMediaLimit = 64u << 20;
// The largest picture the pane decodes, in bytes once decoded.
constexpr uint64_t kDecodedImageLimit = 512ull << 20;

// Where text should be cut so no more than limit characters come first:
// just past the last line end before limit, or at limit in a longer line.
qsizetype LineEndBefore(const QString& text, qsizetype limit);

struct TLoadRequest {
  std::string StoredPath;  // Windows-1252, "\" between names
  QString FileName;        // its own name, for the extension
  bool AsHex = false;
};

struct TLoadResult {
  quint64 Ticket = 0;
  TPreviewKind Kind = TPreviewKind::Hex;
  QString Error;  // the engine's error, or why it can't be opened
  TStoredFacts Facts;
  QString Note;  // what the kind's view says above it: encoding, cut, format
  std::shared_ptr<QTextDocument> Text;
  QString TextRest;  // what the view appends to Text a piece at a time
  QImage Image;
  QByteArray ImageFormat;
  QByteArray Bytes;  // a sound's bytes
};

class TPreviewLoader : public QObject {
  Q_OBJECT
 public:
  explicit TPreviewLoader(QObject* parent = nullptr);
  ~TPreviewLoader() override;

  // The archive to read, opened on the first load; empty for none.
  void SetArchive(const QString& hostPath);
  // Starts a load and cancels the one before; returns its ticket.
  quint64 Load(const TLoadRequest& request, bool soundShown);
  // Cancels the load under way, if any.
  void Cancel();
  // Reads count bytes at offset of the file of the load with ticket; the
  // answer comes as BlockRead, an error as BlockFailed.
  void ReadBlock(quint64 ticket, const std::string& storedPath, quint64 offset, int count);

  // Decodes the picture at storedPath scaled down to fit box, on a pool of
  // its own so loads never queue behind it; the answer comes as
  // ThumbnailMade with key, a null image when it isn't a readable picture.
  void MakeThumbnail(quint64 key, const std::string& storedPath, const QByteArray& format, QSize box,
                     std::shared_ptr<std::atomic<bool>> stop);

  // Loads finished, and those that stopped early, since the loader was made.
  int Finished() const { return finished_.load(); }
  int Cancelled() const { return cancelled_.load(); }
  // The font texts are laid out in.
  QFont TextFont;
  // Test seam: called on the pool between pieces of a load.
  std::function<void()> BetweenPieces;

 signals:
  void Loaded(const preview::TLoadResult& result);
  void BlockRead(quint64 ticket, quint64 offset, const QByteArray& bytes);
  void BlockFailed(quint64 ticket, const QString& error);
  void ThumbnailMade(quint64 key, const QImage& image);

 private:
  struct TJob;
  std::shared_ptr<TPreviewArchive> Archive();
  void Run(const std::shared_ptr<TJob>& job);
  TLoadResult LoadOn(TJob& job);
  void Deliver(TLoadResult result);

  QThreadPool pool_;
  QThreadPool thumbnailPool_;
  std::mutex archiveMutex_;  // guards what follows, from pool threads too
  QString archivePath_;
  std::shared_ptr<TPreviewArchive> archive_;
  QString archiveError_;
  std::shared_ptr<std::atomic<bool>> current_;  // cancel flag of the load under way
  quint64 ticket_ = 0;
  std::atomic<int> finished_{0};
  std::atomic<int> cancelled_{0};
};

}  // namespace preview

Q_DECLARE_METATYPE(preview::TLoadResult)
