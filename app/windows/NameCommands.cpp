/*
 * Adds renaming, new folders, moves, archive testing and updating from a folder to the main
 * window, reached through w_. Changes go through RunChange, which hands a request to Worker, waits
 * for it and has the window report and refresh. Between asking and running, entries are held by
 * stored path and looked up again inside the request, since a node number is only good for the
 * tree it was read from. SetArchiveCommands sets writable_, which gates the changing commands, and
 * clears cut_ when no archive is open. The test and the update's dry run use zmCallShared requests
 * instead.
 */
#include "NameCommands.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "AppGlobals.h"
#include "corvanta/Names.h"
#include "corvanta/Requests.h"
#include "DragFileList.h"
#include "FilterBar.h"
#include "FormMessage.h"
#include "FormTestArchive.h"
#include "FormUpdatePreview.h"
#include "ModalFrames.h"
#include "ProgressRelay.h"
#include "RequestReport.h"
#include "UiText.h"
#include "corvanta/Archive.h"
#include "WindowFlags.h"
#include "Zarvik1.h"
#include "Zarvik_Thread.h"

using corvanta::NoEntry;

namespace {

// Stored paths are separated by backslashes, and the empty path is the top level, which takes no
// separator: "" and "a.dat" give "a.dat", "maps" and "a.dat" give "maps\a.dat".
std::string ChildPath(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + '\\' + name;
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "maps\old\a.dat" gives "maps\old"; "a.dat" has no backslash and gives the empty path, the top
// level.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

QString ShownFolderText(const std::string& folder) {
  return folder.empty() ? QStringLiteral("the top level") : DisplayPath(FromArchive(folder));
}

// The text passed in must end in its own verb, since the sentence goes on from it: "the entry to
// rename is" becomes "the entry to rename is no longer stored in the archive".
corvanta::Outcome Gone(const std::string& what) {
  corvanta::Outcome out;
  out.Errors.push_back(what + " no longer stored in the archive");
  return out;
}

// The node of a folder path: -1 for the top level, nullopt when it is gone.
std::optional<int32_t> FolderNode(const corvanta::Archive& tree, const std::string& folder) {
  // Tested before Find because the top level has no node of its own; nullopt is thus left to mean
  // a missing folder and nothing else.
  if (folder.empty()) return -1;
  const uint32_t node = tree.Find(folder);
  if (node == NoEntry) return std::nullopt;
  return int32_t(node);
}

}  // namespace

// The window must already have its model, panels, lists, menus and actions, since all of them are
// used at once here. The window is also the QObject parent and so deletes this object.
TNameCommands::TNameCommands(TFrmMain* window) : QObject(window), w_(window) {
  Filter = new TFilterBar(w_->Model, w_->StatusPanel0, w_->centralWidget());
  // A callback rather than a fixed pointer, because the current view changes between the report
  // and the icons.
  Filter->List = [this] { return static_cast<QWidget*>(View()); };
  if (auto* outer = qobject_cast<QVBoxLayout*>(w_->centralWidget()->layout()))
    outer->insertWidget(outer->indexOf(w_->AddressPanel) + 1, Filter);
  w_->Model->RenameRequested = [this](uint32_t node, const QString& name) {
    corvanta::Archive* a = w_->Archive();
    // The number is checked before Node is asked for it, and turned into a path right away: by the
    // time the timer fires, it might stand for another entry.
    if (!a || node >= a->NodeCount() || !a->Node(node).IsLive()) return;
    // After the editor has closed: the request shows windows of its own.
    QTimer::singleShot(0, this, [this, path = a->Node(node).Path(), name] { Rename(path, name); });
  };
  BuildActions();
  AttachDrops();
  SetArchiveCommands(false);
}

void TNameCommands::BuildActions() {
  // The actions belong to the window, so their shortcuts work there, while their clicks arrive at
  // this object's slots.
  auto action = [this](const QString& caption, const char* name, void (TNameCommands::*slot)(),
                       const QList<QKeySequence>& keys) {
    auto* a = new QAction(caption, w_);
    a->setObjectName(QLatin1String(name));
    a->setShortcuts(keys);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  using K = QKeySequence;
  Rename1 = action(QStringLiteral("Re&name"), "Rename1", &TNameCommands::RenameClick, {K(Qt::Key_F2)});
  NewFolder1 = action(QStringLiteral("New F&older"), "NewFolder1", &TNameCommands::NewFolderClick,
                      {K(Qt::CTRL | Qt::SHIFT | Qt::Key_N)});
  Cut1 = action(QStringLiteral("Cu&t"), "Cut1", &TNameCommands::CutClick, K::keyBindings(K::Cut));
  Paste1 = action(QStringLiteral("&Paste"), "Paste1", &TNameCommands::PasteClick, K::keyBindings(K::Paste));
  TestArchive1 = action(QStringLiteral("Te&st Archive"), "TestArchive1", &TNameCommands::TestArchiveClick, {});
  UpdateFromFolder1 = action(QStringLiteral("&Update from Folder..."), "UpdateFromFolder1",
                             &TNameCommands::UpdateFromFolderClick, {});

  QMenu* commands = w_->CommandsMenu;
  // Taken before anything is inserted, so after() finds the neighbours the menu had at the start.
  const QList<QAction*> entries = commands->actions();
  // Gives the entry behind the anchor, to insert before. In a menu of five, an anchor at index 2
  // gives entry 3; the last one gives nullptr, which makes Qt append.
  auto after = [&](QAction* anchor) {
    const qsizetype at = entries.indexOf(anchor) + 1;
    return at < entries.size() ? entries[at] : nullptr;
  };
  commands->insertAction(after(w_->AddFile1), UpdateFromFolder1);
  QAction* beforeSeparator = after(w_->DeleteFile1);
  // All three insertions use the same anchor, so they line up in call order: Rename, New Folder,
  // separator, Cut, Paste, then what used to follow Delete.
  commands->insertActions(beforeSeparator, {Rename1, NewFolder1});
  commands->insertSeparator(beforeSeparator);
  commands->insertActions(beforeSeparator, {Cut1, Paste1});
  commands->insertAction(w_->Repair1, TestArchive1);

  QMenu* popup = w_->PopupMenu;
  const QList<QAction*> popupEntries = popup->actions();
  const qsizetype at = popupEntries.indexOf(w_->PopDelete) + 1;
  QAction* popupAnchor = at < popupEntries.size() ? popupEntries[at] : nullptr;
  // These are the same action objects as in the Commands menu, so enabling or disabling one shows
  // in both places.
  popup->insertActions(popupAnchor, {Rename1, NewFolder1, Cut1, Paste1});

  // Find now narrows the listing instead of selecting rows.
  disconnect(w_->Find1, &QAction::triggered, w_, nullptr);
  w_->Find1->setText(QStringLiteral("&Find"));
  // The disconnect above has to stay: without it Find would also run what the window had connected
  // to it.
  connect(w_->Find1, &QAction::triggered, Filter, &TFilterBar::Focus);
}

void TNameCommands::AttachDrops() {
  // Installed after the window's own filter, so these see the events first
  // and pass on every drag that isn't of the listing's rows.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(w_->LstReport),
                                  static_cast<QAbstractItemView*>(w_->LstIcons)}) {
    // Drags over the rows arrive at the viewport but key presses at the view itself, so both need
    // the filter.
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
  }
  // Qt sends no drag events to a widget that doesn't accept drops.
  w_->BackButton->setAcceptDrops(true);
  w_->BackButton->installEventFilter(this);
}

// Passing true isn't enough: without an archive everything is turned off, and a read-only one
// leaves only the test and the filter usable.
void TNameCommands::SetArchiveCommands(bool enabled) {
  corvanta::Archive* a = w_->Archive();
  const bool open = enabled && a;
  writable_ = open && !a->IsReadOnly();
  for (QAction* changing : {Rename1, NewFolder1, Cut1, UpdateFromFolder1}) changing->setEnabled(writable_);
  Paste1->setEnabled(writable_ && !cut_.empty());
  TestArchive1->setEnabled(open);
  Filter->setEnabled(open);
  if (!open) {
    Filter->Edit->clear();
    // The paths belong to the archive that was open; kept, they could move entries of the same
    // name in the next one.
    cut_.clear();
  }
}

QAbstractItemView* TNameCommands::View() const {
  return static_cast<QAbstractItemView*>(w_->Lst->currentWidget());
}

// The empty result stands for the top level, and also for List View, no archive or a folder that
// is gone. CurrentDir is known to be within the node range before Node is called with it.
std::string TNameCommands::ShownFolder() const {
  corvanta::Archive* a = w_->Archive();
  if (!a || w_->ListViewMode || w_->CurrentDir < 0 || uint32_t(w_->CurrentDir) >= a->NodeCount() ||
      !a->Node(uint32_t(w_->CurrentDir)).IsLive())
    return {};
  return a->Node(uint32_t(w_->CurrentDir)).Path();
}

std::vector<std::string> TNameCommands::SelectedPaths() const {
  std::vector<std::string> paths;
  corvanta::Archive* a = w_->Archive();
  if (!a) return paths;
  for (int r : w_->SelectedRows()) {
    const uint32_t node = w_->Model->Row(r).Node;
    // Rows whose entry is gone are passed over, so the result can be shorter than the selection,
    // or empty.
    if (node < a->NodeCount() && a->Node(node).IsLive()) paths.push_back(a->Node(node).Path());
  }
  return paths;
}

// Finds the row by node, as the path's place in the listing isn't known. If no row carries the
// node, the selection stays as it was. With edit set, the name's editor opens once the row has
// been scrolled into view.
void TNameCommands::SelectStored(const std::string& path, bool edit) {
  corvanta::Archive* a = w_->Archive();
  const uint32_t node = a ? a->Find(path) : NoEntry;
  for (int r = 0; r < w_->Model->RowCount(); ++r) {
    if (w_->Model->Row(r).Node != node) continue;
    const QModelIndex index = w_->Model->index(r, 0);
    w_->Selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    View()->scrollTo(index);
    if (edit) View()->edit(index);
    return;
  }
}

// ---------------------------------------------------------------------------
// Running a change

bool TNameCommands::RunChange(const TRequestKind& kind, const TRequest& request) {
  // A change asked for while one runs (a drop, an edit's commit) is dropped.
  if (running_) return false;
  // Stays set until Worker is idle again, which covers the whole wait in which another change
  // could be asked for.
  running_ = true;
  bool succeeded = false;
  // The lambda refers to succeeded, kind and request on this stack, so the function mustn't return
  // before WaitIdle below has seen the request end.
  Worker->RequestCall(zmCall, [&] {
    if (corvanta::Archive* archive = w_->Archive()) {
      QString status;
      const corvanta::Outcome outcome = request(*archive, status);
      // A stopped request counts as failed even without errors: its status text is dropped and the
      // callers select nothing.
      succeeded = outcome.Ok() && !outcome.Stopped;
      w_->Pend(ReportOf(kind, outcome));
      if (succeeded && !status.isEmpty()) w_->pendingStatus_ = status;
      w_->Ui([&] { w_->UpdateLst(true); });
    }
    w_->Ui([] { FrmMessage->StartCloseTimer(); });
  });
  w_->WaitForRequest(true);
  Worker->WaitIdle();
  // Cleared before AfterRequest, so a change started from there isn't turned away.
  running_ = false;
  w_->AfterRequest(true);
  return succeeded;
}

// True means go ahead, which includes having nothing to replace. The archive is dereferenced
// without a test, so callers check it first; Move passes an empty newName because the entries keep
// their names.
bool TNameCommands::ConfirmReplace(const std::vector<std::string>& storedPaths, const std::string& target,
                                   const QString& newName) const {
  const corvanta::Archive& archive = *w_->Archive();
  const std::optional<int32_t> into = FolderNode(archive, target);
  if (!into) return true;  // the request says the folder is gone
  std::vector<uint32_t> nodes;
  for (const std::string& path : storedPaths)
    if (const uint32_t node = archive.Find(path); node != NoEntry) nodes.push_back(node);
  QStringList replaced;
  for (const std::string& path : corvanta::MoveReplaces(archive, nodes, *into, newName.toStdString()))
    replaced << QString::fromStdString(path);
  if (replaced.isEmpty()) return true;
  // Only the first ten names are shown, to keep the box small: of 12 replaced files, 10 are
  // listed.
  TMessageBox ask(QMessageBox::Warning, QStringLiteral("Replace"),
                  QStringLiteral("Replace the stored %1?\n\n%2")
                      .arg(replaced.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                           replaced.mid(0, 10).join(QLatin1Char('\n'))),
                  QMessageBox::Yes | QMessageBox::No);
  // Enter and Escape both answer No, so stored files are replaced only on a deliberate Yes.
  ask.setDefaultButton(QMessageBox::No);
  ask.setEscapeButton(QMessageBox::No);
  return ask.exec() == QMessageBox::Yes;
}

// ---------------------------------------------------------------------------
// Rename and New Folder

void TNameCommands::RenameClick() {
  if (!writable_ || w_->Model->RowCount() == 0) return;
  QModelIndex current = w_->Selection->currentIndex();
  const QList<int> selected = w_->SelectedRows();
  // The current row can lie outside the selection, for instance after it was deselected. The first
  // selected row is then renamed instead, and with no selection nothing happens.
  if (!current.isValid() || !w_->Selection->isRowSelected(current.row()))
    current = selected.isEmpty() ? QModelIndex() : w_->Model->index(selected.first(), 0);
  if (!current.isValid()) return;
  const QModelIndex name = w_->Model->index(current.row(), 0);
  View()->scrollTo(name);
  // Only opens the editor; the typed name comes back through RenameRequested, set in the
  // constructor.
  View()->edit(name);
}

void TNameCommands::Rename(const std::string& storedPath, const QString& typed) {
  corvanta::Archive* a = w_->Archive();
  if (!a || !writable_) return;
  const uint32_t node = a->Find(storedPath);
  // Leaving the editor without a change ends here, with no request and no message.
  if (node == NoEntry || typed == FromArchive(NameOf(storedPath))) return;
  const std::string parent = ParentOf(storedPath);
  std::string stored;
  // An empty refusal means the name can be stored. Otherwise the question is skipped and the
  // request still runs, so the refusal is reported like any other failure.
  const bool storable = corvanta::EntryNameRefusal(typed.toStdString(), &stored).empty();
  if (storable && !ConfirmReplace({storedPath}, parent, typed)) return;
  const bool renamed = RunChange(kRenameRequest, [&](corvanta::Archive& archive, QString& status) {
    const uint32_t at = archive.Find(storedPath);
    if (at == NoEntry) return Gone("the entry to rename is");
    status = QStringLiteral("Renamed %1 to %2").arg(FromArchive(NameOf(storedPath)), typed);
    return corvanta::Rename(archive, at, typed.toStdString());
  });
  // Looked up by the name as stored, which may differ from the one typed.
  if (renamed) SelectStored(ChildPath(parent, stored), false);
}

// Tries "New Folder", then "New Folder 2" and so on. With the first two taken, the loop finds both
// and returns "New Folder 3". It dereferences the archive, so one must be open.
QString TNameCommands::FreeFolderName(const std::string& parent) const {
  const corvanta::Archive& tree = *w_->Archive();
  QString name = QStringLiteral("New Folder");
  for (int n = 2; tree.Find(ChildPath(parent, name.toStdString())) != NoEntry; ++n)
    name = QStringLiteral("New Folder %1").arg(n);
  return name;
}

void TNameCommands::NewFolderClick() {
  if (!writable_) return;
  // Empty in List View, so the folder is made at the top level, as the dialog's label says.
  const std::string parent = ShownFolder();
  QString name = FreeFolderName(parent);
  // List View lists no folders to name in place.
  if (w_->ListViewMode) {
    QInputDialog ask(w_, DialogFrame());
    ask.setObjectName(QStringLiteral("NewFolderDialog"));
    ask.setWindowTitle(QStringLiteral("New Folder"));
    ask.setLabelText(QStringLiteral("Name of the new folder at the top level:"));
    ask.setTextValue(name);
    if (ask.exec() != QDialog::Accepted) return;
    name = ask.textValue();
  }
  std::string stored;
  // Called only to fill stored, for selecting the new row; the refusal itself is left to the
  // request to report.
  corvanta::EntryNameRefusal(name.toStdString(), &stored);
  const bool made = RunChange(kNewFolderRequest, [&](corvanta::Archive& archive, QString& status) {
    const std::optional<int32_t> at = FolderNode(archive, parent);
    if (!at) return Gone("the folder " + DisplayPath(FromArchive(parent)).toStdString() + " is");
    status = QStringLiteral("Made the folder %1").arg(name);
    return corvanta::MakeFolder(archive, *at, name.toStdString());
  });
  // The folder already exists under the suggested name when its editor opens, so typing another
  // one is a separate rename request.
  if (made && !w_->ListViewMode) SelectStored(ChildPath(parent, stored), true);
}

// ---------------------------------------------------------------------------
// Moves: Cut and Paste, and drags of the listing's rows

void TNameCommands::CutClick() {
  if (!writable_) return;
  // Nothing in the archive changes until Paste. A new cut replaces the former one, and a cut with
  // nothing selected empties it and disables Paste.
  cut_ = SelectedPaths();
  Paste1->setEnabled(!cut_.empty());
  if (!cut_.empty())
    w_->StatusPanel1->setText(QStringLiteral("%1 cut: Paste moves %2 into the folder shown")
                                  .arg(cut_.size() == 1 ? QStringLiteral("1 entry")
                                                        : GroupedCount(cut_.size()) + QStringLiteral(" entries"),
                                       cut_.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));
}

void TNameCommands::PasteClick() {
  if (!writable_ || cut_.empty()) return;
  // Taken out of cut_ before the move, so a cut serves one Paste, even if the Replace question is
  // answered with No. The local copy also keeps the paths alive should cut_ be cleared during the
  // request.
  const std::vector<std::string> moving = std::exchange(cut_, {});
  Paste1->setEnabled(false);
  Move(moving, ShownFolder());
}

void TNameCommands::Move(const std::vector<std::string>& storedPaths, const std::string& target) {
  // ConfirmReplace comes last, so the user is asked only when the move can otherwise go ahead.
  if (!w_->Archive() || !writable_ || storedPaths.empty() || !ConfirmReplace(storedPaths, target, {})) return;
  RunChange(kMoveRequest, [&](corvanta::Archive& archive, QString& status) {
    const std::optional<int32_t> into = FolderNode(archive, target);
    if (!into) return Gone("the folder " + DisplayPath(FromArchive(target)).toStdString() + " is");
    std::vector<uint32_t> nodes;
    for (const std::string& path : storedPaths)
      if (const uint32_t node = archive.Find(path); node != NoEntry) nodes.push_back(node);
    // Entries that have gone since are skipped without a word; it is an error only when none is
    // left.
    if (nodes.empty()) return Gone("the entries to move are");
    status = QStringLiteral("Moved %1 to %2")
                 .arg(nodes.size() == 1 ? DisplayPath(FromArchive(NameOf(storedPaths.front())))
                                        : GroupedCount(nodes.size()) + QStringLiteral(" entries"),
                      ShownFolderText(target));
    return corvanta::Move(archive, nodes, *into);
  });
}

// Recognises a drag of the listing's rows by its source view or by the type of its data. Other
// drags are left to the window's own filter.
bool TNameCommands::OwnDrag(const QDropEvent* event) const {
  // The rows' file list only promises files; it is never asked for them
  // here, so a move extracts nothing.
  return event->source() == w_->LstReport || event->source() == w_->LstIcons ||
         qobject_cast<const TDragFileList*>(event->mimeData());
}

std::optional<std::string> TNameCommands::DropTarget(QObject* watched, const QPoint& pos) const {
  corvanta::Archive* a = w_->Archive();
  if (!a || !writable_) return std::nullopt;
  const corvanta::Archive& tree = *a;
  if (watched == w_->BackButton) {
    if (w_->ListViewMode || w_->CurrentDir < 0 || uint32_t(w_->CurrentDir) >= tree.NodeCount()) return std::nullopt;
    const int32_t parent = tree.Node(uint32_t(w_->CurrentDir)).Parent();
    // With "maps\old" shown, a drop on the button goes to "maps"; with "maps" shown, it goes to
    // the top level, the empty string. That differs from nullopt, which refuses the drop.
    return parent < 0 ? std::string() : tree.Node(uint32_t(parent)).Path();
  }
  const QModelIndex index = View()->indexAt(pos);
  // The position is relative to the widget the event came to, so it fits indexAt only when that is
  // the current view's viewport. Blank space gives no valid index and refuses the drop.
  if (!index.isValid() || watched != View()->viewport()) return std::nullopt;
  const uint32_t node = w_->Model->Row(index.row()).Node;
  if (node >= tree.NodeCount() || !tree.Node(node).IsLive() || !corvanta::HasAttr(tree.Node(node).Attribs(), corvanta::AttrDirectory))
    return std::nullopt;
  return tree.Node(node).Path();
}

bool TNameCommands::EditorKey(QObject* watched, QEvent* event) const {
  if (event->type() != QEvent::KeyPress || (watched != w_->LstReport && watched != w_->LstIcons)) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  auto* view = static_cast<QWidget*>(watched);
  const QWidget* focus = view->window()->focusWidget();
  // While a name is edited, the focus is on a widget inside the list. When the list itself has it,
  // this is false and Enter opens the row as usual.
  return focus && focus != view && view->isAncestorOf(focus);
}

bool TNameCommands::eventFilter(QObject* watched, QEvent* event) {
  // Enter ends the name's editing; the line edit passes the key on, and
  // the list would open the row as well.
  if (EditorKey(watched, event)) return true;
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return type == QEvent::DragLeave && watched == w_->BackButton;
  // Drag enter and move events both derive from QDropEvent, so the cast holds for all three types.
  // A drag leave event doesn't, which is why it is dealt with above.
  auto* drop = static_cast<QDropEvent*>(event);
  if (!OwnDrag(drop)) return false;
  const std::optional<std::string> target = DropTarget(watched, drop->position().toPoint());
  // Entering is taken anywhere, so the moves over the rows still come.
  const bool takes = target.has_value() || (type == QEvent::DragEnter && writable_);
  if (!takes) {
    // Ignored but still reported as handled, so the window's own filter doesn't take the listing's
    // rows for files from outside.
    drop->ignore();
    return true;
  }
  // The request does the moving. Answering a Qt item view with a move action could make it remove
  // the dragged rows itself.
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  if (type == QEvent::Drop && target) {
    // After the drag has ended: the move shows windows of its own.
    QTimer::singleShot(0, this, [this, paths = SelectedPaths(), to = *target] { Move(paths, to); });
  }
  return true;
}

// ---------------------------------------------------------------------------
// Test Archive

void TNameCommands::TestArchiveClick() {
  corvanta::Archive* a = w_->Archive();
  if (!a) return;
  const std::string path = a->Path();
  corvanta::CheckResult result;
  bool ran = false;  // not when the archive's lock could not be had
  std::string locked;  // another program kept the archive locked
  Worker->RequestCall(zmCallShared, [&] {
    ran = true;
    w_->Progress->Reset();
    corvanta::CheckControl control;
    control.StopRequested = [] { return Worker && Worker->AbortRequest(); };
    // Kilobytes, so the gauge's range holds any archive.
    control.Progress = [this](uint64_t done, uint64_t total) {
      // Example: 1 MiB is 1048576 bytes, so the maximum is 1024 + 1 = 1025. The added 1 keeps it
      // above zero for an archive under 1 KiB, and min() holds sizes from 2 TiB up within an int.
      w_->Progress->SetMax(int(std::min<uint64_t>((total >> 10) + 1, INT32_MAX)));
      w_->Progress->SetPos(int(std::min<uint64_t>(done >> 10, INT32_MAX)));
      w_->Progress->SetStatus(QStringLiteral("Testing: %1 of %2").arg(SizeText(done), SizeText(total)));
    };
    try {
      result = corvanta::Check(path, control);
    } catch (const corvanta::Error& e) {
      // Only a lock is turned into a message here; other errors go on to whoever runs the request.
      if (e.Kind() != corvanta::ErrorKind::Locked) throw;
      locked = e.what();
    }
    w_->Ui([] { FrmMessage->StartCloseTimer(); });
  });
  w_->WaitForRequest(true);
  // The lambda writes to result, ran and locked on this stack, so they are read only once Worker
  // is idle.
  Worker->WaitIdle();
  const QString name = QFileInfo(FromHost(path)).fileName();
  w_->pendingStatus_ = result.Stopped ? QStringLiteral("Test stopped before it ended")
                       : result.Findings.empty()
                           ? QStringLiteral("Test: no problems found")
                           : QStringLiteral("Test: %1 found").arg(result.Findings.size() == 1
                                                                      ? QStringLiteral("1 problem")
                                                                      : GroupedCount(result.Findings.size()) +
                                                                            QStringLiteral(" problems"));
  // Without this, a test that never ran would read "no problems found", since its untouched result
  // has no findings.
  if (!ran || !locked.empty()) w_->pendingStatus_.clear();
  if (!locked.empty()) w_->Pend(QStringLiteral("Error"), QString::fromUtf8(locked.c_str()));
  w_->AfterRequest(false);
  if (!ran || !locked.empty()) return;
  TFrmTestArchive report(w_);
  report.Show(name, result);
}

// ---------------------------------------------------------------------------
// Update from Folder

void TNameCommands::UpdateFromFolderClick() {
  corvanta::Archive* a = w_->Archive();
  if (!a || !writable_) return;
  QFileDialog choose(w_, QStringLiteral("Update from Folder"), QFileInfo(FromHost(a->Path())).absolutePath());
  choose.setObjectName(QStringLiteral("UpdateFolderDialog"));
  choose.setFileMode(QFileDialog::Directory);
  choose.setOption(QFileDialog::ShowDirsOnly);
  choose.setOption(QFileDialog::DontUseNativeDialog);
  if (choose.exec() != QDialog::Accepted || choose.selectedFiles().isEmpty()) return;
  const QString folder = choose.selectedFiles().first();
  // Fixed before the first request, so the plan and the update work on the same folder even if the
  // listing moves on.
  const std::string target = ShownFolder();

  // The plan, read only: it is made with removals, which the preview shows
  // only when they are asked for.
  corvanta::UpdateOutcome plan;
  bool ran = false;  // not when the archive's lock could not be had
  Worker->RequestCall(zmCallShared, [&] {
    ran = true;
    corvanta::UpdateOptions options;
    // Asking for removals in the dry run lets the preview's box show or hide them without planning
    // again.
    options.Delete = true;
    options.DryRun = true;
    if (corvanta::Archive* archive = w_->Archive()) plan = corvanta::Update(*archive, HostPath(folder), target, options);
    w_->Ui([] { FrmMessage->StartCloseTimer(); });
  });
  w_->WaitForRequest(false);
  Worker->WaitIdle();
  // ran is tested as well because a plan that was never made holds no error of its own to go by.
  if (!ran || !plan.Request.Ok()) {
    w_->Pend(ReportOf(kUpdateRequest, plan.Request));
    w_->AfterRequest(false);
    return;
  }
  TFrmUpdatePreview preview(w_);
  preview.SetPlan(folder, target.empty() ? QString() : ShownFolderText(target), plan.Changes);
  if (preview.exec() != QDialog::Accepted) return;
  const bool removing = preview.DeleteMissing();
  // The update works out its changes afresh rather than replaying the plan, as the folder or the
  // archive may have changed while the preview was open. That is why the status counts come from
  // its own result; they cover files only, not folders.
  RunChange(kUpdateRequest, [&](corvanta::Archive& archive, QString& status) {
    corvanta::UpdateOptions options;
    options.Delete = removing;
    const corvanta::UpdateOutcome out =
        corvanta::Update(archive, HostPath(folder), target, options, w_->RequestControl(kUpdateRequest));
    const TFrmUpdatePreview::TCounts counts = TFrmUpdatePreview::Count(out.Changes, true);
    status = QStringLiteral("Updated from %1: %2 added, %3 replaced, %4 removed")
                 .arg(folder, GroupedCount(counts.Added), GroupedCount(counts.Replaced), GroupedCount(counts.Removed));
    return out.Request;
  });
}
