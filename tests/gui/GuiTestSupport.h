// Helpers for driving the real windows offscreen: fixture archives, modal
// windows answered from polling timers, and a fake file-type registry.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "FileInterface.h"
#include "FileTypes.h"
#include "TestArchive.h"

namespace guitest {

struct TFixtureFile {
  QString Path;  // archive path, "\" between names
  QByteArray Data;
};

using vfs::test::TGeometry;

// Creates an archive at path holding the directories and files, in order.
void MakeArchive(const QString& path, const QList<TFixtureFile>& files,
                 const QStringList& directories = {}, const TGeometry& geometry = {});

// The main fixture: six files in nested folders and an empty folder.
void MakeGameArchive(const QString& path);
// Gives a stored root file another name in place, past the engine's checks
// on names: newName, then zeros over the rest of the old name and its end.
bool RenameRootEntry(const QString& archive, const QString& path, const QByteArray& newName);

// Points the stored file's chain at a cluster outside the table, after its
// link-th cluster: the archive then opens read-only as damaged.
void BreakChainAfter(const QString& archive, const QString& path, size_t link);

QByteArray ReadFile(const QString& path);
// The stored bytes of a file, read through a fresh read-only open; empty
// when the path isn't stored.
QByteArray StoredBytes(const QString& archive, const QString& path, bool* found = nullptr);
void WriteFile(const QString& path, const QByteArray& data);
// Compressible bytes, so a stored file is kept compressed.
QByteArray Compressible(int size);
// Bytes zlib can't shrink.
QByteArray Incompressible(int size, uint32_t seed = 7);

// The main window's listed rows: the row showing caption, or -1; every
// caption in list order; a selection of exactly the rows named (a caption
// not listed fails the test).
int RowOf(const QString& caption);
QStringList Captions();
void SelectRows(const QStringList& captions);

// Runs action on the first visible modal window for which pred holds,
// polling every 20 ms from the event loop; gives up after timeoutMs.
void WhenModal(std::function<bool(QWidget*)> pred, std::function<void(QWidget*)> action,
               int timeoutMs = 30000);

template <class T>
void WhenModal(std::function<void(T*)> action, int timeoutMs = 30000) {
  WhenModal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
            [action](QWidget* w) { action(qobject_cast<T*>(w)); }, timeoutMs);
}

// What a message box showed, once answered.
struct TSeenBox {
  bool Seen = false;
  QString Caption;
  QString Text;
};
// Answers the next message box with button.
std::shared_ptr<TSeenBox> AnswerBox(QMessageBox::StandardButton button,
                                    std::function<void()> then = {});

// A file type registry answered from tables, counting the look-ups.
class TFakeRegistry : public TFileTypeRegistry {
 public:
  struct TType {
    QString ProgramId;
    QString ContentType;
    std::optional<QString> ClassName;
    std::optional<TIconLocation> Icon;
  };
  QHash<QString, TType> Types;  // by lower-case extension
  QHash<QString, int> ExtensionLookups;
  QHash<QString, TOpenCommand> Commands;  // by program identifier

  std::optional<TExtensionKey> OpenExtension(const QString& extension) override;
  std::optional<QString> ClassName(const QString& programId) override;
  std::optional<TIconLocation> IconLocation(const QString& programId) override;
  std::optional<TOpenCommand> OpenCommand(const QString& programId) override;

 private:
  const TType* ByProgram(const QString& programId) const;
};

// What a suite driving the window keeps: a scratch folder, the fake
// registry the window is made with, and the fixture archive's path.
class TArchiveSuite : public QObject {
 public:
  // The window's settings live in the scratch folder, never the user's.
  TArchiveSuite();

 protected:
  // Forgets what earlier tests made the window remember.
  static void ClearSettings();
  QTemporaryDir tmp_;
  TFakeRegistry registry_;
  QString game_;
  int serial_ = 0;

  // initTestCase: programs that stay up between windows, C number texts
  // and the fixture archive.
  void MakeFixture();
  // A new main window, shown; with an archive, that archive opened in it.
  // fresh: without what earlier tests made the window remember.
  void ShowWindow(const QString& archive = {}, bool fresh = true);
  // A fresh copy of the fixture archive, so every test changes its own.
  QString Game();
  // A new empty folder in the scratch folder.
  QString Folder(const QString& name);
};

// A file system that holds the worker at its Nth opening of a file for
// writing under a folder, its Nth write, or its Nth read from an offset on,
// until the test releases it.
class TGateFileSystem : public vfs::TFileSystem {
 public:
  enum TCount { Creates, Writes, Reads };
  // Holds at the holdAt-th file created (Creates), write made (Writes) or
  // read (Reads) under the folder.
  TGateFileSystem(const std::string& under, int holdAt, TCount count = Creates)
      : under_(under), holdAt_(holdAt), count_(count) {}
  ~TGateFileSystem() override;
  std::unique_ptr<vfs::TFileHandle> Open(const std::string& path, vfs::TOpenMode mode) override;
  bool Remove(const std::string& path) override { return vfs::PosixFileSystem().Remove(path); }
  vfs::TDiskKind Kind(const std::string& path) override { return vfs::PosixFileSystem().Kind(path); }
  bool Holding() const { return holding_.load(); }
  // Counts writes from now on: holds at the next one.
  void ArmWrites() { holdAt_.store(writes_.load() + 1); }
  // Holds at the nth read from now reaching offset or past it (changes
  // gather their writes until they commit; their reads of the file come as
  // they work, when they first touch a part of it).
  void ArmReadsFrom(uint64_t offset, int nth = 1) {
    readsFrom_.store(offset);
    holdAt_.store(reads_.load() + nth);
  }
  void CountRead(uint64_t offset, size_t count) {
    if (count_ == Reads && offset + count > readsFrom_.load()) MaybeHold(++reads_);
  }
  void Release();
  int Opened() const { return opened_.load(); }

  void CountWrite();

 private:
  void MaybeHold(int count);
  std::string under_;
  std::atomic<int> holdAt_;
  TCount count_;
  std::atomic<int> opened_{0};
  std::atomic<int> writes_{0};
  std::atomic<int> reads_{0};
  std::atomic<uint64_t> readsFrom_{UINT64_MAX};
  std::atomic<bool> holding_{false};
  bool released_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace guitest
