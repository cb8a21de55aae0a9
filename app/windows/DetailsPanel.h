// The details panel beside Explorer View: the heading "Details", then the
// name of what is selected (or of the shown folder) and what it is.
#pragma once

#include <QFrame>

#include <functional>
#include <vector>

#include "ArchiveModel.h"

class QLabel;

class TDetailsPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TDetailsPanel(QWidget* parent = nullptr);

  // Describes the selected rows; with none, the shown folder (its entry's
  // name, or "Root"). typeNameOf names a file's type.
  void Describe(const std::vector<const TListRow*>& selected, const QString& folderName,
                const std::function<QString(const QString& fileName)>& typeNameOf);

  QWidget* Inner;  // hidden until the first open
  QLabel* Heading;
  QLabel* NameLabel;
  QLabel* InfoLabel;
};
