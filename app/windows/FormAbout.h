// The About box: banner, the version, credits and a Close button.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TFrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmAbout(QWidget* parent = nullptr);
  int ShowModal();
  QLabel* Version;
  QPushButton* CloseButton;
};
