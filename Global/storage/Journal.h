// The rollback journal kept beside an archive while a change is under way
// ("game.vfs-journal"): the archive's length and hash list from before the
// change, then the old bytes of every range the change overwrites. Each part
// carries a checksum, so a journal torn by a crash is told from a whole one.
//
// The journal is durable before the archive's first byte changes; removing
// it is the change's commit point. Playing it back restores the archive as
// it stood at its last commit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileInterface.h"

namespace vfs {

std::string JournalPathOf(const std::string& archivePath);

// What a hash list beside the archive was, or is to become.
struct THashListState {
  bool Exists = false;
  std::vector<uint8_t> Bytes;
  bool operator==(const THashListState&) const = default;
};

// Creates a journal, appends records and makes them durable.
class TJournalWriter {
 public:
  // Creates (or empties) the journal and makes its header durable together
  // with its folder entry. When that fails the journal is removed again.
  TJournalWriter(TFileSystem& fs, const std::string& archivePath, uint64_t oldLength,
                 const THashListState& oldHashList);
  // Records reach the file by Sync at the latest; a Sync with nothing
  // appended since the last one does nothing.
  void Append(uint64_t offset, const uint8_t* bytes, size_t count);
  void Sync();
  const std::string& Path() const { return path_; }

 private:
  void WritePending();
  TFileSystem& fs_;
  std::string path_;
  std::unique_ptr<TFileHandle> file_;
  uint64_t nonce_;
  uint64_t end_ = 0;
  std::vector<uint8_t> pending_;  // records not written yet
  bool unsynced_ = false;         // records appended since the last Sync
};

// One saved range: where it belongs in the archive and where its bytes lie
// in the journal.
struct TJournalRecord {
  uint64_t Offset = 0;
  uint32_t Length = 0;
  uint64_t JournalPosition = 0;
};

// A journal as read back: its header and every record up to the first torn
// one. Records past a torn one were never followed by an overwrite.
struct TJournalContents {
  uint64_t OldLength = 0;
  THashListState OldHashList;
  std::vector<TJournalRecord> Records;
};

// Reads the journal at path; nothing when it is missing or its header is
// torn (then the archive was never touched).
std::optional<TJournalContents> ReadJournal(TFileSystem& fs, const std::string& path);

// Puts the archive and its hash list back as the journal recorded them,
// makes that durable and removes the journal. A hash list that holds the
// recorded bytes already is left alone, so a rollback on a full disk needn't
// write one. Returns false when there was
// no usable journal (a torn one is removed too).
bool PlayBackJournal(TFileSystem& fs, TFileHandle& archive, const std::string& archivePath);

// Writes a hash list into place: a temporary file in the same folder,
// renamed over the old list; or removes the list when it no longer exists.
void ReplaceHashList(TFileSystem& fs, const std::string& hashListPath, const THashListState& state);

// Reads the hash list at path as it is now.
THashListState ReadHashListState(TFileSystem& fs, const std::string& hashListPath);

// A read-only view of an archive with a pending journal: reads see the bytes
// from before the interrupted change, and the archive's old length.
std::unique_ptr<TFileHandle> MakeJournalView(std::unique_ptr<TFileHandle> archive,
                                             TFileSystem& fs, const std::string& journalPath,
                                             TJournalContents contents);

}  // namespace vfs
