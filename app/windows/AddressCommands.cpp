// The address bar and Find.
#include "MainFormParts.h"

// Lists the shown folder first, then its parents up to "Root": for maps/town that is
// "Root/maps/town", "Root/maps", "Root". At the top level CurrentDir is -1, the loop doesn't run,
// and "Root" stands alone.
void TFrmMain::AddressComboBuildList() {
  // Changing the entries can fire the combo's change signal; AddressComboChange returns at once
  // while this is set.
  UpdatingGuard = true;
  if (archive_) {
    const QIcon folder = FileTypeList.Icon(1);
    QStringList texts;
    const corvanta::Archive& tree = *archive_;
    int32_t node = CurrentDir;
    while (node >= 0 && uint32_t(node) < tree.NodeCount() && tree.Node(uint32_t(node)).IsLive()) {
      const corvanta::Entry n = tree.Node(uint32_t(node));
      texts << QStringLiteral("Root/") + DisplayPath(FromArchive(n.Path()));
      node = n.Parent();
    }
    texts << QStringLiteral("Root");
    for (int i = 0; i < texts.size(); ++i) {
      if (i < AddressCombo->count()) AddressCombo->setItemText(i, texts[i]);
      else AddressCombo->addItem(folder, texts[i]);
    }
    while (AddressCombo->count() > texts.size()) AddressCombo->removeItem(AddressCombo->count() - 1);
    AddressCombo->setCurrentIndex(0);
  } else {
    AddressCombo->clear();
  }
  // More than one entry means that the shown folder has a parent to go back to.
  BackButton->setEnabled(AddressCombo->count() > 1);
  UpdatingGuard = false;
}

void TFrmMain::AddressComboChange() {
  if (UpdatingGuard || AddressBusy || !archive_) return;
  const int selected = AddressCombo->currentIndex();
  // Entry 0 is the folder already shown and -1 is no entry, so neither leads anywhere.
  if (selected <= 0) return;
  // Removing entries below moves the current index, which could call this method again in the
  // middle of its work.
  AddressBusy = true;
  const QString text = AddressCombo->itemText(selected);
  if (AsciiLowerQ(text) == QLatin1String("root")) {
    CurrentDir = -1;
    while (AddressCombo->count() > 1) AddressCombo->removeItem(0);
    AddressCombo->setCurrentIndex(0);
  } else {
    // mid(5) cuts off "Root/", so "Root/maps" is looked up as "maps", in lower case.
    const auto path = ToArchive(AsciiLowerQ(ArchivePathText(text.mid(5))));
    const uint32_t node = path ? archive_->Find(*path) : NoEntry;
    if (node != NoEntry) CurrentDir = int32_t(node);
    // The entries above the chosen one are folders inside it. With "Root/a/b/c", "Root/a/b",
    // "Root/a", "Root" and entry 2 chosen, two removals leave "Root/a" on top, the order
    // AddressComboBuildList makes.
    for (int i = 0; i < selected; ++i) AddressCombo->removeItem(0);
    AddressCombo->setCurrentIndex(0);
  }
  UpdateLst(false);
  BackButton->setEnabled(AddressCombo->count() > 1);
  AddressBusy = false;
  UpdateFileInfo();
}

// Opens the folder typed; for a file, opens the folder that holds it and selects its row. An
// address that isn't found leaves CurrentDir and the listing as they were.
void TFrmMain::GoToAddress(const QString& typed) {
  if (!archive_) return;
  // "Root", "Root/maps", "/maps", "maps/" and "maps\\town" all name places.
  QString path = DisplayPath(typed.trimmed());
  if (path.compare(QLatin1String("root"), Qt::CaseInsensitive) == 0) path.clear();
  else if (path.startsWith(QLatin1String("root/"), Qt::CaseInsensitive)) path = path.mid(5);
  while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  const corvanta::Archive& tree = *archive_;
  int32_t directory = -1;
  uint32_t file = NoEntry;
  if (!path.isEmpty()) {
    const auto stored = ToArchive(AsciiLowerQ(ArchivePathText(path)));
    const uint32_t node = stored ? tree.Find(*stored) : NoEntry;
    if (node == NoEntry || node >= tree.NodeCount() || !tree.Node(node).IsLive()) {
      // Puts the current entry's text back in place of the address that failed.
      AddressCombo->setEditText(AddressCombo->itemText(AddressCombo->currentIndex()));
      StatusPanel1->setText(QStringLiteral("The archive holds no folder or file %1").arg(path));
      return;
    }
    if (HasAttr(tree.Node(node).Attribs(), AttrDirectory)) {
      directory = int32_t(node);
    } else {
      // For a file at the top level Parent() has to be -1, the value CurrentDir uses for the root.
      directory = tree.Node(node).Parent();
      file = node;
    }
  }
  StatusPanel1->clear();
  CurrentDir = directory;
  AddressComboBuildList();
  UpdateLst(false);
  // Row numbers belong to the new listing, so the file is looked for only after UpdateLst has run.
  for (int r = 0; r < Model->RowCount(); ++r)
    if (Model->Row(r).Node == file) {
      const QModelIndex index = Model->index(r, 0);
      Selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      LstIcons->scrollTo(index);
    }
  UpdateFileInfo();
}

void TFrmMain::FindClick() {
  if (!archive_) return;
  QInputDialog ask(this, DialogFrame());
  ask.setObjectName(QStringLiteral("FindDialog"));
  ask.setWindowTitle(QStringLiteral("Find"));
  ask.setLabelText(QStringLiteral("Select the names that contain:"));
  ask.setTextValue(lastFind_);
  if (ask.exec() != QDialog::Accepted || ask.textValue().isEmpty()) return;
  lastFind_ = ask.textValue();
  // Each matching row adds one range across all columns, which is why found.size() can serve as
  // the number of matching names in the status text.
  QItemSelection found;
  int first = -1;
  for (int r = 0; r < Model->RowCount(); ++r)
    if (Model->Row(r).Caption.contains(lastFind_, Qt::CaseInsensitive)) {
      found.select(Model->index(r, 0), Model->index(r, TArchiveModel::ColumnCount - 1));
      if (first < 0) first = r;
    }
  UpdatingGuard = true;
  // With no match, found is empty and this just clears the old selection.
  Selection->select(found, QItemSelectionModel::ClearAndSelect);
  if (first >= 0) {
    // NoUpdate moves the current row to the first match without dropping the other selected rows.
    Selection->setCurrentIndex(Model->index(first, 0), QItemSelectionModel::NoUpdate);
    static_cast<QAbstractItemView*>(Lst->currentWidget())->scrollTo(Model->index(first, 0));
  }
  UpdatingGuard = false;
  UpdateFileInfo();
  StatusPanel1->setText(QStringLiteral("%1 of %2 names contain %3")
                            .arg(QLocale().toString(qlonglong(found.size())),
                                 QLocale().toString(Model->RowCount()), lastFind_));
}
