/*
 * Builds and runs the dialog that collects disk paths and the one archive directory to store them
 * in. Rows reach Lst from the two pickers or from AddPath, with the full disk path in the second
 * column; Dirlst rows carry the archive path as item data. When the program shows the dialog,
 * showEvent rebuilds the directories, chooses a target and lays out the form for the main window's
 * view mode. Job then reads the user's choice from both lists.
 */
#include "VFSAddForm.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include <algorithm>

#include "AppGlobals.h"
#include "FormSelectDir.h"
#include "UiText.h"
#include "corvanta/Archive.h"
#include "Zarvik1.h"
#include "Settings.h"
#include "WindowFlags.h"

TFrmAddFile::TFrmAddFile(QWidget* parent)
    : QDialog(parent, DialogFrame()) {
  setObjectName(QStringLiteral("FrmAddFile"));
  setWindowTitle(QStringLiteral("Add Files"));
  setModal(true);
  setFixedSize(601, 508);

  Image1 = new QLabel(this);
  Image1->setPixmap(QPixmap(QStringLiteral(":/corvanta/banner_add.png")));
  Image1->setGeometry(0, 0, 601, 89);
  auto* bevel2 = new QFrame(this);
  bevel2->setFrameShape(QFrame::HLine);
  bevel2->setFrameShadow(QFrame::Sunken);
  bevel2->setGeometry(0, 89, 601, 2);

  // Lst gets no geometry here: its place depends on the view mode, which showEvent reads.
  Lst = new QTreeWidget(this);
  Lst->setObjectName(QStringLiteral("Lst"));
  Lst->setColumnCount(2);
  Lst->setHeaderLabels({QStringLiteral("Filename"), QStringLiteral("Fullname")});
  Lst->setColumnWidth(0, 181);
  Lst->setColumnWidth(1, 50);
  Lst->setRootIsDecorated(false);
  Lst->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Lst->setSelectionBehavior(QAbstractItemView::SelectRows);
  Lst->setIconSize(QSize(16, 16));

  Dirlst = new QTreeWidget(this);
  Dirlst->setObjectName(QStringLiteral("Dirlst"));
  Dirlst->setColumnCount(1);
  Dirlst->setHeaderLabels({QStringLiteral("Directories")});
  Dirlst->setColumnWidth(0, 389);
  Dirlst->setRootIsDecorated(false);
  Dirlst->setSelectionMode(QAbstractItemView::SingleSelection);
  Dirlst->setGeometry(201, 104, 392, 325);
  connect(Dirlst, &QTreeWidget::itemSelectionChanged, this, &TFrmAddFile::OKEnabled);

  PathLabel = new QLabel(this);
  PathLabel->setObjectName(QStringLiteral("PathLabel"));
  PathLabel->setGeometry(8, 98, 585, 18);

  Button1 = new QPushButton(QStringLiteral("Add File"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button4 = new QPushButton(QStringLiteral("Add Dir"), this);
  Button4->setObjectName(QStringLiteral("Button4"));
  Button2 = new QPushButton(QStringLiteral("Remove"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button1->setGeometry(8, 436, 75, 25);
  Button4->setGeometry(89, 436, 75, 25);
  Button2->setGeometry(170, 436, 75, 25);
  auto* bevel1 = new QFrame(this);
  bevel1->setFrameShape(QFrame::HLine);
  bevel1->setFrameShadow(QFrame::Sunken);
  bevel1->setGeometry(8, 468, 585, 2);
  OKButton = new QPushButton(QStringLiteral("Ok"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(437, 476, 75, 25);
  Button3 = new QPushButton(QStringLiteral("Cancel"), this);
  Button3->setObjectName(QStringLiteral("Button3"));
  Button3->setGeometry(518, 476, 75, 25);
  // Keeps Enter from pressing a button, which QDialog would otherwise do with an auto-default one.
  for (QPushButton* b : {Button1, Button4, Button2, OKButton, Button3}) b->setAutoDefault(false);

  OpenDialog = new QFileDialog(this, QString(), QString(), QStringLiteral("Any File (*)"));
  OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
  OpenDialog->setFileMode(QFileDialog::ExistingFiles);
  OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog->setOption(QFileDialog::ReadOnly, false);

  connect(Button1, &QPushButton::clicked, this, &TFrmAddFile::Button1Click);
  connect(Button4, &QPushButton::clicked, this, &TFrmAddFile::Button4Click);
  connect(Button2, &QPushButton::clicked, this, &TFrmAddFile::Button2Click);
  connect(OKButton, &QPushButton::clicked, this, [this] {
    // Set before accept, so that it holds by the time ShowModal returns; Cancel leaves it false,
    // as showEvent set it.
    OkPressed = true;
    accept();
  });
  connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
  OkPressed = false;
  PreFilled = false;
}

int TFrmAddFile::ShowModal() {
  if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
  return exec();
}

void TFrmAddFile::showEvent(QShowEvent* event) {
  // Shown again by the window manager (after a minimise): the list stays.
  if (event->spontaneous()) return QDialog::showEvent(event);
  OKButton->setEnabled(false);
  // PreFilled saves rows added before the dialog is shown, for one showing only: it is reset at
  // once, so the next one starts with an empty list unless the flag is set again.
  if (!PreFilled) Lst->clear();
  PreFilled = false;
  BuildDirList();
  // Has to follow BuildDirList, which empties Dirlst and selects Root. In List View, or at the
  // root (-1), Root stays the target.
  if (!FrmMain->ListViewMode && FrmMain->CurrentDir != -1) SelectDirItem(uint32_t(FrmMain->CurrentDir));
  if (FrmMain->ListViewMode) {
    Dirlst->show();
    PathLabel->hide();
    Lst->setGeometry(8, 104, 185, 325);
  } else {
    // Even while hidden, Dirlst holds the selection: the label shows it, and Job takes the target
    // from it.
    Dirlst->hide();
    PathLabel->show();
    Lst->setGeometry(8, 120, 585, 309);
    const QList<QTreeWidgetItem*> selected = Dirlst->selectedItems();
    const QString caption = selected.isEmpty() ? QStringLiteral("Root") : selected.first()->text(0);
    PathLabel->setText(AsciiLowerQ(caption) == QLatin1String("root")
                           ? QStringLiteral("Address: Root")
                           : QStringLiteral("Address: Root/") + DisplayPath(caption));
  }
  OkPressed = false;
  OKEnabled();
  QDialog::showEvent(event);
}

// Fills Dirlst from the open archive, or with Root alone when none is open. Any earlier choice of
// target is replaced by Root.
void TFrmAddFile::BuildDirList() {
  Dirlst->clear();
  QList<QTreeWidgetItem*> items;
  if (corvanta::Archive* archive = FrmMain->Archive()) {
    const corvanta::Archive& tree = *archive;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i) {
      const corvanta::Entry n = tree.Node(i);
      if (!n.IsLive() || !corvanta::HasAttr(n.Attribs(), corvanta::AttrDirectory)) continue;
      auto* item = new QTreeWidgetItem({FromArchive(n.Path())});
      // The text is converted for display, so the path's own bytes are kept beside it for Job to
      // hand back unchanged.
      item->setData(0, Qt::UserRole, QByteArray::fromStdString(n.Path()));
      items << item;
    }
  }
  std::stable_sort(items.begin(), items.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return QString::localeAwareCompare(a->text(0), b->text(0)) < 0;
  });
  // Put in after the sort so that Root stays on top whatever the directories are called. Its empty
  // path stands for the root level.
  auto* root = new QTreeWidgetItem({QStringLiteral("Root")});
  root->setData(0, Qt::UserRole, QByteArray());
  items.prepend(root);
  Dirlst->addTopLevelItems(items);
  Dirlst->setCurrentItem(root);
  root->setSelected(true);
  OKEnabled();
}

// Rows don't carry node numbers, so the row is found by comparing paths through AsciiLowerQ. When
// the node is out of range, not live or not listed, the selection stays as it was.
void TFrmAddFile::SelectDirItem(uint32_t node) {
  corvanta::Archive* archive = FrmMain->Archive();
  if (!archive || node >= archive->NodeCount() || !archive->Node(node).IsLive()) return;
  const QString path = AsciiLowerQ(FromArchive(archive->Node(node).Path()));
  for (int i = 0; i < Dirlst->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Dirlst->topLevelItem(i);
    if (AsciiLowerQ(item->text(0)) != path) continue;
    Dirlst->clearSelection();
    Dirlst->setCurrentItem(item);
    item->setSelected(true);
    Dirlst->scrollToItem(item, QAbstractItemView::PositionAtTop);
    return;
  }
}

// Ok needs a target and at least one source. Dirlst's selection signal calls this, but nothing
// watches Lst, so code that adds or removes its rows has to call it afterwards; AddListEntry and
// AddPath leave that to their callers.
void TFrmAddFile::OKEnabled() {
  OKButton->setEnabled(!Dirlst->selectedItems().isEmpty() && Lst->topLevelItemCount() > 0);
}

void TFrmAddFile::AddListEntry(const QString& caption, const QString& fullName, int imageIndex) {
  auto* item = new QTreeWidgetItem({caption, fullName});
  item->setIcon(0, FrmMain->FileTypeList.Icon(imageIndex));
  Lst->addTopLevelItem(item);
}

void TFrmAddFile::AddPath(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir())
    AddListEntry(LastPathPart(path), path, 1);
  else
    AddListEntry(info.fileName(), path,
                 FrmMain->GetTypeImageIndex(TFileTypeList::ExtensionOf(info.fileName())));
}

void TFrmAddFile::Button1Click() {
  OpenDialog->setDirectory(settings::LastFolder(settings::TFolder::Add));
  if (OpenDialog->exec() != QDialog::Accepted) return;
  settings::SetLastFolder(settings::TFolder::Add, OpenDialog->directory().absolutePath());
  for (const QString& file : OpenDialog->selectedFiles()) {
    const QFileInfo info(file);
    AddListEntry(info.fileName(), file,
                 FrmMain->GetTypeImageIndex(TFileTypeList::ExtensionOf(info.fileName())));
  }
  OKEnabled();
}

void TFrmAddFile::Button4Click() {
  FrmSelectDir->ShowModal();
  if (!FrmSelectDir->OkPressed) return;
  const QString path = FrmSelectDir->SelectedPath();
  // Saves the folder that holds the chosen one: /data/docs saves /data, where Add File then opens.
  settings::SetLastFolder(settings::TFolder::Add, QFileInfo(path).absolutePath());
  AddListEntry(LastPathPart(path), path, 1);
  OKEnabled();
}

void TFrmAddFile::Button2Click() {
  // Deleting a tree item also takes it out of its tree, so no separate removal is needed.
  qDeleteAll(Lst->selectedItems());
  OKEnabled();
}

// Copies the choice out of the widgets, so the job no longer depends on them. Without a selected
// directory Target stays empty, which means the root level; Keep isn't filled here.
TAddJob TFrmAddFile::Job() const {
  TAddJob job;
  const QList<QTreeWidgetItem*> selected = Dirlst->selectedItems();
  if (!selected.isEmpty()) job.Target = selected.first()->data(0, Qt::UserRole).toByteArray().toStdString();
  for (int i = 0; i < Lst->topLevelItemCount(); ++i) job.Sources << Lst->topLevelItem(i)->text(1);
  return job;
}

// Takes either kind of slash and first drops one at the end: /data/docs/ gives docs. Without a
// separator lastIndexOf returns -1, so mid starts at 0 and returns the whole name; a lone slash
// gives an empty string.
QString TFrmAddFile::LastPathPart(const QString& path) {
  QString p = path;
  if (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\'))) p.chop(1);
  const int sep = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
  return p.mid(sep + 1);
}
