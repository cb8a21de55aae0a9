// What Test Archive found: a sound archive says so; otherwise each finding
// with the entry it concerns, then the notes.
#pragma once

#include "corvanta/Outcomes.h"

#include <QDialog>


class QLabel;
class QTreeWidget;

class TFrmTestArchive : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmTestArchive(QWidget* parent = nullptr);
  // archiveName: the file's name, as the heading shows it.
  void Show(const QString& archiveName, const corvanta::CheckResult& result);
  // The heading: "game.vfs is sound: no problems found." or "3 problems
  // found in game.vfs".
  static QString Heading(const QString& archiveName, const corvanta::CheckResult& result);

  QLabel* Summary;
  QTreeWidget* Findings;  // kind, entry, what is wrong; notes last
};
