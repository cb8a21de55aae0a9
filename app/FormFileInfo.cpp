/*
 * Shows lines of text in a read-only modal dialog. SetLines replaces the whole text, and ShowModal
 * blocks until the dialog is closed, so the text has to be set first.
 */
#include "FormFileInfo.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TFrmFileInfo::TFrmFileInfo(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FrmFileInfo"));
  setWindowTitle(QStringLiteral("VFS File Info"));
  setModal(true);
  resize(553, 347);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FileInfoRE = new QPlainTextEdit(this);
  FileInfoRE->setObjectName(QStringLiteral("FileInfoRE"));
  FileInfoRE->setReadOnly(true);
  FileInfoRE->setLineWrapMode(QPlainTextEdit::NoWrap);
  FileInfoRE->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FileInfoRE->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab stops wide enough that the label runs of one, two or three tabs
  // end in the same column, whatever the font.
  const QFontMetrics fm(FileInfoRE->font());
  // A label 150 pixels wide gives stops of 150 / 2 + 8 = 83, so two of them (166) reach past it;
  // 48 is the lower limit.
  FileInfoRE->setTabStopDistance(
      std::max<qreal>(fm.horizontalAdvance(QStringLiteral("Un-Fragmented Clusters")) / 2.0 + 8, 48));
  layout->addWidget(FileInfoRE);
}

void TFrmFileInfo::SetLines(const QStringList& lines) {
  FileInfoRE->clear();
  FileInfoRE->setPlainText(lines.join(QLatin1Char('\n')));
}

int TFrmFileInfo::ShowModal() {
  // Centres on the parent's outer frame; rect().center() is half this window's own size.
  if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
  return exec();
}
