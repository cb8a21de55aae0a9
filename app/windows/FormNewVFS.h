// The new-archive dialog: where to save it and its geometry.
#pragma once

#include <QDialog>

#include <cstdint>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;

class TFrmNewVFS : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmNewVFS(QWidget* parent = nullptr);
  int ShowModal();
  void ClusterSizeEditChange();
  // "Actual Space: " and the product of the two texts, wrapped at 32 bits,
  // or "Error" when either is not a whole number.
  static QString ActualSpaceText(const QString& clusterSize, const QString& numClusters);

  QLabel* Image1;
  QLineEdit* FilenameEdit;
  QPushButton* SaveAsButton;
  QLineEdit* ClusterSizeEdit;
  QLabel* ActualSpaceLabel;
  QLineEdit* NumClustersEdit;
  QLineEdit* MaxNumRootFilesEdit;
  QLineEdit* IdStringEdit;
  QPushButton* OkButton;
  QPushButton* CancelButton;
  QFileDialog* SaveDialog;
  bool Accepted = false;

  // The values "Ok" accepted.
  uint32_t ClusterSize() const;
  uint32_t NumClusters() const;
  int32_t MaxNumRootFiles() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SaveAsClick();
  void OkClick();
};
