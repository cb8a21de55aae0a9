/*
 * Builds a narrow white panel and fills its two labels from the selected rows. The constructor
 * lays out the heading, a rule and the labels inside Inner, which starts hidden. Describe changes
 * only the texts and the weight of the name, so it can run again on each change of selection. It
 * tells apart no row, one row and several.
 */
#include "DetailsPanel.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "UiText.h"
#include "corvanta/Archive.h"

TDetailsPanel::TDetailsPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("FileInfoPanel"));
  setFixedWidth(178);
  setAutoFillBackground(true);
  // Background and text colour are set together, so that a dark desktop theme doesn't put light
  // text on the white panel.
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  setPalette(white);
  auto* panel = new QVBoxLayout(this);
  panel->setContentsMargins(8, 8, 8, 8);
  Inner = new QWidget(this);
  Inner->setObjectName(QStringLiteral("FileInfoInner"));
  auto* inner = new QVBoxLayout(Inner);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(6);
  Heading = new QLabel(QStringLiteral("Details"), Inner);
  QFont bold = Heading->font();
  bold.setBold(true);
  Heading->setFont(bold);
  inner->addWidget(Heading);
  auto* rule = new QFrame(Inner);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  inner->addWidget(rule);
  NameLabel = new QLabel(Inner);
  NameLabel->setObjectName(QStringLiteral("FileNameLabel"));
  NameLabel->setWordWrap(true);
  inner->addWidget(NameLabel);
  InfoLabel = new QLabel(Inner);
  InfoLabel->setObjectName(QStringLiteral("FileInfoLabel"));
  InfoLabel->setWordWrap(true);
  InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  inner->addWidget(InfoLabel);
  inner->addStretch(1);
  panel->addWidget(Inner);
  // Describe doesn't show Inner; the owner of the panel has to.
  Inner->hide();
}

void TDetailsPanel::Describe(const std::vector<const TListRow*>& selected, const QString& folderName,
                             const std::function<QString(const QString&)>& typeNameOf) {
  QFont font = NameLabel->font();
  // A single name, of the folder or of the one selected row, is bold; the "items selected" line is
  // plain.
  font.setBold(selected.size() <= 1);
  if (selected.empty()) {
    NameLabel->setText(folderName);
    InfoLabel->setText(QStringLiteral("File Folder"));
  } else if (selected.size() == 1) {
    const TListRow& row = *selected.front();
    NameLabel->setText(row.Name);
    if (corvanta::HasAttr(row.Attribs, corvanta::AttrDirectory))
      InfoLabel->setText(QStringLiteral("File Folder"));
    else
      InfoLabel->setText(typeNameOf(row.Name) + QStringLiteral("\n\nSize: ") +
                         SizeText(std::max(row.Size, row.UnCompSize)));
  } else {
    NameLabel->setText(QString::number(selected.size()) + QStringLiteral(" items selected."));
    uint32_t total = 0;  // a 32-bit sum, as the panel has always added
    // Directories add nothing, and a file counts with the larger of its two sizes: 300 and 1000
    // add 1000.
    for (const TListRow* row : selected)
      if (corvanta::HasAttr(row->Attribs, corvanta::AttrFile)) total += std::max(row->Size, row->UnCompSize);
    // A selection of directories or empty files adds up to 0 and gets no size line.
    InfoLabel->setText(total != 0 ? QStringLiteral("Total File Size: ") + SizeText(total) : QString());
  }
  NameLabel->setFont(font);
}
