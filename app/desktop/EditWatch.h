// The watch on copies of stored files opened for editing: which copies are
// watched, how each looked when the watch began, the editor that opens a
// copy, and the once-a-second look that finds the copies to ask about.
// The window asks and stores back; this holds no window.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "FileTypes.h"
#include "SessionFolder.h"

class QTimer;

// One watched copy of a stored file opened for editing.
struct TFileMonitor {
  QString DiskPath;     // the copy; its file name in lower case; empty marks a free slot
  QString ArchivePath;  // the stored file's path, in lower case
  TFileStamp Age;       // the copy when the watch began
  // A change seen on the last tick; it is asked about once a second tick
  // finds the copy the same, so a copy still being written is not stored.
  std::optional<TFileStamp> Seen;
  bool Missing = false;  // gone on the last tick (an editor between delete and rename)
};

class TEditWatch : public QObject {
  Q_OBJECT

 public:
  // registry answers the editor look-ups; null finds none.
  explicit TEditWatch(TFileTypeRegistry* registry, QObject* parent = nullptr);

  // --- the watch list ---------------------------------------------------------
  void SetWatching(bool on);
  void StartWatching(const QString& diskPath, const QString& archivePath);
  // Ends the watch of the copy, without a question.
  void StopWatching(const QString& diskPath);
  void RemoveWatch(int slot);
  int ActiveWatchCount() const;
  // Ends every watch; the copies stay on disk.
  void ClearWatches();
  // One look at every watched copy: the slots of the copies that changed
  // and then stayed as they were for a tick, which are to be asked about.
  // A copy gone on two looks in a row ends its watch.
  std::vector<int> ChangedCopies();

  bool Watching = false;
  std::vector<TFileMonitor> FileMonitorList;
  QTimer* FileWatch;  // ticks once a second while anything is watched

  // --- where copies live -----------------------------------------------------------
  // A stored file's copy for editing: its path below TempFolder, the file
  // name in lower case. Empty when the path can't be written to disk.
  static QString CopyPathOf(const QString& archivePath);
  // Creates TempFolder private to the user; when that folder can't be made
  // safe, TempFolder moves to a fresh private folder.
  static bool EnsureTempFolder();

  // --- the editor -------------------------------------------------------------------
  // The program registered for opening files of the extension (with its dot).
  std::optional<TFileTypeRegistry::TOpenCommand> EditorCommand(const QString& extension) const;
  // The argument list, program first, that opens the copy; never a shell
  // line. Empty when the command can't be run.
  static QStringList ExpandCommand(const TFileTypeRegistry::TOpenCommand& command,
                                   const QString& diskPath);
  // The argument list for the copy: the type's program, else the one for
  // plain text, else xdg-open.
  QStringList EditorArguments(const QString& archivePath, const QString& diskPath) const;
  // Starts a program without waiting for it; tests replace it.
  static std::function<bool(const QString& program, const QStringList& arguments)> StartDetached;

 signals:
  // A tick of FileWatch.
  void Tick();

 private:
  TFileTypeRegistry* registry_;
};
