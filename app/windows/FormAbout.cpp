/*
 * Builds a fixed-size dialog once, in the constructor: a picture across the top, a column of
 * centred lines below it and a button placed by hand at the bottom. ShowModal centres it over its
 * parent and runs it until it is closed.
 */
#include "FormAbout.h"
#include "AppGlobals.h"
#include "WindowFlags.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Every library the window links, with its licence.
const char* const kLibraries[] = {
    "Qt 6 Core, Gui, Widgets, Network and Multimedia (LGPL 3)",
    "zlib (zlib licence)",
    "libdeflate (MIT licence)",
    "OpenSSL libcrypto (Apache License 2.0)",
    "libxcb (MIT licence)",
    "GStreamer, through Qt Multimedia (LGPL 2.1)",
};

// The label belongs to parent from the start, so callers only have to place it. font() gives a
// read-only reference, hence the copy that is made bold and set back.
QLabel* Line(QWidget* parent, const QString& text, bool bold) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignHCenter);
  if (bold) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
  }
  return l;
}
}  // namespace

TFrmAbout::TFrmAbout(QWidget* parent)
    : QDialog(parent, DialogFrame()) {
  setObjectName(QStringLiteral("FrmAbout"));
  setWindowTitle(QStringLiteral("About Corvanta"));
  setModal(true);
  setFixedSize(497, 479);
  auto* banner = new QLabel(this);
  banner->setPixmap(QPixmap(QStringLiteral(":/corvanta/banner_about.png")));
  banner->setGeometry(0, 0, 497, 89);

  auto* text = new QWidget(this);
  // Ends at 96 + 340 = 436, which leaves 8 pixels above the Close button at 444.
  text->setGeometry(0, 96, 497, 340);
  auto* col = new QVBoxLayout(text);
  col->setSpacing(2);
  Version = Line(text, QStringLiteral("Corvanta version ") + QLatin1String(kProgramVersion), false);
  Version->setObjectName(QStringLiteral("Version"));
  col->addWidget(Version);
  col->addSpacing(8);
  col->addWidget(Line(text, QStringLiteral("Programmer"), true));
  col->addWidget(Line(text, QStringLiteral("The Corvanta project team"), false));
  col->addSpacing(8);
  col->addWidget(Line(text, QStringLiteral("Beta Testers"), true));
  col->addWidget(Line(text, QStringLiteral("The modding community's early users"), false));
  col->addWidget(Line(text, QStringLiteral("Everyone who sent in a damaged archive"), false));
  col->addWidget(Line(text, QStringLiteral("Everyone who reported a bug"), false));
  col->addSpacing(8);
  col->addWidget(Line(text, QStringLiteral("Special Thanks"), true));
  col->addWidget(Line(text, QStringLiteral("The authors of the libraries below"), false));
  col->addSpacing(8);
  col->addWidget(Line(text, QStringLiteral("Libraries"), true));
  for (const char* library : kLibraries) col->addWidget(Line(text, QString::fromUtf8(library), false));
  // The stretch takes the height left over, so the lines stay packed at the top instead of
  // spreading out.
  col->addStretch(1);

  CloseButton = new QPushButton(QStringLiteral("Close"), this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  CloseButton->setGeometry((497 - 75) / 2, 444, 75, 25);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

int TFrmAbout::ShowModal() {
  // rect().center() is half the fixed size, (248, 239), so the middle of the box lands on the
  // middle of the parent's frame. Without a parent the position is left alone.
  if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
  return exec();
}
