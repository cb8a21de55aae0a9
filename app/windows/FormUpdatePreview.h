// What Update from Folder would change, before anything is written: the
// files added and replaced and, when asked for, the entries removed.
#pragma once

#include <QDialog>

#include <vector>

#include "corvanta/Requests.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QTreeWidget;

class TFrmUpdatePreview : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmUpdatePreview(QWidget* parent = nullptr);
  // changes: a dry run's plan made with removals, which the box shows only
  // while "delete entries the folder lacks" is ticked.
  void SetPlan(const QString& folder, const QString& target, std::vector<corvanta::UpdateChange> changes);
  bool DeleteMissing() const;
  // The files among the changes, removals only when asked for.
  struct TCounts {
    uint64_t Added = 0, Replaced = 0, Removed = 0;
  };
  static TCounts Count(const std::vector<corvanta::UpdateChange>& changes, bool removals);
  // The changes as listed now: "A maps/new.dat", "M readme.txt", "D old/".
  QStringList Listed() const;

  QLabel* Heading;
  QCheckBox* DeleteBox;
  QTreeWidget* Changes;
  QLabel* Summary;
  QDialogButtonBox* Buttons;

 private:
  void ShowChanges();
  std::vector<corvanta::UpdateChange> plan_;
};
