// The temporary folders of one running program: a private folder of its
// own below the user's, locked while the program lives, holding the copies
// opened for editing and a folder per drag out of the list.
//
// A program that ends removes its drag folders and the edit copies nobody
// changed; a changed copy stays until the user decides about it. A program
// that died leaves its folder unlocked, and the next one to start tidies
// it the same way, from the record of copies kept in the folder.
#pragma once

#include <QString>

#include <cstdint>

// What a copy on disk looked like: full-resolution time, size and identity,
// so a save within the same second, or a new file renamed over the copy,
// differs.
struct TFileStamp {
  bool Exists = false;
  int64_t MTimeNs = 0;
  int64_t Size = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TFileStamp&) const = default;
  static TFileStamp Of(const QString& path);
};

namespace session {

// A folder only the user can enter: created with mode 0700, or an existing
// one that is a real folder owned by the user (its mode then tightened).
bool PrivateFolder(const QString& folder);
// A new folder below parent (ending in "/") that nothing else has seen;
// its path ends in "/", empty when it can't be made.
QString FreshFolder(const QString& parent, const QString& prefix);

// The user's folder that holds every program's session folder.
QString UserFolder();

class TSessionFolder {
 public:
  TSessionFolder() = default;
  ~TSessionFolder() { Release(); }
  TSessionFolder(const TSessionFolder&) = delete;
  TSessionFolder& operator=(const TSessionFolder&) = delete;

  // Makes a fresh folder below parent and locks it; its path, ending in
  // "/", or empty when it can't be made private.
  QString Claim(const QString& parent);
  // Tidies the folder (Tidy), then unlocks it and removes it when nothing
  // is left in it.
  void Release();
  const QString& Path() const { return path_; }

  // Notes a copy opened for editing as it was written, so that it is
  // removed at the end only while nobody changed it.
  void RecordCopy(const QString& copy);

 private:
  QString path_;
  int lock_ = -1;
};

// Removes the drag folders below folder, and each recorded copy that is
// still as it was written, with the folders that become empty.
void Tidy(const QString& folder);
// Tidies and removes the session folders below parent whose program no
// longer runs (their lock is free); a folder that is locked is left alone.
void TidyAbandoned(const QString& parent);

}  // namespace session
