/*
 * Keeps a list of copies being edited and tells from their file stamps when one has changed and
 * settled. StartWatching fills a slot and starts the timer; the timer only emits Tick, and the
 * look itself happens when ChangedCopies is called. Slots are blanked rather than erased, so slot
 * numbers hold until ClearWatches empties the list. The rest works out where a copy goes and which
 * command opens it. CopyPathOf builds on TempFolder, which EnsureTempFolder may move, so the
 * folder has to be settled first.
 */
#include "EditWatch.h"

#include <QDir>
#include <QProcess>
#include <QTimer>

#include <algorithm>

#include "AppGlobals.h"
#include "corvanta/Names.h"
#include "UiText.h"
#include "XdgDesktop.h"

std::function<bool(const QString&, const QStringList&)> TEditWatch::StartDetached =
    [](const QString& program, const QStringList& arguments) {
      return QProcess::startDetached(program, arguments);
    };

TEditWatch::TEditWatch(TFileTypeRegistry* registry, QObject* parent)
    : QObject(parent), registry_(registry) {
  FileWatch = new QTimer(this);
  FileWatch->setObjectName(QStringLiteral("FileWatch"));
  FileWatch->setInterval(1000);
  connect(FileWatch, &QTimer::timeout, this, &TEditWatch::Tick);
}

void TEditWatch::SetWatching(bool on) {
  // Starting a running timer would begin its interval again, so adding another copy leaves the
  // ticking alone.
  if (on == Watching) return;
  Watching = on;
  if (on) FileWatch->start();
  else FileWatch->stop();
}

void TEditWatch::StartWatching(const QString& diskPath, const QString& archivePath) {
  SetWatching(true);
  // A freed slot is used before the list grows; the other slots keep their numbers either way.
  auto slot = std::find_if(FileMonitorList.begin(), FileMonitorList.end(),
                           [](const TFileMonitor& m) { return m.DiskPath.isEmpty(); });
  if (slot == FileMonitorList.end()) slot = FileMonitorList.emplace(FileMonitorList.end());
  *slot = TFileMonitor{};
  slot->DiskPath = diskPath;
  slot->ArchivePath = AsciiLowerQ(archivePath);
  // This stamp is the baseline that ChangedCopies compares against.
  slot->Age = TFileStamp::Of(diskPath);
}

void TEditWatch::StopWatching(const QString& diskPath) {
  for (size_t i = 0; i < FileMonitorList.size(); ++i)
    if (!FileMonitorList[i].DiskPath.isEmpty() &&
        FileMonitorList[i].DiskPath.compare(diskPath, Qt::CaseInsensitive) == 0) {
      RemoveWatch(int(i));
      return;
    }
}

// Blanks the slot in place, which lets ChangedCopies call this in the middle of its loop. A number
// out of range is ignored, and freeing the last watched slot stops the timer.
void TEditWatch::RemoveWatch(int slot) {
  if (slot < 0 || size_t(slot) >= FileMonitorList.size()) return;
  FileMonitorList[size_t(slot)] = TFileMonitor{};
  if (ActiveWatchCount() == 0) SetWatching(false);
}

int TEditWatch::ActiveWatchCount() const {
  return int(std::count_if(FileMonitorList.begin(), FileMonitorList.end(),
                           [](const TFileMonitor& m) { return !m.DiskPath.isEmpty(); }));
}

void TEditWatch::ClearWatches() {
  SetWatching(false);
  FileMonitorList.clear();
}

// With baseline A, a look that finds B only notes it in Seen; the next look reports the slot if it
// finds B again, or notes C and waits once more. Age isn't changed here, so a settled copy is
// reported on every look until the caller renews Age or ends the watch.
std::vector<int> TEditWatch::ChangedCopies() {
  std::vector<int> changed;
  for (size_t i = 0; i < FileMonitorList.size(); ++i) {
    TFileMonitor& m = FileMonitorList[i];
    if (m.DiskPath.isEmpty()) continue;
    const TFileStamp now = TFileStamp::Of(m.DiskPath);
    if (!now.Exists) {
      // Editors that move the copy aside before writing the new one leave
      // it missing for a moment; gone on two ticks, the watch ends.
      if (m.Missing) RemoveWatch(int(i));
      else m.Missing = true;
      continue;
    }
    m.Missing = false;
    // A copy that is back at its baseline has nothing to ask about, so a noted change is dropped.
    if (now == m.Age) {
      m.Seen.reset();
      continue;
    }
    if (!m.Seen || *m.Seen != now) {
      m.Seen = now;  // asked about once it has stayed so for a tick
      continue;
    }
    changed.push_back(int(i));
  }
  return changed;
}

QString TEditWatch::CopyPathOf(const QString& archivePath) {
  const auto stored = ToArchive(archivePath);
  if (!stored) return {};
  std::string reason;
  const auto relative = corvanta::HostRelativePath(*stored, &reason);
  if (!relative) return {};
  const QString path = FromHost(*relative);
  // Without a slash this is -1, so the folder part is empty and the whole path is the name.
  // "Docs/Read.TXT" gives "Docs/read.txt". TempFolder is joined as it stands and so must end in a
  // separator.
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  return TempFolder + path.left(slash + 1) + AsciiLowerQ(path.mid(slash + 1));
}

// When no fresh folder can be made, TempFolder keeps its old value and the caller gets false.
// After a move, paths taken earlier from CopyPathOf still point into the old folder.
bool TEditWatch::EnsureTempFolder() {
  if (session::PrivateFolder(TempFolder)) return true;
  const QString fresh =
      session::FreshFolder(QDir::tempPath() + QLatin1Char('/'), QStringLiteral("corvanta-"));
  if (fresh.isEmpty()) return false;
  TempFolder = fresh;
  return true;
}

std::optional<TFileTypeRegistry::TOpenCommand> TEditWatch::EditorCommand(const QString& extension) const {
  if (!registry_) return std::nullopt;
  const auto key = registry_->OpenExtension(extension);
  if (!key || key->ProgramId.isEmpty()) return std::nullopt;
  return registry_->OpenCommand(key->ProgramId);
}

QStringList TEditWatch::ExpandCommand(const TFileTypeRegistry::TOpenCommand& command,
                                      const QString& diskPath) {
  const QStringList arguments =
      ExpandExec(command.Exec, diskPath, command.Name, command.Icon, command.Location);
  // A program for the terminal started without one would show nothing.
  return command.Terminal ? InTerminal(arguments) : arguments;
}

// A command that expands to an empty list counts as no command, so the search goes on to the next
// choice and the result is never empty.
QStringList TEditWatch::EditorArguments(const QString& archivePath, const QString& diskPath) const {
  if (const auto command = EditorCommand(TFileTypeList::ExtensionOf(archivePath))) {
    const QStringList arguments = ExpandCommand(*command, diskPath);
    if (!arguments.isEmpty()) return arguments;
  }
  if (registry_)
    if (const auto text = registry_->OpenCommand(QStringLiteral("text/plain"))) {
      const QStringList arguments = ExpandCommand(*text, diskPath);
      if (!arguments.isEmpty()) return arguments;
    }
  return {QStringLiteral("xdg-open"), diskPath};
}
