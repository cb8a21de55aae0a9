/*
 * Collects the name, geometry and id string for a new archive and checks them, without creating or
 * deleting a file itself. A change in either size field runs ClusterSizeEditChange, which
 * refreshes the space label. OkClick checks in a fixed order, name, whole numbers, geometry, then
 * replacement, and each failure returns with the dialog still open. Accepted is set only after all
 * of them pass, and the values are then read from the fields.
 */
#include "FormNewVFS.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "corvanta/Text.h"
#include "UiText.h"
#include "ModalFrames.h"
#include "WindowFlags.h"

namespace {

void ErrorBox(const QString& text) {
  TMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
  box.exec();
}

// A whole number as the fields take it: signed 32 bits.
bool ParseWhole(const QString& text, int32_t& value) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  if (ok) value = v;
  return ok;
}

// Asks before an existing file is replaced; No is the answer Enter gives.
bool ConfirmReplace(const QString& path) {
  TMessageBox box(QMessageBox::Warning, QStringLiteral("Create New VFS"),
                  QStringLiteral("%1 already exists.\n\nReplace it? The file and its hash list "
                                 "beside it are deleted.")
                      .arg(QFileInfo(path).fileName()),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

// The start values are set only here, so the fields keep what was typed when the same dialog is
// shown again. 4096 times 12800 gives the space label 52428800 bytes to begin with.
TFrmNewVFS::TFrmNewVFS(QWidget* parent)
    : QDialog(parent, DialogFrame()) {
  setObjectName(QStringLiteral("FrmNewVFS"));
  setWindowTitle(QStringLiteral("Create New VFS"));
  setModal(true);
  setFixedSize(497, 359);

  Image1 = new QLabel(this);
  Image1->setPixmap(QPixmap(QStringLiteral(":/corvanta/banner_new.png")));
  Image1->setGeometry(0, 0, 497, 89);

  auto label = [this](const QString& text, int y) {
    auto* l = new QLabel(text, this);
    l->setGeometry(16, y, 160, 16);
    return l;
  };
  auto edit = [this](const char* name, const QString& text, int y, int width) {
    auto* e = new QLineEdit(text, this);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(16, y, width, 22);
    return e;
  };
  label(QStringLiteral("Filename"), 98);
  FilenameEdit = edit("FilenameEdit", QString(), 116, 384);
  SaveAsButton = new QPushButton(QStringLiteral("Save As"), this);
  SaveAsButton->setObjectName(QStringLiteral("SaveAsButton"));
  SaveAsButton->setGeometry(406, 114, 75, 25);
  label(QStringLiteral("Cluster Size"), 146);
  ClusterSizeEdit = edit("ClusterSizeEdit", QStringLiteral("4096"), 164, 137);
  ActualSpaceLabel = new QLabel(QStringLiteral("Actual Space: 0 MB"), this);
  ActualSpaceLabel->setObjectName(QStringLiteral("ActualSpaceLabel"));
  ActualSpaceLabel->setGeometry(160, 164, 321, 61);
  ActualSpaceLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  QFont big = ActualSpaceLabel->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  ActualSpaceLabel->setFont(big);
  label(QStringLiteral("Number of Clusters"), 194);
  NumClustersEdit = edit("NumClustersEdit", QStringLiteral("12800"), 212, 137);
  label(QStringLiteral("Max number of Root Files"), 242);
  MaxNumRootFilesEdit = edit("MaxNumRootFilesEdit", QStringLiteral("64"), 260, 137);
  label(QStringLiteral("IdString"), 290);
  IdStringEdit = edit("IdStringEdit", QString(), 308, 465);
  IdStringEdit->setMaxLength(255);

  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(8, 336 - 4, 481, 2);
  OkButton = new QPushButton(QStringLiteral("Ok"), this);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  OkButton->setGeometry(325, 334, 75, 22);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setGeometry(406, 334, 75, 22);
  // None is a default button: Enter in a field doesn't create the archive.
  for (QPushButton* b : {SaveAsButton, OkButton, CancelButton}) {
    // Dialog buttons are auto-default unless told otherwise, so clearing the default alone
    // wouldn't stop Enter from pressing one.
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  setTabOrder(FilenameEdit, SaveAsButton);
  setTabOrder(SaveAsButton, ClusterSizeEdit);
  setTabOrder(ClusterSizeEdit, NumClustersEdit);
  setTabOrder(NumClustersEdit, MaxNumRootFilesEdit);
  setTabOrder(MaxNumRootFilesEdit, IdStringEdit);
  setTabOrder(IdStringEdit, OkButton);
  setTabOrder(OkButton, CancelButton);

  SaveDialog = new QFileDialog(this, QString(), QString(), QStringLiteral("Virtual File System (*.vfs)"));
  SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
  SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog->setDefaultSuffix(QStringLiteral("vfs"));
  SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
  // ConfirmReplace asks when Ok is pressed, for typed names too; asking here as well would put the
  // question twice.
  SaveDialog->setOption(QFileDialog::DontConfirmOverwrite);

  connect(SaveAsButton, &QPushButton::clicked, this, &TFrmNewVFS::SaveAsClick);
  connect(OkButton, &QPushButton::clicked, this, &TFrmNewVFS::OkClick);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ClusterSizeEdit, &QLineEdit::textChanged, this, &TFrmNewVFS::ClusterSizeEditChange);
  connect(NumClustersEdit, &QLineEdit::textChanged, this, &TFrmNewVFS::ClusterSizeEditChange);
}

void TFrmNewVFS::showEvent(QShowEvent* event) {
  Accepted = false;
  // The constructor fills the fields before their signals are connected, so the label needs this
  // first calculation.
  ClusterSizeEditChange();
  QDialog::showEvent(event);
}

int TFrmNewVFS::ShowModal() {
  Accepted = false;
  // Centres on the part of the primary screen that panels leave free, not on the parent. With no
  // screen the position is left alone.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  return exec();
}

// Runs at each change of the text, so an empty or half-typed number shows as Error in the label
// and opens no box. Both factors are made unsigned before they are multiplied because signed
// overflow is undefined in C++; 65536 times 65536 wraps to 0.
QString TFrmNewVFS::ActualSpaceText(const QString& clusterSize, const QString& numClusters) {
  int32_t cs = 0, nc = 0;
  if (!ParseWhole(clusterSize, cs) || !ParseWhole(numClusters, nc))
    return QStringLiteral("Actual Space: Error");
  // A signed 32-bit product that wraps, shown as unsigned.
  const uint32_t product = uint32_t(cs) * uint32_t(nc);
  return QStringLiteral("Actual Space: ") + SizeText(product);
}

void TFrmNewVFS::ClusterSizeEditChange() {
  ActualSpaceLabel->setText(ActualSpaceText(ClusterSizeEdit->text(), NumClustersEdit->text()));
}

void TFrmNewVFS::SaveAsClick() {
  // The prefix matters: plain Accepted is this class's own flag, while QDialog::Accepted is the
  // code exec returns. Cancelling leaves the typed filename as it was.
  if (SaveDialog->exec() == QDialog::Accepted && !SaveDialog->selectedFiles().isEmpty())
    FilenameEdit->setText(SaveDialog->selectedFiles().first());
}

// Text that isn't a number reads as 0 here, so the three getters are sure to give checked values
// only after OkClick has gone through the fields.
uint32_t TFrmNewVFS::ClusterSize() const { return uint32_t(ClusterSizeEdit->text().toInt()); }
uint32_t TFrmNewVFS::NumClusters() const { return uint32_t(NumClustersEdit->text().toInt()); }
int32_t TFrmNewVFS::MaxNumRootFiles() const { return MaxNumRootFilesEdit->text().toInt(); }

void TFrmNewVFS::OkClick() {
  if (FilenameEdit->text().isEmpty()) {
    ErrorBox(QStringLiteral("Type a filename, or choose one with Save As."));
    return;
  }
  struct TField {
    QLineEdit* Edit;
    const char* Message;
  };
  const TField fields[] = {
      {ClusterSizeEdit, "Cluster Size may only be a whole number"},
      {NumClustersEdit, "Number of Clusters may only be a whole number"},
      {MaxNumRootFilesEdit, "Max Number of Root Files may only be a whole number"},
  };
  // Filled in the order of fields: cluster size, number of clusters, root files. The geometry
  // check below picks them by that position.
  int32_t values[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (!ParseWhole(fields[i].Edit->text(), values[i])) {
      ErrorBox(QString::fromLatin1(fields[i].Message));
      return;
    }
    // Written back in plain form, so 064 becomes 64 and the getters read exactly what was checked.
    // When a later field fails, the ones before it have already been rewritten.
    fields[i].Edit->setText(QString::number(values[i]));
  }
  // Geometries the format can't use are refused here, before the open
  // archive is closed or anything is written.
  const std::string problem = corvanta::GeometryProblem(
      uint64_t(std::max(values[0], 0)), uint64_t(std::max(values[1], 0)),
      uint64_t(std::max(values[2], 0)));
  // Negative numbers were raised to 0 for the check: cast straight to uint64_t, -1 would become
  // 18446744073709551615. An empty text means there is no objection.
  if (!problem.empty()) {
    ErrorBox(QStringLiteral("This archive can't be created: %1.").arg(QString::fromStdString(problem)));
    return;
  }
  // Asked last, so the question about replacing a file doesn't come up for numbers that are
  // refused anyway. No keeps the dialog open with Accepted still false.
  if (QFileInfo::exists(FilenameEdit->text()) && !ConfirmReplace(FilenameEdit->text())) return;
  Accepted = true;
  accept();
}
