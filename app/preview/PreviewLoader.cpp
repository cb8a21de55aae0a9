/*
 * Reads stored files and decodes them on two single-thread pools, one for loads and hex blocks,
 * the other for thumbnails. Load gives a job a ticket and a stop flag, Run reads and decodes it
 * through LoadOn, and Deliver posts the result to the loader's own thread, where it is emitted if
 * its ticket is still current. ticket_ and current_ have no lock, so Load, Cancel and ReadBlock
 * must be called on that thread. The archive and its path are shared with both pools under
 * archiveMutex_.
 */
#include "PreviewLoader.h"

#include <QBuffer>
#include <QFont>
#include <QImageReader>
#include <QLocale>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QThread>

#include <algorithm>

#include "TextDecode.h"
#include "corvanta/Error.h"
#include "corvanta/Archive.h"

namespace preview {

namespace {

constexpr size_t kHeadBytes = 4096;

QString Megabytes(uint64_t bytes) {
  const double mb = double(bytes) / double(1u << 20);
  // Whole megabytes go without a decimal: 8388608 gives "8 MB", 1572864 gives "1.5 MB".
  return QStringLiteral("%1 MB").arg(mb, 0, 'f', bytes % (1u << 20) == 0 ? 0 : 1);
}

// Laying out a line takes time that grows faster than its length: a text of
// one line of megabytes would take seconds to show.
constexpr qsizetype kLongestLine = 10000;

// The bytes a picture takes once decoded, from its header alone.
uint64_t DecodedBytes(const QImageReader& reader) {
  const QSize size = reader.size();
  // Zero means the header gives no size. It passes the caller's limit test, which leaves the
  // reader's allocation limit to hold.
  if (!size.isValid()) return 0;
  // A one-pixel image is made just to ask the format's depth; an unknown format counts as 32 bits.
  const int depth = reader.imageFormat() == QImage::Format_Invalid ? 32 : QImage(1, 1, reader.imageFormat()).depth();
  // Widened before multiplying so large dimensions can't overflow an int. Depths under 8 bits
  // count as a whole byte.
  return uint64_t(size.width()) * uint64_t(size.height()) * uint64_t(std::max(depth, 8) / 8);
}

// Breaks lines longer than kLongestLine; true when it broke any.
bool BreakLongLines(QString& text) {
  QString out;
  // copied is how far text has gone into out, lineStart where the current line begins. A line of
  // 25000 characters is broken before characters 10000 and 20000, giving 10000, 10000 and 5000;
  // one of exactly 10000 stays whole.
  qsizetype copied = 0, lineStart = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\n')) {
      lineStart = i + 1;
    } else if (i - lineStart >= kLongestLine) {
      out += QStringView(text).sliced(copied, i - copied);
      out += QLatin1Char('\n');
      copied = lineStart = i;
    }
  }
  // The first break can't come before kLongestLine, so 0 means there was none and text is left as
  // it was.
  if (copied == 0) return false;
  out += QStringView(text).sliced(copied);
  text = std::move(out);
  return true;
}

// What a text's document holds when first shown.
constexpr qsizetype kFirstTextPart = 64 * 1024;

}  // namespace

qsizetype LineEndBefore(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text.size();
  // Searching from limit - 1 keeps the line end itself within the limit: for "ab\ncd" and limit 4
  // it is found at 2, and the cut is at 3.
  const qsizetype end = text.lastIndexOf(QLatin1Char('\n'), limit - 1);
  return end < 0 ? limit : end + 1;
}

namespace {

// The document is made here, off the UI thread.
std::shared_ptr<QTextDocument> MakeDocument(const QString& text, const QFont& font) {
  auto* doc = new QTextDocument;
  // QPlainTextEdit requires this layout class on a document it is given.
  doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
  doc->setDefaultFont(font);
  doc->setPlainText(text);
  doc->setUndoRedoEnabled(false);
  // Comes last: an object can be moved only from the thread it belongs to, and from here on the
  // document is the UI thread's.
  doc->moveToThread(QCoreApplication::instance()->thread());
  // The last reference may go on a pool thread, when a cancelled result is dropped, so deletion is
  // left to the document's own thread.
  return std::shared_ptr<QTextDocument>(doc, [](QTextDocument* d) { d->deleteLater(); });
}

// Qt's TGA reader takes only files that end in the TrueVision 2.0 footer,
// which older TGAs, common in game data, go without; a footer with no
// extension area changes nothing else about the file.
void AddTgaFooter(QByteArray& bytes) {
  // The 18 bytes take in the literal's closing zero, which belongs to the signature. With the
  // eight zero bytes added before it the footer is 26 bytes.
  static const QByteArray signature("TRUEVISION-XFILE.", 18);
  if (bytes.endsWith(signature)) return;
  bytes += QByteArray(8, '\0');
  bytes += signature;
}

}  // namespace

// Holds copies of what the pool thread needs, so a later change of TextFont doesn't touch a
// running job. Stop is shared with current_ and is how Cancel reaches the job.
struct TPreviewLoader::TJob {
  quint64 Ticket = 0;
  TLoadRequest Request;
  bool SoundShown = false;
  QFont TextFont;
  std::shared_ptr<std::atomic<bool>> Stop;
};

TPreviewLoader::TPreviewLoader(QObject* parent) : QObject(parent) {
  // One read at a time uses the archive's open anyway; a second thread
  // would only wait for it.
  pool_.setMaxThreadCount(1);
  thumbnailPool_.setMaxThreadCount(1);
}

TPreviewLoader::~TPreviewLoader() {
  Cancel();
  thumbnailPool_.clear();
  // Jobs use this object, so both pools must be idle before its members go. The archive and its
  // mutex are declared after the pools and are destroyed before them, too early for the pools' own
  // destructors to do the waiting.
  pool_.waitForDone();
  thumbnailPool_.waitForDone();
}

void TPreviewLoader::SetArchive(const QString& hostPath) {
  std::lock_guard lock(archiveMutex_);
  // The same path keeps the present open. To force a new one, set an empty path first, as
  // TPreviewDock::Follow does through the pane when the window's archive changes.
  if (hostPath == archivePath_) return;
  archivePath_ = hostPath;
  // A job still reading holds its own reference, so the old open lasts until that job ends.
  archive_.reset();
}

std::shared_ptr<TPreviewArchive> TPreviewLoader::Archive() {
  std::string path;
  {
    std::lock_guard lock(archiveMutex_);
    path = archivePath_.toStdString();
    if (path.empty()) throw corvanta::Error("No archive is open.");
    if (archive_ && archive_->Path() == path) return archive_;
  }
  // Opened without the lock, so SetArchive on the UI thread doesn't wait for the file. Both pools
  // may open the archive at once; each gets a usable one and the later replaces the earlier in
  // archive_.
  auto opened = std::make_shared<TPreviewArchive>(path);
  std::lock_guard lock(archiveMutex_);
  // When the path has changed meanwhile, the open serves this caller alone and isn't kept.
  if (archivePath_.toStdString() == path) archive_ = opened;
  return opened;
}

void TPreviewLoader::Cancel() {
  if (current_) current_->store(true);
  current_.reset();
  // The flag stops a job that is still running; the new ticket also drops a result already posted
  // but not yet handed out.
  ++ticket_;
}

quint64 TPreviewLoader::Load(const TLoadRequest& request, bool soundShown) {
  Cancel();
  auto job = std::make_shared<TJob>();
  // Cancel has just raised ticket_, so the number is new to this load: after ticket 4 the job gets
  // 5.
  job->Ticket = ticket_;
  job->Request = request;
  job->SoundShown = soundShown;
  job->TextFont = TextFont;
  job->Stop = current_ = std::make_shared<std::atomic<bool>>(false);
  pool_.start([this, job] { Run(job); });
  return job->Ticket;
}

void TPreviewLoader::Run(const std::shared_ptr<TJob>& job) {
  TLoadResult result = LoadOn(*job);
  // A stopped job returns a partly filled result, which must not be delivered. A load that ended
  // in an error counts as finished.
  if (job->Stop->load()) {
    ++cancelled_;
    return;
  }
  ++finished_;
  Deliver(std::move(result));
}

void TPreviewLoader::Deliver(TLoadResult result) {
  QMetaObject::invokeMethod(
      this,
      [this, result = std::move(result)] {
        // Compared on the loader's thread, where ticket_ changes, so no Cancel can come between
        // the test and the signal.
        if (result.Ticket == ticket_) emit Loaded(result);
      },
      Qt::QueuedConnection);
}

TLoadResult TPreviewLoader::LoadOn(TJob& job) {
  TLoadResult result;
  result.Ticket = job.Ticket;
  const std::atomic<bool>& stop = *job.Stop;
  QByteArray bytes;
  TKindGuess guess;
  // Reads up to count bytes from the start, a piece at a time.
  auto readStart = [&](TStoredFile& file, uint64_t count) {
    // Sized for the whole request first, then cut to what arrived if the file ended or the job was
    // stopped.
    bytes.resize(qsizetype(count));
    uint64_t done = 0;
    while (done < count && !stop.load()) {
      const size_t n = size_t(std::min<uint64_t>(corvanta::PieceInputSize, count - done));
      const size_t got = file.Read(done, reinterpret_cast<uint8_t*>(bytes.data()) + done, n);
      done += got;
      if (got < n) break;
      if (BetweenPieces) BetweenPieces();
    }
    bytes.resize(qsizetype(done));
  };
  try {
    const auto archive = Archive();
    archive->Read(job.Request.StoredPath, stop, [&](TStoredFile& file) {
      result.Facts = file.Facts();
      const uint64_t size = file.Facts().Size;
      readStart(file, std::min<uint64_t>(size, kHeadBytes));
      // The default guess is hex, so AsHex skips the guessing.
      guess = job.Request.AsHex ? TKindGuess{} : GuessKind(bytes, job.Request.FileName, job.SoundShown);
      if (guess.Kind != TPreviewKind::Text && guess.Kind != TPreviewKind::Hex && size > kMediaLimit) {
        result.Note = QStringLiteral("Too large to show as %1 (%2); shown as hex.")
                          .arg(KindName(guess.Kind), Megabytes(size));
        guess = {};
      }
      // Starts again from offset 0 and replaces the head: a text of 10000 bytes is read as 4096
      // and then as all 10000. Hex reads no more here; its view asks through ReadBlock.
      if (guess.Kind == TPreviewKind::Text) readStart(file, std::min(size, kTextLimit));
      else if (guess.Kind != TPreviewKind::Hex) readStart(file, size);
    });
  } catch (const corvanta::Error& e) {
    result.Error = QString::fromUtf8(e.what());
    return result;
  }
  // Also covers Read returning false, which it does when cancelled while waiting for the lock.
  if (stop.load()) return result;
  result.Kind = guess.Kind;
  switch (guess.Kind) {
    case TPreviewKind::Text: {
      const bool cut = result.Facts.Size > uint64_t(bytes.size());
      const TTextEncoding encoding = DetectEncoding(bytes, cut);
      QString text = DecodeText(bytes, encoding);
      const bool broken = BreakLongLines(text);
      // Handing the UI thread a document of megabytes at once would hold it
      // for a long moment while the editor takes it in; it gets the start,
      // and appends the rest a piece at a time.
      const qsizetype first = LineEndBefore(text, kFirstTextPart);
      result.Text = MakeDocument(text.first(first), job.TextFont);
      result.TextRest = text.sliced(first);
      result.Note = EncodingName(encoding);
      if (cut)
        result.Note += QStringLiteral(", showing the first %1 of %2")
                           .arg(Megabytes(uint64_t(bytes.size())), Megabytes(result.Facts.Size));
      if (broken)
        result.Note += QStringLiteral(", lines longer than %1 characters broken").arg(QLocale().toString(kLongestLine));
      break;
    }
    case TPreviewKind::Image: {
      if (guess.ImageFormat == "tga") AddTgaFooter(bytes);
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer, guess.ImageFormat);
      // Qt's own limit (128 MB) refuses a 5000 x 5000 picture of 16 bits a
      // channel; the pane allows pictures up to its own decoded limit.
      reader.setAllocationLimit(int(kDecodedImageLimit >> 20));
      // Checked before any pixels are decoded. 5000 x 5000 at 64 bits takes 200000000 bytes, about
      // 191 MB, and passes the 512 MB limit.
      const uint64_t decoded = DecodedBytes(reader);
      if (decoded > kDecodedImageLimit) {
        result.Kind = TPreviewKind::Hex;
        result.Note = QStringLiteral("Too large to preview (%1 decoded)").arg(Megabytes(decoded));
        break;
      }
      result.Image = reader.read();
      result.ImageFormat = reader.format().isEmpty() ? guess.ImageFormat : reader.format();
      // A picture that fails to decode falls back to hex, with the reader's reason in the note.
      if (result.Image.isNull()) {
        result.Kind = TPreviewKind::Hex;
        result.Note = QStringLiteral("Not readable as %1: %2").arg(QString::fromLatin1(guess.ImageFormat).toUpper(),
                                                                   reader.errorString());
      }
      break;
    }
    case TPreviewKind::Sound:
      result.Bytes = bytes;
      result.Note = guess.SoundFormat + QStringLiteral(" sound");
      break;
    case TPreviewKind::Hex: break;
  }
  return result;
}

void TPreviewLoader::ReadBlock(quint64 ticket, const std::string& storedPath, quint64 offset, int count) {
  // A request from a view of an earlier load gets no answer at all, neither BlockRead nor
  // BlockFailed.
  if (ticket != ticket_ || !current_) return;
  // Shares the load's flag, so the next Load or Cancel stops its block reads too.
  auto stop = current_;
  pool_.start([this, ticket, storedPath, offset, count, stop] {
    QByteArray bytes(count, '\0');
    QString error;
    try {
      const bool read = Archive()->Read(storedPath, *stop, [&](TStoredFile& file) {
        // Shortened at the end of the file: 16 bytes asked for at 8192 of an 8200-byte file give
        // 8.
        bytes.resize(qsizetype(file.Read(offset, reinterpret_cast<uint8_t*>(bytes.data()), size_t(count))));
      });
      if (!read) return;
    } catch (const corvanta::Error& e) {
      error = QString::fromUtf8(e.what());
    }
    if (stop->load()) return;
    QMetaObject::invokeMethod(
        this,
        [this, ticket, offset, bytes, error] {
          if (ticket != ticket_) return;
          if (error.isEmpty()) emit BlockRead(ticket, offset, bytes);
          else emit BlockFailed(ticket, error);
        },
        Qt::QueuedConnection);
  });
}

void TPreviewLoader::MakeThumbnail(quint64 key, const std::string& storedPath, const QByteArray& format,
                                   QSize box, std::shared_ptr<std::atomic<bool>> stop) {
  thumbnailPool_.start([this, key, storedPath, format, box, stop] {
    QByteArray bytes;
    try {
      Archive()->Read(storedPath, *stop, [&](TStoredFile& file) {
        const uint64_t size = file.Facts().Size;
        // Leaves bytes empty, as an error does below. The reader then yields a null image, so the
        // key still gets its answer.
        if (size > kMediaLimit) return;
        bytes.resize(qsizetype(size));
        for (uint64_t done = 0; done < size && !stop->load();) {
          const size_t n = size_t(std::min<uint64_t>(corvanta::PieceInputSize, size - done));
          done += file.Read(done, reinterpret_cast<uint8_t*>(bytes.data()) + done, n);
        }
      });
    } catch (const corvanta::Error&) {
      bytes.clear();
    }
    // A stopped job sends nothing, so whoever sets the flag must not wait for that key.
    if (stop->load()) return;
    if (format == "tga") AddTgaFooter(bytes);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Only shrinks: for a box of 100 x 100, a 400 x 100 picture becomes 100 x 25 and a 64 x 64 one
    // keeps its size.
    if (reader.size().isValid() && (reader.size().width() > box.width() || reader.size().height() > box.height()))
      reader.setScaledSize(reader.size().scaled(box, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    // No ticket is compared here, so thumbnails outlive a change of load; the key tells the
    // receiver which picture this is.
    QMetaObject::invokeMethod(
        this, [this, key, image] { emit ThumbnailMade(key, image); }, Qt::QueuedConnection);
  });
}

}  // namespace preview
