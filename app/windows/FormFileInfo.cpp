#include "FormFileInfo.h"
#include "WindowFlags.h"

#include <QFontMetricsF>
#include <QMap>
#include <QTextDocument>
#include <QTextOption>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TFrmFileInfo::TFrmFileInfo(QWidget* parent)
    : QDialog(parent, DialogFrame()) {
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
  layout->addWidget(FileInfoRE);
}

// The report's labels are followed by one to three tabs, fewer after the
// longer labels, so that the values meet in one column. Tab stops are
// placed where that works for this font: a label followed by n of m tabs
// ends before stop m - n + 1 and at or after stop m - n.
void TFrmFileInfo::SetLines(const QStringList& lines) {
  const QFontMetricsF fm(FileInfoRE->font());
  QMap<int, qreal> widest;  // by tab count
  int most = 0;
  for (const QString& line : lines) {
    const int tab = line.indexOf(QLatin1Char('\t'));
    if (tab < 0) continue;
    int n = 0;
    while (tab + n < line.size() && line[tab + n] == QLatin1Char('\t')) ++n;
    widest[n] = std::max(widest.value(n), fm.horizontalAdvance(line.left(tab)));
    most = std::max(most, n);
  }
  QList<QTextOption::Tab> stops;
  qreal previous = 0;
  for (int stop = 1; stop <= most; ++stop) {
    const qreal at = std::max(previous + 8, widest.value(most - stop + 1) + 6);
    stops << QTextOption::Tab(at, QTextOption::LeftTab);
    previous = at;
  }
  QTextOption option = FileInfoRE->document()->defaultTextOption();
  option.setTabs(stops);
  FileInfoRE->document()->setDefaultTextOption(option);
  FileInfoRE->clear();
  FileInfoRE->setPlainText(lines.join(QLatin1Char('\n')));
}

int TFrmFileInfo::ShowModal() {
  if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
  return exec();
}
