// The archive information report: a read-only plain-text view whose tab
// stops line the values up in one column.
#pragma once

#include <QDialog>

class QPlainTextEdit;

class TFrmFileInfo : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmFileInfo(QWidget* parent = nullptr);
  void SetLines(const QStringList& lines);
  int ShowModal();
  QPlainTextEdit* FileInfoRE;
};
