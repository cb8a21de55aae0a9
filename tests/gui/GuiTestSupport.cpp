/*
 * Builds fixture archives through the engine, damages or renames stored entries by writing
 * straight into the closed file, and reads contents back for comparison. The window is driven
 * through the global FrmMain, and modal windows are answered by timers that have to be armed
 * before the call that opens them. MakeFixture prepares one archive, and Game hands out copies of
 * it for ShowWindow to open. To stop a worker at a chosen point, the gate file system counts
 * operations and blocks the calling thread until another thread calls Release.
 */
#include "GuiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLocale>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include "AppGlobals.h"
#include "ArchiveModel.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "Zarvik1.h"

namespace guitest {

void BreakChainAfter(const QString& archive, const QString& path, size_t link) {
  vfs::TVFSFile probe;
  probe.Open(archive.toStdString(), true);
  const auto chain = probe.ChainOf(*probe.Tree->Node(probe.Tree->FindPath(path.toStdString())).Entry);
  // Rows of the cluster table take 8 bytes and the link to the next cluster is the second half:
  // for cluster 2 the patch lands 2 * 8 + 4 = 20 bytes into the table. at() throws when the chain
  // has no such link.
  const uint64_t next = probe.ClusterTableOffset + 8ull * chain.at(link) + 4;
  probe.Close();
  vfs::test::PatchU32(archive.toStdString(), next, 999);
}

void MakeArchive(const QString& path, const QList<TFixtureFile>& files,
                 const QStringList& directories, const TGeometry& g) {
  vfs::test::CreateArchive(path.toStdString(), g);
  vfs::TVFSFile a;
  a.Open(path.toStdString(), true);
  QTemporaryDir staging;
  auto dirOf = [&](const QStringList& names) {
    int32_t parent = -1;
    for (const QString& name : names)
      parent = int32_t(a.Tree->FindOrCreateDir(parent, name.toStdString()));
    return parent;
  };
  for (const QString& d : directories) dirOf(d.split(QLatin1Char('\\')));
  int n = 0;
  for (const TFixtureFile& f : files) {
    QStringList names = f.Path.split(QLatin1Char('\\'));
    const QString name = names.takeLast();
    const int32_t parent = dirOf(names);
    // A numbered folder per file keeps equal names from different archive folders apart, while the
    // file keeps the name it is to be stored under.
    const QString folder = staging.filePath(QString::number(n++));
    QDir().mkpath(folder);
    WriteFile(folder + QLatin1Char('/') + name, f.Data);
    a.Tree->AddFile(parent, (folder + QLatin1Char('/') + name).toStdString());
  }
  a.WriteHeader(false);
  a.Close();
}

void MakeGameArchive(const QString& path) {
  TGeometry g;
  g.IdString = "ABC";
  MakeArchive(path,
              {{QStringLiteral("readme.txt"), Incompressible(1000, 1)},
               {QStringLiteral("maps\\town\\a.dat"), Incompressible(1024, 2)},
               {QStringLiteral("maps\\town\\b.dat"), Incompressible(2048, 3)},
               {QStringLiteral("maps\\level1.map"), Compressible(120000)},
               {QStringLiteral("sounds\\beep.wav"), Incompressible(3072, 4)},
               {QStringLiteral("tool.exe"), Incompressible(10, 5)}},
              {QStringLiteral("maps\\empty")}, g);
}

bool RenameRootEntry(const QString& archive, const QString& path, const QByteArray& newName) {
  vfs::TVFSFile probe;
  probe.Open(archive.toStdString(), true);
  // Root entries are 88 bytes apart and the name comes first in an entry, so the entry's offset is
  // also the name's.
  const uint64_t slot =
      probe.EntryTableOffset + 88 * probe.Tree->Node(probe.Tree->FindPath(path.toStdString())).RootSlot;
  probe.Close();
  QByteArray field = newName;
  // For "readme.txt" renamed to "a" the field is max(1, 10) + 1 = 11 bytes: the letter and ten
  // zeros, so nothing of the old name is left.
  field.resize(std::max(newName.size(), path.toUtf8().size()) + 1, '\0');
  QFile f(archive);
  if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(slot))) return false;
  return f.write(field) == field.size();
}

QByteArray StoredBytes(const QString& archive, const QString& path, bool* found) {
  vfs::TVFSFile a;
  a.Open(archive.toStdString(), true, {}, vfs::TAccess::ReadOnly);
  const uint32_t node = a.Tree->FindPath(path.toStdString());
  // Set before the early return, so a caller can tell a missing file from an empty one.
  if (found) *found = node != vfs::NotFound;
  if (node == vfs::NotFound) return {};
  QByteArray out;
  a.ReadFileContents(node, [&](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), qsizetype(n)); });
  return out;
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
}

QByteArray Compressible(int size) {
  QByteArray out;
  static const char* words[] = {"vertex ", "normal ", "texture ", "map ", "level ", "\n"};
  for (int i = 0; out.size() < size; ++i) out += words[(i * 7 + i / 5) % 6];
  out.resize(size);
  return out;
}

QByteArray Incompressible(int size, uint32_t seed) {
  QRandomGenerator rng(seed);
  QByteArray out(size, '\0');
  for (char& c : out) c = char(rng.generate() & 0xFF);
  return out;
}

int RowOf(const QString& caption) {
  for (int r = 0; r < FrmMain->Model->RowCount(); ++r)
    if (FrmMain->Model->Row(r).Caption == caption) return r;
  return -1;
}

QStringList Captions() {
  QStringList out;
  for (int r = 0; r < FrmMain->Model->RowCount(); ++r) out << FrmMain->Model->Row(r).Caption;
  return out;
}

void SelectRows(const QStringList& captions) {
  FrmMain->Selection->clearSelection();
  for (const QString& c : captions) {
    const int r = RowOf(c);
    // QVERIFY2 returns from this function alone: the test is marked failed, but the caller goes on
    // with a partial selection.
    QVERIFY2(r >= 0, qPrintable(c));
    FrmMain->Selection->select(FrmMain->Model->index(r, 0),
                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

void WhenModal(std::function<bool(QWidget*)> pred, std::function<void(QWidget*)> action,
               int timeoutMs) {
  auto* timer = new QTimer(qApp);
  // The count is shared because the lambda captures by value and can't change its own copies.
  auto waited = std::make_shared<int>(0);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    *waited += 20;
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->isVisible() && pred(w)) {
      // Stopped before the action, which may run an event loop of its own and let the timer fire
      // again. deleteLater is used because the timer is still emitting its signal.
      timer->stop();
      timer->deleteLater();
      action(w);
      return;
    }
    // Giving up raises no failure; a caller notices by what didn't happen, such as Seen staying
    // false.
    if (*waited >= timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

std::shared_ptr<TSeenBox> AnswerBox(QMessageBox::StandardButton button, std::function<void()> then) {
  auto seen = std::make_shared<TSeenBox>();
  WhenModal<QMessageBox>([=](QMessageBox* box) {
    seen->Seen = true;
    seen->Caption = box->windowTitle();
    seen->Text = box->text();
    if (then) then();
    // A box without this button is closed with the button's value as its result, so the call
    // waiting on the box can still return.
    if (QAbstractButton* b = box->button(button)) b->click();
    else box->done(button);
  });
  return seen;
}

TArchiveSuite::TArchiveSuite() {
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp_.filePath(QStringLiteral("settings")));
}

void TArchiveSuite::ClearSettings() { QSettings().clear(); }

void TArchiveSuite::MakeFixture() {
  QApplication::setQuitOnLastWindowClosed(false);
  QLocale::setDefault(QLocale::c());
  game_ = tmp_.filePath(QStringLiteral("game.vfs"));
  MakeGameArchive(game_);
}

void TArchiveSuite::ShowWindow(const QString& archive, bool fresh) {
  // The settings go before the window is made, so it can't pick up remembered values while being
  // built.
  if (fresh) ClearSettings();
  CreateForms({}, &registry_);
  FrmMain->show();
  QVERIFY(QTest::qWaitForWindowExposed(FrmMain));
  if (!archive.isEmpty()) FrmMain->InitOpen(archive);
}

QString TArchiveSuite::Game() {
  // The serial is shared with Folder and only grows, so a copy doesn't meet an earlier one;
  // QFile::copy refuses to overwrite.
  const QString copy = tmp_.filePath(QStringLiteral("game%1.vfs").arg(++serial_));
  QFile::copy(game_, copy);
  return copy;
}

QString TArchiveSuite::Folder(const QString& name) {
  const QString path = tmp_.filePath(name + QString::number(++serial_));
  QDir().mkpath(path);
  return path;
}

// ---------------------------------------------------------------------------

std::optional<TFileTypeRegistry::TExtensionKey> TFakeRegistry::OpenExtension(const QString& extension) {
  const QString key = extension.toLower();
  ExtensionLookups[key] += 1;
  auto it = Types.find(key);
  if (it == Types.end()) return std::nullopt;
  return TExtensionKey{it->ProgramId, it->ContentType};
}

// Types is keyed by extension, so the program is searched for; if several extensions share one,
// whichever the hash yields first answers. The pointer holds only until Types changes.
const TFakeRegistry::TType* TFakeRegistry::ByProgram(const QString& programId) const {
  for (const TType& t : Types)
    if (t.ProgramId == programId) return &t;
  return nullptr;
}

std::optional<QString> TFakeRegistry::ClassName(const QString& programId) {
  const TType* t = ByProgram(programId);
  return t ? t->ClassName : std::nullopt;
}

std::optional<TFileTypeRegistry::TIconLocation> TFakeRegistry::IconLocation(const QString& programId) {
  const TType* t = ByProgram(programId);
  return t ? t->Icon : std::nullopt;
}

std::optional<TFileTypeRegistry::TOpenCommand> TFakeRegistry::OpenCommand(const QString& programId) {
  auto it = Commands.find(programId);
  if (it == Commands.end()) return std::nullopt;
  return *it;
}

// ---------------------------------------------------------------------------

namespace {

class TGateHandle : public vfs::TFileHandle {
 public:
  // The base is built first, so inner->Path() is read before inner is moved from. A null gate
  // makes the handle a plain pass-through.
  TGateHandle(std::unique_ptr<vfs::TFileHandle> inner, TGateFileSystem* gate)
      : vfs::TFileHandle(inner->Path()), inner_(std::move(inner)), gate_(gate) {}
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    if (gate_) gate_->CountRead(offset, count);
    return inner_->ReadAt(offset, buffer, count);
  }
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    if (gate_) gate_->CountWrite();
    inner_->WriteAt(offset, buffer, count);
  }
  uint64_t Size() override { return inner_->Size(); }
  void Reserve(uint64_t end) override { inner_->Reserve(end); }
  void Sync() override { inner_->Sync(); }
  // Held or not, the archive is locked as on the disk.
  bool TryLock(vfs::TLockKind kind) override { return inner_->TryLock(kind); }

 private:
  std::unique_ptr<vfs::TFileHandle> inner_;
  TGateFileSystem* gate_;
};

}  // namespace

TGateFileSystem::~TGateFileSystem() { Release(); }

std::unique_ptr<vfs::TFileHandle> TGateFileSystem::Open(const std::string& path, vfs::TOpenMode mode) {
  const bool under = path.rfind(under_, 0) == 0;
  // Held before the file is opened, so during the hold it isn't yet created or truncated.
  if (under && count_ == Creates && mode == vfs::TOpenMode::CreateTruncate) MaybeHold(++opened_);
  auto inner = vfs::PosixFileSystem().Open(path, mode);
  return std::make_unique<TGateHandle>(std::move(inner), under && count_ != Creates ? this : nullptr);
}

void TGateFileSystem::CountWrite() {
  if (count_ == Writes) MaybeHold(++writes_);
}

void TGateFileSystem::MaybeHold(int count) {
  // Equality holds one operation, not those after it: with holdAt_ at 3, numbers 1, 2 and 4 pass.
  if (count != holdAt_) return;
  std::unique_lock lock(mutex_);
  holding_ = true;
  // released_ stays set, so a hold reached after Release passes at once, and a stray wake-up
  // doesn't end the hold.
  cv_.wait(lock, [&] { return released_; });
  holding_ = false;
}

void TGateFileSystem::Release() {
  {
    // Set under the mutex, or a worker between its check and its sleep could miss the
    // notification.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

}  // namespace guitest
