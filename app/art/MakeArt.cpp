// Paints the program's pictures: toolbar glyphs, the four built-in type
// images in both sizes, the Back arrow, the window icon and the dialog
// banners. Usage: corvanta-makeart <folder>; the PNGs it writes are kept in
// app/res and listed in app/corvanta.qrc.
// corvanta-makeart --app-icons <folder> paints only the program's icon in
// the sizes the desktop's icon theme takes; the build makes those for the
// installed program.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <functional>

namespace {

// Save builds every path from this folder, so main has to set it before the first picture is
// painted.
QString OutDir;

// Creates a transparent image, lends its painter to paint, then writes the result as a PNG. The
// callback runs before Save returns, so callers may capture their locals by reference. scale is
// only handed on to paint. A failed write is reported on stderr and the run goes on to the next
// picture.
void Save(const QString& name, int w, int h, const std::function<void(QPainter&, double)>& paint,
          double scale = 1.0) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paint(p, scale);
  // Painting has to end before the image is read for saving, while no painter is active on it.
  p.end();
  const QString path = OutDir + "/" + name + ".png";
  if (!img.save(path)) std::fprintf(stderr, "can't write %s\n", qPrintable(path));
}

// A sheet of paper with a folded corner, in a 32 x 32 design grid.
void Page(QPainter& p) {
  QPainterPath page;
  page.moveTo(7, 2);
  page.lineTo(20, 2);
  page.lineTo(27, 9);
  page.lineTo(27, 30);
  page.lineTo(7, 30);
  page.closeSubpath();
  QLinearGradient g(7, 2, 27, 30);
  g.setColorAt(0, QColor(255, 255, 255));
  g.setColorAt(1, QColor(226, 232, 240));
  p.setPen(QPen(QColor(110, 120, 135), 1.2));
  p.setBrush(g);
  p.drawPath(page);
  // The path is left open on purpose of the outline: filling joins (27, 9) back to (20, 2) by
  // itself, while the pen draws just the two creases. The slanted edge already has its line from
  // the page.
  QPainterPath fold;
  fold.moveTo(20, 2);
  fold.lineTo(20, 9);
  fold.lineTo(27, 9);
  p.setBrush(QColor(205, 212, 222));
  p.drawPath(fold);
}

// A small program window: title bar and body.
void Window(QPainter& p, const QRectF& r) {
  p.setPen(QPen(QColor(40, 60, 110), 1.0));
  p.setBrush(QColor(250, 250, 252));
  p.drawRect(r);
  // All measures are fractions of r, so one routine serves any size. For the 14 x 12 window at
  // (10, 13) the bar is 3.36 high and the inset 1.68, which puts the two text lines at y 18.04 and
  // 20.68, inside the body that ends at 25.
  QRectF bar(r.left(), r.top(), r.width(), r.height() * 0.28);
  QLinearGradient g(bar.topLeft(), bar.topRight());
  g.setColorAt(0, QColor(30, 70, 170));
  g.setColorAt(1, QColor(90, 140, 230));
  p.setBrush(g);
  p.drawRect(bar);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 210, 225));
  const double inset = r.width() * 0.12;
  p.drawRect(QRectF(r.left() + inset, bar.bottom() + inset, r.width() - 2 * inset,
                    r.height() * 0.12));
  p.drawRect(QRectF(r.left() + inset, bar.bottom() + inset + r.height() * 0.22,
                    (r.width() - 2 * inset) * 0.6, r.height() * 0.12));
}

void Folder(QPainter& p) {
  QPainterPath back;
  back.moveTo(2, 7);
  back.lineTo(12, 7);
  back.lineTo(15, 10);
  back.lineTo(30, 10);
  back.lineTo(30, 27);
  back.lineTo(2, 27);
  back.closeSubpath();
  p.setPen(QPen(QColor(150, 110, 20), 1.2));
  p.setBrush(QColor(230, 180, 50));
  p.drawPath(back);
  // The front flap is painted after the back and covers its lower part, leaving the tab and a thin
  // strip visible. It keeps the pen set for the back.
  QPainterPath front;
  front.moveTo(2, 27);
  front.lineTo(5, 13);
  front.lineTo(31, 13);
  front.lineTo(28, 27);
  front.closeSubpath();
  QLinearGradient g(0, 13, 0, 27);
  g.setColorAt(0, QColor(255, 222, 110));
  g.setColorAt(1, QColor(245, 190, 60));
  p.setBrush(g);
  p.drawPath(front);
}

// Draws a 32-grid picture into a size x size image.
void Scaled(const QString& name, int size, const std::function<void(QPainter&)>& paint) {
  Save(name, size, size, [&](QPainter& p, double) {
    // Scaling the painter scales pen widths too: at size 16 the factor is 0.5, so a 1.2 pen is
    // drawn 0.6 pixels wide.
    p.scale(size / 32.0, size / 32.0);
    paint(p);
  });
}

// The archive itself: a stack of disk-like slabs.
void Archive(QPainter& p) {
  // Runs from the lowest slab up, because later slabs must lie on top. They start at y 20, 14 and
  // 8 and are 8 high, so each overlaps the one below by 2. The light at 12 + i * 6 is the middle
  // of its slab.
  for (int i = 2; i >= 0; --i) {
    QRectF slab(4, 8 + i * 6, 24, 8);
    QLinearGradient g(slab.topLeft(), slab.bottomLeft());
    g.setColorAt(0, QColor(120, 160, 220));
    g.setColorAt(1, QColor(40, 80, 150));
    p.setPen(QPen(QColor(25, 45, 90), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(slab, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 230, 120));
    p.drawEllipse(QPointF(24, 12 + i * 6), 1.3, 1.3);
  }
}

// Paints a disc of radius 7 centred on (24, 24) over whatever is already there, so the base
// picture must come first. mark then draws with the white round-capped pen set here and should
// keep its strokes around that centre.
void Badge(QPainter& p, const QColor& colour, const std::function<void(QPainter&)>& mark) {
  p.setPen(QPen(colour.darker(150), 1.0));
  p.setBrush(colour);
  p.drawEllipse(QRectF(17, 17, 14, 14));
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  mark(p);
}

void Plus(QPainter& p) {
  p.drawLine(QPointF(24, 20), QPointF(24, 28));
  p.drawLine(QPointF(20, 24), QPointF(28, 24));
}

// The text and the slabs keep fixed places from the left, while the strip of clusters hangs from
// the right edge, so a wider banner needs no other change. The text boxes end at x 488 and 490,
// within the default width of 497.
void Banner(const QString& name, const QString& title, const QString& subtitle, int width = 497) {
  Save(name, width, 89, [&](QPainter& p, double) {
    QLinearGradient g(0, 0, width, 89);
    g.setColorAt(0, QColor(22, 44, 92));
    g.setColorAt(0.6, QColor(48, 92, 168));
    g.setColorAt(1, QColor(120, 170, 230));
    p.fillRect(QRect(0, 0, width, 89), g);
    // A strip of clusters, as the space map draws them.
    for (int i = 0; i < 40; ++i) {
      // A fixed formula instead of random numbers gives the same picture on every run. For i = 0,
      // 1, 2, 3 it yields 0, 2, 4, 2: red, green, pale, green.
      const int kind = (i * 7 + i / 3) % 5;
      QColor c = kind == 0 ? QColor(255, 80, 80, 150)
                 : kind < 3 ? QColor(80, 200, 100, 150)
                            : QColor(255, 255, 255, 40);
      // Cells run from right to left, 7 wide on a step of 9. At width 497 the first starts at x
      // 485 and the last, i = 39, at 134.
      p.fillRect(QRectF(width - 12 - i * 9.0, 72, 7, 9), c);
    }
    // The shift and scale must hold for the slabs alone, since the text below is placed in plain
    // pixels. Scaled by 1.8, the slabs span about x 25 to 68, clear of the title at 88.
    p.save();
    p.translate(18, 14);
    p.scale(1.8, 1.8);
    Archive(p);
    p.restore();
    QFont f("Sans", 20, QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(88, 12, 400, 36), Qt::AlignLeft | Qt::AlignVCenter, title);
    QFont s("Sans", 10);
    p.setFont(s);
    p.setPen(QColor(220, 232, 250));
    p.drawText(QRect(90, 46, 400, 22), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
  });
}

// The program's icon in the sizes of the desktop's icon theme.
void AppIcons() {
  for (int size : {16, 32, 48, 64, 128, 256}) Scaled("app_" + QString::number(size), size, Archive);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform while the application object is built, so this has to come first. The
  // offscreen platform lets the tool run on a build machine without a display; the application
  // object is still needed for drawing text.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // The flag counts only when something follows it, so argv[2] exists whenever it is read below.
  const bool iconsOnly = argc > 2 && QLatin1String(argv[1]) == QLatin1String("--app-icons");
  OutDir = argc > 1 ? QString::fromLocal8Bit(argv[iconsOnly ? 2 : 1]) : QStringLiteral(".");
  // Saving an image doesn't create folders, so the target and its missing parents are made here.
  QDir().mkpath(OutDir);
  if (iconsOnly) {
    AppIcons();
    return 0;
  }

  // The numbers are the image indexes that TFileTypeList loads at start: type0 is its fallback for
  // unknown types, and type3 is the page it lays a program's icon on. Changing the order here
  // changes what those indexes show.
  for (int size : {16, 32}) {
    const QString s = QString::number(size);
    Scaled("type0_" + s, size, [](QPainter& p) {
      Page(p);
      Window(p, QRectF(10, 13, 14, 12));
    });
    Scaled("type1_" + s, size, Folder);
    Scaled("type2_" + s, size, [](QPainter& p) { Window(p, QRectF(2, 4, 28, 24)); });
    Scaled("type3_" + s, size, Page);
  }

  // Toolbar glyphs, 24 x 24.
  auto glyph = [](const QString& name, const std::function<void(QPainter&)>& paint) {
    Scaled(name, 24, paint);
  };
  glyph("glyph_new", [](QPainter& p) {
    Archive(p);
    Badge(p, QColor(240, 170, 30), [](QPainter& q) {
      q.drawLine(QPointF(24, 19.5), QPointF(24, 28.5));
      q.drawLine(QPointF(20, 21.5), QPointF(28, 26.5));
      q.drawLine(QPointF(20, 26.5), QPointF(28, 21.5));
    });
  });
  glyph("glyph_open", [](QPainter& p) {
    Folder(p);
    p.save();
    // Places the shrunken slabs at about x 12 to 27 and y 3 to 15, so they seem to rise out of the
    // folder.
    p.translate(10, -2);
    p.scale(0.6, 0.6);
    Archive(p);
    p.restore();
  });
  glyph("glyph_add", [](QPainter& p) {
    Page(p);
    Badge(p, QColor(40, 150, 60), Plus);
  });
  glyph("glyph_delete", [](QPainter& p) {
    Page(p);
    Badge(p, QColor(200, 40, 40), [](QPainter& q) {
      q.drawLine(QPointF(21, 21), QPointF(27, 27));
      q.drawLine(QPointF(27, 21), QPointF(21, 27));
    });
  });
  glyph("glyph_defrag", [](QPainter& p) {
    const QColor colours[] = {QColor(0, 128, 0), QColor(255, 0, 0), QColor(0, 128, 0),
                              QColor(0, 128, 0), QColor(255, 0, 0), QColor(230, 230, 230)};
    p.setPen(QPen(QColor(60, 60, 60), 1.0));
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col) {
        // Six colours spread over twelve cells: the first row takes entries 0 to 3, the second 4,
        // 5, 0, 1 and the third 2 to 5, so the rows differ.
        p.setBrush(colours[(row * 4 + col) % 6]);
        p.drawRect(QRectF(3 + col * 7, 4 + row * 8, 5, 6));
      }
  });
  glyph("glyph_extract", [](QPainter& p) {
    Archive(p);
    Badge(p, QColor(40, 100, 200), [](QPainter& q) {
      q.drawLine(QPointF(24, 19.5), QPointF(24, 28));
      q.drawLine(QPointF(20.5, 24.5), QPointF(24, 28));
      q.drawLine(QPointF(27.5, 24.5), QPointF(24, 28));
    });
  });
  // Calls Scaled directly because glyph is fixed at 24 pixels. The points are still on the 32
  // grid, so the arrow's tip at (3, 16) lands at (1.5, 8).
  Scaled("glyph_back", 16, [](QPainter& p) {
    p.setPen(QPen(QColor(40, 90, 40), 1.0));
    p.setBrush(QColor(60, 170, 60));
    QPainterPath arrow;
    arrow.moveTo(3, 16);
    arrow.lineTo(15, 5);
    arrow.lineTo(15, 11);
    arrow.lineTo(29, 11);
    arrow.lineTo(29, 21);
    arrow.lineTo(15, 21);
    arrow.lineTo(15, 27);
    arrow.closeSubpath();
    p.drawPath(arrow);
  });
  for (int size : {32, 64}) Scaled("app_" + QString::number(size), size, Archive);

  Banner("banner_new", "Create New VFS", "Choose the place and the geometry of a new archive");
  Banner("banner_extract", "Extract", "Choose the folder that receives the files");
  Banner("banner_add", "Add Files", "Gather files and folders to store in the archive", 601);
  Banner("banner_about", "Corvanta", "Virtual File System archive editor");
  return 0;
}
