// The preview pane: each kind of stored file shown by its content first,
// long texts cut with a note, a gigabyte in the hex view in little memory,
// damage named, a new selection cancelling the load before it, a read
// waiting for another program's change, the listing staying quick to move
// through with the pane open, and thumbnails for the items on screen only.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QListView>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <numeric>

#include "AppGlobals.h"
#include "GuiTestSupport.h"
#include "HexView.h"
#include "ImageView.h"
#include "PieceCodec.h"
#include "PreviewDock.h"
#include "PreviewPane.h"
#include "RawArchive.h"
#include "Settings.h"
#ifdef CORVANTA_SOUND_PREVIEW
#include <QMediaPlayer>

#include "SoundView.h"
#endif
#include "TextView.h"
#include "Thumbnails.h"
#include "VFSTree.h"
#include "Zarvik1.h"

using namespace guitest;
using preview::TPreviewKind;

namespace {

// Writes the byte order mark and then each 16-bit unit. The sign €, U+20AC, becomes AC 20 in
// little-endian and 20 AC in big-endian.
QByteArray Utf16(const QString& text, bool littleEndian) {
  QByteArray out = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
  for (QChar c : text) {
    const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
    out.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
  }
  return out;
}

// Alpha 128 in each pixel, so that a viewer which drops transparency can be told from one that
// keeps it.
QImage HalfTransparent(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(QColor(200, 40, 40, 128));
  return image;
}

// Encoded in memory at 3 by 2 pixels. The two sides differ, so a swap of width and height would
// show in the pane's note.
QByteArray Png() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  HalfTransparent(3, 2).save(&buffer, "PNG");
  return bytes;
}

// Low byte first, as both TGA and WAV want it. PutU32 builds on this: 4036, or 0x0FC4, is written
// as C4 0F 00 00.
void PutU16(QByteArray& out, uint16_t v) { out += char(v & 0xFF), out += char(v >> 8); }
void PutU32(QByteArray& out, uint32_t v) { PutU16(out, uint16_t(v)), PutU16(out, uint16_t(v >> 16)); }

// An uncompressed 32-bit TGA, top row first: the format has no signature.
QByteArray Tga(int width, int height) {
  // The first 12 bytes of the 18-byte header are zero except for the image type, where 2 means
  // uncompressed true colour.
  QByteArray out(12, '\0');
  out[2] = 2;
  PutU16(out, uint16_t(width));
  PutU16(out, uint16_t(height));
  out += char(32);
  // Two fields in one byte: 0x20 says the top row comes first and the low bits say 8 of the 32 are
  // alpha.
  out += char(0x28);
  // TGA stores blue, green, red, alpha, so these four bytes are a half-transparent red.
  for (int i = 0; i < width * height; ++i) out += QByteArray("\x10\x20\xF0\x80", 4);
  return out;
}

// A quarter second of 16-bit mono silence at 8 kHz.
QByteArray Wav() {
  // 2000 samples at 8000 a second make the quarter second.
  const uint32_t samples = 2000;
  QByteArray out("RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of headers and 4000 of
  // samples give 4036.
  PutU32(out, 36 + 2 * samples);
  out += "WAVEfmt ";
  PutU32(out, 16);
  PutU16(out, 1);
  PutU16(out, 1);
  PutU32(out, 8000);
  // Bytes a second: 8000 samples of 2 bytes. This, the 2 bytes a frame and the 16 bits must agree
  // with each other.
  PutU32(out, 16000);
  PutU16(out, 2);
  PutU16(out, 16);
  out += "data";
  PutU32(out, 2 * samples);
  out += QByteArray(int(2 * samples), '\0');
  return out;
}

// Numbered lines, as many as fill size bytes.
QByteArray Lines(int size) {
  QByteArray out;
  for (int i = 1; out.size() < size; ++i) out += "line " + QByteArray::number(i) + " of the long text\n";
  // The loop may run past size, so the end is cut to the exact byte and the last line can be a
  // partial one.
  out.resize(size);
  return out;
}

// The memory of this process that is in RAM now, taken from Linux's /proc. Where that file can't
// be opened the answer is 0, and so is the growth worked out from two such readings.
uint64_t ResidentBytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toULongLong() * 1024;
  return 0;
}

// Bytes of every piece of the gigabyte file: a cycle of 97, which no row
// of 16 lines up with.
constexpr uint64_t kGigabyte = 1ull << 30;
// The cycle starts again at each piece, since the same piece is stored over and over. The offset
// is therefore reduced to its place in the piece before the 97 is applied.
char CycleByte(uint64_t offset) { return char((offset % vfs::PieceInputSize) % 97); }

std::vector<uint8_t> CyclePiece(size_t count) {
  std::vector<uint8_t> piece(count);
  // i stays below the piece size, so it serves as an offset into the first piece and gives the
  // bytes CycleByte expects in each of them.
  for (size_t i = 0; i < count; ++i) piece[i] = uint8_t(CycleByte(i));
  return piece;
}

// The hex view's row for bytes, as the view writes it.
QString ExpectedRow(uint64_t offset, const QByteArray& bytes) {
  // Needs 16 bytes. Each becomes two capital hex digits and a space, with one more space after the
  // eighth. Codes from 0x20 to 0x7E appear as themselves in the text column and the rest as dots,
  // so 0x41 gives 41 and A.
  QString hex, text;
  for (int i = 0; i < 16; ++i) {
    if (i == 8) hex += QLatin1Char(' ');
    hex += QStringLiteral("%1 ").arg(uint8_t(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
    text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? QLatin1Char(bytes[i]) : QLatin1Char('.');
  }
  return QStringLiteral("%1").arg(offset, 8, 16, QLatin1Char('0')).toUpper() + QStringLiteral("  ") + hex +
         QLatin1Char(' ') + text;
}

}  // namespace

// Most tests open an archive with Start and then call Preview for a row. Loading runs on a pool
// beside the UI, so results are awaited through the Shown signal or the QTRY macros.
class TPreviewTests : public TArchiveSuite {
  Q_OBJECT

  preview::TPreviewPane* Pane() const { return FrmMain->Preview->Pane(); }

  void Start(const QString& archive) {
    ShowWindow(archive);
    FrmMain->Preview->SetShown(true);
  }

  // Selects the row and waits until the pane has shown what it loaded.
  bool Preview(const QString& caption) {
    // Listening starts before the row is selected, so the signal can't slip by in between. False
    // means nothing was shown within ten seconds.
    QSignalSpy shown(Pane(), &preview::TPreviewPane::Shown);
    SelectRows({caption});
    return shown.wait(10000);
  }

  // Two archives built once and used by several tests, which read them and don't change them.
  QString kinds_, texts_;

 private slots:
  void initTestCase() {
    MakeFixture();
    kinds_ = tmp_.filePath(QStringLiteral("kinds.vfs"));
    const QByteArray png = Png();
    // The extension .dat says nothing about the content, so those entries must be told by their
    // bytes. not-a-text.txt has a misleading extension, and sprite.tga needs its own because a TGA
    // has no mark to go by. In cp1252.dat the bytes E9 and 80 aren't valid UTF-8.
    MakeArchive(kinds_, {{QStringLiteral("utf8.dat"), QStringLiteral("Grüße\nzweite Zeile\n").toUtf8()},
                         {QStringLiteral("utf16le.dat"), Utf16(QStringLiteral("Größe €\n"), true)},
                         {QStringLiteral("utf16be.dat"), Utf16(QStringLiteral("Größe €\n"), false)},
                         {QStringLiteral("cp1252.dat"), QByteArray("Caf\xE9 \x80 5\n")},
                         {QStringLiteral("picture.dat"), png},
                         {QStringLiteral("not-a-text.txt"), png},
                         {QStringLiteral("sprite.tga"), Tga(4, 3)},
                         {QStringLiteral("beep.wav"), Wav()},
                         {QStringLiteral("music.bin"), QByteArray("OggS\0\x02", 6) + Incompressible(200, 3)},
                         {QStringLiteral("noise.bin"), QByteArray(1, '\0') + Incompressible(300, 9)},
                         {QStringLiteral("data"), QByteArray(1, '\x01')}},
                {QStringLiteral("folder")});
    texts_ = tmp_.filePath(QStringLiteral("texts.vfs"));
    // big.txt is 9 MB, one more than the pane shows. one-line.txt has its line breaks turned into
    // spaces, which leaves a single line of 200,000 characters.
    MakeArchive(texts_, {{QStringLiteral("big.txt"), Lines(9 << 20)},
                         {QStringLiteral("small.txt"), QByteArray("the small one\n")},
                         {QStringLiteral("one-line.txt"), Compressible(200000).replace('\n', ' ')},
                         {QString(60, QLatin1Char('n')) + QStringLiteral(".txt"), QByteArray("named at length\n")}});
  }
  // Each test gets a new window, so no selection, loader count or hook is carried over.
  void cleanup() { DestroyForms(); }

  void eachKindIsChosenByContentThenExtension() {
    Start(kinds_);
    // Without Qt Multimedia sounds show as hex.
    const bool played = preview::SoundShown();
    const TPreviewKind sound = played ? TPreviewKind::Sound : TPreviewKind::Hex;
    struct TCase {
      const char* Caption;
      TPreviewKind Kind;
      const char* Note;  // what the line above the view starts with; nothing when null
      QString Text;      // a text's decoded contents
    };
    // The loop below goes through these in order. The one-byte file stays last because the check
    // after the loop reads its row from the hex view.
    const TCase cases[] = {
        {"utf8.dat", TPreviewKind::Text, "UTF-8", QStringLiteral("Grüße\nzweite Zeile\n")},
        {"utf16le.dat", TPreviewKind::Text, "UTF-16 LE", QStringLiteral("Größe €\n")},
        {"utf16be.dat", TPreviewKind::Text, "UTF-16 BE", QStringLiteral("Größe €\n")},
        {"cp1252.dat", TPreviewKind::Text, "Windows-1252", QStringLiteral("Café € 5\n")},
        {"picture.dat", TPreviewKind::Image, "3 × 2 pixels, PNG", {}},
        {"not-a-text.txt", TPreviewKind::Image, "3 × 2 pixels, PNG", {}},
        {"sprite.tga", TPreviewKind::Image, "4 × 3 pixels, TGA", {}},
        {"beep.wav", sound, played ? "WAV sound" : nullptr, {}},
        {"music.bin", sound, played ? "Ogg sound" : nullptr, {}},
        {"noise.bin", TPreviewKind::Hex, nullptr, {}},
        {"data", TPreviewKind::Hex, nullptr, {}},
    };
    for (const TCase& c : cases) {
      const QString caption = QString::fromUtf8(c.Caption);
      // Passed the caption, so a failure says which file it was about.
      QVERIFY2(Preview(caption), c.Caption);
      QVERIFY2(Pane()->Error().isEmpty(), qPrintable(caption + QStringLiteral(": ") + Pane()->Error()));
      QVERIFY2(Pane()->ShownKind() == c.Kind, qPrintable(caption + QStringLiteral(": ") + Pane()->Note()));
      // A null Note demands an empty line above the view, not just one that goes unchecked.
      QVERIFY2(c.Note ? Pane()->Note().startsWith(QString::fromUtf8(c.Note)) : Pane()->Note().isEmpty(),
               qPrintable(caption + QStringLiteral(": ") + Pane()->Note()));
      if (c.Kind == TPreviewKind::Text) QCOMPARE(Pane()->Text()->toPlainText(), c.Text);
      // The pictures are half transparent, in PNG and in TGA, and the decoded image has to keep
      // that.
      if (c.Kind == TPreviewKind::Image) QVERIFY(Pane()->Image()->Image().hasAlphaChannel());
#ifdef CORVANTA_SOUND_PREVIEW
      // The player reads the stored bytes from memory.
      if (c.Kind == TPreviewKind::Sound)
        QCOMPARE(qobject_cast<const QBuffer*>(Pane()->Sound()->Player()->sourceDevice())->data(),
                 StoredBytes(kinds_, caption));
#endif
      QVERIFY2(Pane()->Details().contains(QStringLiteral("first cluster")), qPrintable(Pane()->Details()));
    }
    // The bytes of the one-byte file, in all three columns.
    QTRY_COMPARE(Pane()->Hex()->RowText(0).simplified(), QStringLiteral("00000000 01 ."));

    // A folder has no content to load, so no Shown signal is awaited here; the pane answers with a
    // hint.
    SelectRows({QStringLiteral("folder")});
    QTRY_VERIFY(Pane()->Hint().contains(QStringLiteral("folder")));
    SelectRows({QStringLiteral("utf8.dat"), QStringLiteral("cp1252.dat")});
    QTRY_VERIFY(Pane()->Hint().contains(QStringLiteral("Several")));
    // Details belong to one entry, so with two selected they have to be cleared, not left from the
    // file before.
    QVERIFY(Pane()->Details().isEmpty());
  }

  void anyFileShowsAsHexOnDemand() {
    Start(kinds_);
    QVERIFY(Preview(QStringLiteral("utf8.dat")));
    auto* goTo = Pane()->findChild<QAction*>(QStringLiteral("PreviewGoTo"));
    QVERIFY(!goTo->isEnabled());  // text is shown
    // A new listener, because the Shown from the text preview has been used up and the switch to
    // hex loads again.
    QSignalSpy shown(Pane(), &preview::TPreviewPane::Shown);
    Pane()->SetAsHex(true);
    QVERIFY(shown.wait(5000));
    QVERIFY(goTo->isEnabled());
    QCOMPARE(goTo->shortcutContext(), Qt::WindowShortcut);  // wherever the focus is in the window
    QCOMPARE(Pane()->ShownKind(), TPreviewKind::Hex);
    // ü and ß take two bytes each in UTF-8, C3 BC and C3 9F, so the first line with its line break
    // fills exactly 8 bytes.
    QTRY_VERIFY(Pane()->Hex()->RowText(0).startsWith(QStringLiteral("00000000  47 72 C3 BC c3 9F 65 0A").toUpper()));
    // The four bytes above 0x7E and the line break become dots. The eight characters after them
    // begin the second line.
    QVERIFY(Pane()->Hex()->RowText(0).endsWith(QStringLiteral("Gr....e.zweite Z")));

    // Ctrl+G asks for an offset, in hex or decimal; past the end is the last byte.
    QCOMPARE(goTo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    // A 0x in front or an h behind means hex: 0x10 is 16 and 12h is 18, while 17 is decimal. The
    // file has 21 bytes, so 99 ends up at offset 20.
    for (const auto& [typed, offset] : {std::pair{"0x10", 16}, std::pair{"17", 17}, std::pair{"12h", 18}, std::pair{"99", 20}}) {
      // The dialog is modal, so its answer is set up before the action is triggered. The name is
      // copied into the lambda anew because a structured binding can't be captured directly before
      // C++20.
      WhenModal<QInputDialog>([typed = typed](QInputDialog* ask) {
        ask->setTextValue(QString::fromLatin1(typed));
        ask->accept();
      });
      goTo->trigger();
      QCOMPARE(Pane()->Hex()->MarkedOffset(), std::optional<uint64_t>(offset));
    }
  }

  void imagesFitAndZoomWithCtrlWheel() {
    Start(kinds_);
    QVERIFY(Preview(QStringLiteral("picture.dat")));
    preview::TImageView* view = Pane()->Image();
    QVERIFY(view->Fitted());
    QCOMPARE(view->Zoom(), 1.0);  // a small picture is not enlarged to fit
    // A wheel step is 120, so 240 is two steps with Ctrl held.
    QWheelEvent wheel(QPointF(5, 5), view->viewport()->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 240),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QVERIFY(!view->Fitted());
    // Each step enlarges by a quarter: 1.25 times 1.25 is 1.5625.
    QVERIFY(qAbs(view->Zoom() - 1.5625) < 1e-9);
    // 3 times 1.5625 is 4.69 and 2 times is 3.125, rounded to 5 by 3.
    QCOMPARE(view->widget()->size(), QSize(5, 3));
    QVERIFY2(Pane()->Note().endsWith(QStringLiteral(", 156%")), qPrintable(Pane()->Note()));
  }

  void longTextShowsItsFirstEightMegabytes() {
    Start(texts_);
    QVERIFY(Preview(QStringLiteral("big.txt")));
    QCOMPARE(Pane()->ShownKind(), TPreviewKind::Text);
    QCOMPARE(Pane()->Note(), QStringLiteral("UTF-8, showing the first 8 MB of 9 MB"));
    // Shown comes while the text is still being added in parts, so the length can be checked once
    // that has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!Pane()->Text()->Appending(), 20000);
    // A QTextDocument counts one character for its closing paragraph, hence the 1 taken off. The
    // text is plain ASCII, so characters and bytes agree.
    QCOMPARE(Pane()->Text()->document()->characterCount() - 1, 8 << 20);
    QVERIFY2(Pane()->Text()->document()->toPlainText().startsWith(QStringLiteral("line 1 of the long text\nline 2 ")),
             "the text starts where the file does");
    QVERIFY(!Pane()->Text()->Wrapped());
    // Compressed: what it holds and what it takes.
    QVERIFY2(QRegularExpression(QStringLiteral("^9437184 bytes, stored in [0-9.]+ [KM]B \\([0-9.]+%\\) · first cluster \\d+, 1 fragment"))
                 .match(Pane()->Details()).hasMatch(),
             qPrintable(Pane()->Details()));

    // A line of 200,000 characters would take seconds to lay out.
    QVERIFY(Preview(QStringLiteral("one-line.txt")));
    QCOMPARE(Pane()->Note(), QStringLiteral("UTF-8, lines longer than 10000 characters broken"));
    QTRY_VERIFY(!Pane()->Text()->Appending());
    // 200,000 characters broken at 10,000 make 20 blocks.
    QCOMPARE(Pane()->Text()->document()->blockCount(), 20);
  }

  // Neither a long name nor any kind of view may take width from the listing.
  void thePaneKeepsItsWidthWhateverItShows() {
    const std::pair<QString, QString> shown[] = {
        {texts_, QString(60, QLatin1Char('n')) + QStringLiteral(".txt")},
        {kinds_, QStringLiteral("picture.dat")},
        {kinds_, QStringLiteral("beep.wav")},
        {kinds_, QStringLiteral("noise.bin")},
        {kinds_, QStringLiteral("utf8.dat")},
    };
    for (const auto& [archive, caption] : shown) {
      Start(archive);
      QSplitter* splitter = FrmMain->Preview->Splitter();
      // The same window size for each file, so the widths before and after can be compared.
      FrmMain->resize(1100, 600);
      QTRY_VERIFY(splitter->width() > 800);
      splitter->setSizes({splitter->width() - 400, 400});
      // Read back from the splitter, since it may adjust the sizes it was asked for.
      const QList<int> before = splitter->sizes();
      QVERIFY2(Preview(caption), qPrintable(caption));
      // Size changes asked for by the new view are carried out by the event loop, so they get time
      // to take effect before the second reading.
      QTest::qWait(50);
      // The details panel beside the listing may widen a little for a name.
      const QList<int> after = splitter->sizes();
      QVERIFY2(qAbs(after[0] - before[0]) <= 8 && qAbs(after[1] - before[1]) <= 8,
               qPrintable(QStringLiteral("%1: %2/%3 became %4/%5")
                              .arg(caption).arg(before[0]).arg(before[1]).arg(after[0]).arg(after[1])));
      // The next round opens a window of its own, and cleanup runs just once, after the last.
      DestroyForms();
    }
  }

  void aNewSelectionCancelsTheLoadBeforeIt() {
    Start(texts_);
    // One semaphore tells the test that the load has stopped, the other lets the load go on.
    QSemaphore held, release;
    std::atomic<bool> armed{true};
    // Runs on the loader's thread between two pieces, so the flag is atomic and the semaphores do
    // the waiting.
    Pane()->Loader()->BetweenPieces = [&] {
      // exchange lets just the first call through to the hold. The load of small.txt, and big.txt
      // once released, pass without stopping.
      if (!armed.exchange(false)) return;
      held.release();
      release.acquire();
    };
    SelectRows({QStringLiteral("big.txt")});
    QTRY_VERIFY(held.available() == 1);
    // The UI goes on while the load is held on the pool.
    QSignalSpy shown(Pane(), &preview::TPreviewPane::Shown);
    SelectRows({QStringLiteral("small.txt")});
    // The first load is still held, so this shows that the pane takes up the new selection without
    // waiting for the old one to end.
    QTRY_VERIFY(Pane()->Loading() && Pane()->Hint() == QStringLiteral("Loading…"));
    release.release();
    QVERIFY(shown.wait(5000));
    // One signal for two selections: the cancelled load must not show its text, not even briefly.
    QCOMPARE(shown.count(), 1);
    QCOMPARE(Pane()->Text()->toPlainText(), QStringLiteral("the small one\n"));
    // Retried because the held load notices the cancellation on its own thread, perhaps after
    // small.txt has been shown.
    QTRY_COMPARE(Pane()->Loader()->Cancelled(), 1);
    QCOMPARE(Pane()->Loader()->Finished(), 1);
    // The hook refers to locals of this function, while the loader lives until cleanup destroys
    // the window.
    Pane()->Loader()->BetweenPieces = {};
  }

  void readsWaitForAnotherWriterAndSeeItsChange() {
    const QString path = tmp_.filePath(QStringLiteral("shared.vfs"));
    MakeArchive(path, {{QStringLiteral("other.txt"), QByteArray("other\n")},
                       {QStringLiteral("small.txt"), QByteArray("before\n")}});
    Start(path);
    // A first read before the other writer appears, so the window has already shown something from
    // the old state of the archive.
    QVERIFY(Preview(QStringLiteral("other.txt")));
    // Another program changes the archive and holds it while it does.
    vfs::TVFSFile writer;
    writer.Open(path.toStdString(), true);
    const QString source = Folder(QStringLiteral("source")) + QStringLiteral("/small.txt");
    // Longer than the stored text, so a pane that used the size it knew from before would show a
    // wrong or cut text.
    WriteFile(source, "after, and longer than before\n");
    writer.Tree->ReplaceFile("small.txt", source.toStdString());
    SelectRows({QStringLiteral("small.txt")});
    // Long enough to tell a read that waits from one that gives up at once or shows the old text.
    QTest::qWait(300);
    QVERIFY(Pane()->Loading());
    // The header is written while the archive is still held, so whoever gets in after Close finds
    // the new state.
    writer.WriteHeader(false);
    writer.Close();
    QTRY_COMPARE(Pane()->Text()->toPlainText(), QStringLiteral("after, and longer than before\n"));
  }

  void damagedEntryShowsTheEngineError() {
    // One entry whose pieces don't decode, one whose chain leaves the
    // cluster table (found at opening, which opens the archive read-only).
    vfs::test::TRawArchive raw;
    raw.NumClusters = 64;
    const auto good = vfs::test::Bytes("fine\n");
    // 300 equal bytes put in the frame of a compressed piece. The frame can be read, what it holds
    // can't be decoded, and the entry claims 50,000 bytes.
    const auto garbage = vfs::test::FramedPieces({std::vector<uint8_t>(300, 0x5A)});
    raw.SetRoot(0, raw.Put("good.txt", {1}, good));
    raw.SetRoot(1, raw.Put("broken.txt", {2}, garbage, vfs::vfaFile | vfs::vfaCompressed, 50000));
    vfs::test::TRawEntry cut = raw.Put("cut.dat", {3}, vfs::test::Pattern(600, 1));
    raw.SetRoot(2, cut);
    // 9999 lies far outside the 64 clusters. With the next line the chain of cut.dat runs from
    // cluster 3 to 4 and then out of the table.
    raw.SetRow(4, 1, 9999);
    raw.SetRow(3, 1, 4);
    const QString path = tmp_.filePath(QStringLiteral("damaged.vfs"));
    raw.Write(path.toStdString());
    // Opening this archive brings up a box, answered here so that Start can return.
    AnswerBox(QMessageBox::Ok);
    Start(path);
    for (const char* name : {"broken.txt", "cut.dat"}) {
      QVERIFY(Preview(QString::fromLatin1(name)));
      // The name has to stand in the message in quotes, so that an error left over from the file
      // before doesn't pass for this one.
      QVERIFY2(Pane()->Error().contains(QStringLiteral("\"%1\"").arg(QLatin1String(name))), qPrintable(Pane()->Error()));
      QVERIFY2(Pane()->Error().contains(QStringLiteral("damaged")), qPrintable(Pane()->Error()));
    }
    // Shown after the two failures: damage in one entry mustn't keep the pane from reading the
    // next.
    QVERIFY(Preview(QStringLiteral("good.txt")));
    QCOMPARE(Pane()->Text()->toPlainText(), QStringLiteral("fine\n"));
  }

  void gigabyteOpensInTheHexViewInLittleMemory() {
    vfs::test::TRawArchive raw;
    raw.ClusterSize = 4096;
    raw.NumClusters = 4096;
    const size_t full = size_t(kGigabyte / vfs::PieceInputSize);
    // One full piece is compressed once and repeated, so a gigabyte is described without ever
    // being in memory whole.
    std::vector<std::vector<uint8_t>> pieces(full, vfs::CompressPiece(CyclePiece(vfs::PieceInputSize).data(), vfs::PieceInputSize));
    const size_t rest = size_t(kGigabyte % vfs::PieceInputSize);
    pieces.push_back(vfs::CompressPiece(CyclePiece(rest).data(), rest));
    const auto stored = vfs::test::FramedPieces(pieces);
    // Frees the copies of the pieces before the archive is written; stored holds what is needed
    // from here on.
    pieces.clear();
    // Rounded up to whole clusters: 4097 stored bytes would take 2 clusters of 4096.
    std::vector<uint32_t> chain((stored.size() + raw.ClusterSize - 1) / raw.ClusterSize);
    std::iota(chain.begin(), chain.end(), 1u);
    // The size field has 32 bits, and 1,073,741,824 fits.
    raw.SetRoot(0, raw.Put("huge.bin", chain, stored, vfs::vfaFile | vfs::vfaCompressed, uint32_t(kGigabyte)));
    const QString path = tmp_.filePath(QStringLiteral("huge.vfs"));
    raw.Write(path.toStdString());

    Start(path);
    // Taken with the archive open and before the preview. The test's own buffers are in both
    // readings, so the difference is what the preview adds.
    const uint64_t before = ResidentBytes();
    QElapsedTimer opening;
    opening.start();
    QVERIFY(Preview(QStringLiteral("huge.bin")));
    QVERIFY2(Pane()->ShownKind() == TPreviewKind::Hex, qPrintable(Pane()->Error()));
    QCOMPARE(Pane()->Hex()->FileSize(), kGigabyte);
    QTRY_VERIFY(!Pane()->Hex()->RowText(0).isEmpty());
    const qint64 firstRowMs = opening.elapsed();
    // The first row, one in the middle at an offset that starts no row, the last row, and a place
    // 5 bytes before the end of the third piece.
    for (uint64_t offset : {uint64_t(0), kGigabyte / 2 + 7, kGigabyte - 16, uint64_t(vfs::PieceInputSize) * 3 - 5}) {
      Pane()->Hex()->GoToOffset(offset);
      // Rows start at multiples of 16, so the offset is rounded down: 23 would give 16.
      const uint64_t row = offset - offset % 16;
      QByteArray bytes(16, '\0');
      for (int i = 0; i < 16; ++i) bytes[i] = CycleByte(row + uint64_t(i));
      // Tried again until it fits, because the block for a new place is loaded in the background.
      QTRY_COMPARE(Pane()->Hex()->RowText(row), ExpectedRow(row, bytes));
    }
    // Going all over the file keeps only a few blocks.
    for (int i = 0; i < 150; ++i) {
      // Steps of about 7 MB, each waited for, so a view that kept every block it read would go
      // past its limit.
      const uint64_t offset = kGigabyte / 150 * uint64_t(i);
      Pane()->Hex()->GoToOffset(offset);
      QTRY_VERIFY(!Pane()->Hex()->RowText(offset).isEmpty());
    }
    QVERIFY(Pane()->Hex()->BlocksHeld() <= preview::THexView::kBlocksKept);
    const uint64_t added = ResidentBytes() - before;
    qInfo("1 GB stored file: first rows after %lld ms, %.1f MB added", firstRowMs, double(added) / (1 << 20));
    // 64 MB is a sixteenth of the file, which leaves no room for holding it whole.
    QVERIFY2(added < (64u << 20), qPrintable(QString::number(added)));
  }

  void rowChangesStayQuickOnALargeArchive() {
    // 20,000 small texts in the root table.
    vfs::test::TRawArchive raw;
    const int files = 20000;
    // One cluster for each file and a root row for each, so both numbers follow files. File i is
    // put in cluster i + 1.
    raw.NumClusters = files;
    raw.RootRows = files;
    for (int i = 0; i < files; ++i)
      raw.SetRoot(uint32_t(i), raw.Put("file" + std::to_string(i) + ".txt", {uint32_t(i + 1)},
                                       vfs::test::Bytes("line of file " + std::to_string(i) + "\n")));
    const QString path = tmp_.filePath(QStringLiteral("many.vfs"));
    raw.Write(path.toStdString());
    Start(path);
    FrmMain->Report1Click();
    QApplication::setActiveWindow(FrmMain);
    FrmMain->LstReport->setFocus();
    FrmMain->Selection->setCurrentIndex(FrmMain->Model->index(0, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The first preview is finished before the clock starts, so setting up the pane doesn't count
    // as a row change.
    QVERIFY(QSignalSpy(Pane(), &preview::TPreviewPane::Shown).wait(5000));
    std::vector<qint64> ns;
    QElapsedTimer t;
    for (int i = 0; i < 300; ++i) {
      t.start();
      // The next key comes without waiting for the preview, as when the arrow key is held down, so
      // loads pile up and are overtaken.
      QTest::keyClick(FrmMain->LstReport, Qt::Key_Down);
      // Handles what the key set off, so the time covers the work done on the UI thread and not
      // just the key event.
      QCoreApplication::processEvents();
      ns.push_back(t.nsecsElapsed());
    }
    QTRY_VERIFY(!Pane()->Loading());
    // Started at row 0 and pressed 300 times: each key moved one row and none was lost.
    QCOMPARE(FrmMain->Selection->currentIndex().row(), 300);
    std::sort(ns.begin(), ns.end());
    const double mean = double(std::accumulate(ns.begin(), ns.end(), qint64(0))) / double(ns.size()) / 1e6;
    qInfo("row change with the pane open, 20,000 files: mean %.2f ms, median %.2f ms, slowest %.2f ms", mean,
          double(ns[ns.size() / 2]) / 1e6, double(ns.back()) / 1e6);
    // 16 ms is about one frame at 60 a second.
    QVERIFY2(mean < 16.0, qPrintable(QString::number(mean)));
    QVERIFY(Pane()->Text()->toPlainText().startsWith(QStringLiteral("line of file ")));
  }

  void thumbnailsAreMadeForTheItemsOnScreen() {
    QList<TFixtureFile> files;
    // The numbers have three digits, pic007 and not pic7, so the order by name is the order by
    // number and pic399 is the last of the pictures.
    for (int i = 0; i < 400; ++i) files.push_back({QStringLiteral("pic%1.png").arg(i, 3, 10, QLatin1Char('0')), Png()});
    files.push_back({QStringLiteral("notes.txt"), QByteArray("not a picture\n")});
    TGeometry g;
    // Room in the root for the 401 files.
    g.RootEntries = 512;
    const QString path = tmp_.filePath(QStringLiteral("pictures.vfs"));
    MakeArchive(path, files, {}, g);
    Start(path);
    FrmMain->Preview->ThumbnailToggle()->trigger();
    preview::TThumbnails* thumbnails = FrmMain->Preview->Thumbnails();
    // Thumbnails are kept by node and not by row, so the caption is looked up in the listing
    // first.
    auto nodeOf = [](const char* caption) { return FrmMain->Model->Row(RowOf(QString::fromLatin1(caption))).Node; };
    // The first picture is there and no request is open, so the count read next has settled.
    QTRY_VERIFY(thumbnails->HasPicture(nodeOf("pic000.png")) && thumbnails->Asked() == 0);
    const int first = thumbnails->Made();
    // Half of the 400 pictures is a generous limit for one screen; making them all ahead would
    // break it.
    QVERIFY2(first < 200, qPrintable(QString::number(first)));
    QVERIFY(!thumbnails->HasPicture(nodeOf("pic399.png")));
    QVERIFY(!thumbnails->HasPicture(nodeOf("notes.txt")));
    // At the end of the list: the last ones are made, none between.
    FrmMain->LstIcons->scrollToBottom();
    QTRY_VERIFY(thumbnails->HasPicture(nodeOf("pic399.png")) && thumbnails->Asked() == 0);
    // Lies in the middle, which the jump to the end passes over without showing.
    QVERIFY(!thumbnails->HasPicture(nodeOf("pic200.png")));
    // Two screens' worth and 20 to spare, as the last screen may hold a few more than the first.
    QVERIFY(thumbnails->Made() < 2 * first + 20);
  }

  void shownOrNotIsRemembered() {
    Start(kinds_);
    // Start switched the pane on, so triggering the toggle below switches it off.
    QVERIFY(FrmMain->Preview->Toggle()->isChecked());
    QCOMPARE(FrmMain->Preview->Toggle()->shortcut(), QKeySequence(Qt::Key_F3));
    FrmMain->Preview->Toggle()->trigger();
    QVERIFY(!Pane()->isVisible());
    DestroyForms();
    // A second window on the same archive. The pane isn't set by hand this time, so its state has
    // to come from what the first window left in the settings.
    ShowWindow(kinds_, false);
    QVERIFY(!FrmMain->Preview->Toggle()->isChecked());
    QVERIFY(!Pane()->isVisible());
    FrmMain->Preview->Toggle()->trigger();
    QVERIFY(Pane()->isVisible());
    // Read while the window is still open: the setting follows the toggle and doesn't wait for the
    // window to close.
    QVERIFY(settings::Preview().Shown);
  }
};

// Runs the private slots in a QApplication of their own, so this suite is a separate program from
// the other tests.
QTEST_MAIN(TPreviewTests)
#include "preview_tests.moc"
