// The filter box above the listing: the shown rows narrow as the user
// types, by name in Explorer View and by full path in List View; the status
// bar counts the files shown. Escape clears it and returns to the list.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class TArchiveModel;

class TFilterBar : public QWidget {
  Q_OBJECT
 public:
  // status: the label the file count goes to; list: where Escape returns.
  TFilterBar(TArchiveModel* model, QLabel* status, QWidget* parent = nullptr);

  // Find: the box takes the focus with its text selected.
  void Focus();
  // Escape: the box empties, every row shows and the list takes the focus.
  void Clear();
  // The count of files as the status bar shows it: " 3259 Files", or
  // "12 of 3,259 files" while the filter narrows the rows.
  QString CountText() const;
  // Where Escape puts the focus.
  std::function<QWidget*()> List;

  QLineEdit* Edit;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowCount();

  TArchiveModel* model_;
  QLabel* status_;
};
