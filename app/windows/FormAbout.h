// The About box: banner, credits and a Close button.
#pragma once

#include <QDialog>

class QPushButton;

class TFrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmAbout(QWidget* parent = nullptr);
  int ShowModal();
  QPushButton* CloseButton;
};
