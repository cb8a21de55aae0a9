/*
 * Gives a running program a private scratch folder and clears it up afterwards, whether the
 * program ends normally or dies. Claim makes the folder and takes a flock on a file inside it;
 * RecordCopy then notes, in that same folder, how a copy looked when written. Release and
 * TidyAbandoned both hand a folder to Tidy, which deletes the drag folders and the copies whose
 * stamp still matches the record. The lock tells a live folder from an abandoned one, so it is
 * held until the tidying is done.
 */
#include "SessionFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

TFileStamp TFileStamp::Of(const QString& path) {
  TFileStamp stamp;
  struct stat st;
  // stat follows symlinks, so a link is stamped as its target. A missing path, or anything but a
  // regular file, gives the default stamp, which can't equal one from ReadRecord because Exists
  // differs.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
  stamp.Exists = true;
  stamp.MTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
  stamp.Size = int64_t(st.st_size);
  stamp.Device = uint64_t(st.st_dev);
  stamp.Inode = uint64_t(st.st_ino);
  return stamp;
}

namespace session {

namespace {

const QString kLock = QStringLiteral(".lock");
const QString kCopies = QStringLiteral(".copies");
const QString kDragPrefix = QStringLiteral("drag-");
const QString kSessionPrefix = QStringLiteral("run-");

using TCopyRecord = QMap<QString, TFileStamp>;  // by path below the folder

QString StampText(const TFileStamp& s) {
  return QStringLiteral("%1 %2 %3 %4").arg(s.MTimeNs).arg(s.Size).arg(s.Device).arg(s.Inode);
}

// Parses lines of the form "5000000020 12 2049 77<tab>notes/a.txt": time, size, device, inode,
// then the path. The split is at the first tab, so later tabs stay in the path. A record that
// can't be opened counts as empty.
TCopyRecord ReadRecord(const QString& folder) {
  TCopyRecord record;
  QFile file(folder + kCopies);
  if (!file.open(QIODevice::ReadOnly)) return record;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const int tab = line.indexOf(QLatin1Char('\t'));
    const QStringList fields = line.left(tab).split(QLatin1Char(' '));
    const QString relative = line.mid(tab + 1);
    // Only paths below the folder: a record is no way to remove others.
    if (tab < 0 || fields.size() != 4 || relative.isEmpty() || relative.startsWith(QLatin1Char('/')) ||
        relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
      continue;
    TFileStamp s;
    s.Exists = true;
    s.MTimeNs = fields[0].toLongLong();
    s.Size = fields[1].toLongLong();
    s.Device = fields[2].toULongLong();
    s.Inode = fields[3].toULongLong();
    record.insert(relative, s);
  }
  return record;
}

void WriteRecord(const QString& folder, const TCopyRecord& record) {
  // QSaveFile replaces the old record only at commit, so a write that fails half-way leaves the
  // previous record readable.
  QSaveFile file(folder + kCopies);
  if (!file.open(QIODevice::WriteOnly)) return;
  QTextStream out(&file);
  for (auto it = record.begin(); it != record.end(); ++it)
    out << StampText(it.value()) << '\t' << it.key() << '\n';
  out.flush();
  file.commit();
}

// Removes the folders below folder that hold nothing, deepest first.
void RemoveEmptyFolders(const QString& folder) {
  QStringList dirs;
  QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) dirs << it.next();
  // A folder's path is longer than its parent's, so sorting by length puts children first and a
  // chain of empty folders goes in one pass. rmdir refuses a folder with content, which keeps
  // changed copies in place.
  std::sort(dirs.begin(), dirs.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& d : dirs)
    if (!QFileInfo(d).isSymLink()) QDir().rmdir(d);
}

// Returns a descriptor that holds the lock, or -1 when the file can't be opened or another holder
// has it; LOCK_NB keeps it from waiting. The kernel drops the lock when the process dies, and
// O_CLOEXEC keeps programs started from here from inheriting it and holding it longer.
int LockFile(const QString& path, bool create) {
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool PrivateFolder(const QString& folder) {
  // With a trailing slash, absolutePath would name the folder itself, so mkpath would create it
  // with default permissions, and lstat would look through a symlink instead of at it.
  QString path = folder;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray name = QFile::encodeName(path);
  // An existing name is no failure yet: the lstat below decides whether it is a real folder owned
  // by this user.
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  // 077 selects the group and other bits: 0755 leaves 055 and needs the chmod, 0700 leaves 0 and
  // doesn't.
  return (st.st_mode & 077) == 0 || ::chmod(name.constData(), 0700) == 0;
}

QString FreshFolder(const QString& parent, const QString& prefix) {
  // mkdtemp overwrites the six X in this buffer with the name it chose and creates the folder with
  // mode 0700.
  QByteArray name = QFile::encodeName(parent + prefix + QStringLiteral("XXXXXX"));
  if (!::mkdtemp(name.data())) return {};
  return QFile::decodeName(name) + QLatin1Char('/');
}

QString UserFolder() {
  return QDir::tempPath() + QStringLiteral("/corvanta-") + QString::number(::geteuid()) +
         QLatin1Char('/');
}

QString TSessionFolder::Claim(const QString& parent) {
  // One object holds one folder at most, so an earlier one is given up first.
  Release();
  if (!PrivateFolder(parent)) return {};
  const QString folder = FreshFolder(parent, kSessionPrefix);
  if (folder.isEmpty()) return {};
  lock_ = LockFile(folder + kLock, true);
  if (lock_ < 0) {
    QDir().rmdir(folder);
    return {};
  }
  // Set only once the lock is held, so a non-empty path_ means lock_ is a valid descriptor;
  // Release relies on this.
  path_ = folder;
  return path_;
}

void TSessionFolder::Release() {
  if (path_.isEmpty()) return;
  // Done under the lock, so that TidyAbandoned in another program passes this folder by meanwhile.
  // The final rmdir fails if changed copies remain, and the folder then stays without a lock file.
  Tidy(path_);
  QFile::remove(path_ + kLock);
  ::close(lock_);
  lock_ = -1;
  QDir().rmdir(path_);
  path_.clear();
}

void TSessionFolder::RecordCopy(const QString& copy) {
  if (path_.isEmpty() || !copy.startsWith(path_)) return;
  // The whole record is read and rewritten for each copy; recording the same copy again replaces
  // its stamp.
  TCopyRecord record = ReadRecord(path_);
  record.insert(copy.mid(path_.size()), TFileStamp::Of(copy));
  WriteRecord(path_, record);
}

void Tidy(const QString& folder) {
  const QDir dir(folder);
  for (const QFileInfo& drag : dir.entryInfoList({kDragPrefix + QLatin1Char('*')},
                                                 QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
    if (!drag.isSymLink()) QDir(drag.filePath()).removeRecursively();
  const TCopyRecord record = ReadRecord(folder);
  for (auto it = record.begin(); it != record.end(); ++it)
    if (TFileStamp::Of(folder + it.key()) == it.value()) QFile::remove(folder + it.key());
  // What is left was changed: it stays until the user decides about it.
  QFile::remove(folder + kCopies);
  // Works below folder only; removing folder itself is left to the callers, which must delete the
  // lock file first.
  RemoveEmptyFolders(folder);
}

void TidyAbandoned(const QString& parent) {
  const QDir dir(parent);
  for (const QFileInfo& info : dir.entryInfoList({kSessionPrefix + QLatin1Char('*')},
                                                 QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (info.isSymLink()) continue;
    const QString folder = info.filePath() + QLatin1Char('/');
    const bool hasLock = QFileInfo::exists(folder + kLock);
    // Without a lock file the folder counts as abandoned. Otherwise the lock is taken and kept
    // during Tidy, so two programs starting together don't both work on it.
    const int lock = hasLock ? LockFile(folder + kLock, false) : -1;
    if (hasLock && lock < 0) continue;  // its program still runs
    Tidy(folder);
    QFile::remove(folder + kLock);
    if (lock >= 0) ::close(lock);
    QDir().rmdir(folder);
  }
}

}  // namespace session
