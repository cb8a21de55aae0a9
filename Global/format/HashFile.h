// The ".ht" list beside an archive: every stored file by the hash of its path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfs {

class TVFSFile;
struct THashListState;

constexpr uint32_t HashRecordSize = 21;

struct TVFSHashRecord {
  uint32_t Hash = 0;
  uint32_t Attribs = 0;
  uint32_t Size = 0;
  uint32_t UnCompSize = 0;
  uint32_t FirstCluster = 0;
  uint8_t Unique = 0;
};

// The archive path with its extension replaced by ".ht".
std::string ReplaceExt(const std::string& path, const std::string& extension);
std::string HashFileNameOf(const std::string& archivePath);

uint32_t PathHash(const std::string& nodePath, const std::string& entryName);
// The key PathHash hashes.
std::string PathHashKey(const std::string& nodePath, const std::string& entryName);

// Puts record into the sorted prefix records[0, count) or marks the
// record of the same hash as not unique.
void InsertHashRecord(std::vector<TVFSHashRecord>& records, const TVFSHashRecord& record,
                      uint32_t& count);

// The records of a list in file order, as the tree gives them.
std::vector<TVFSHashRecord> SortedHashRecords(std::vector<TVFSHashRecord> inNodeOrder);

std::vector<uint8_t> SerializeHashRecords(const std::vector<TVFSHashRecord>& records);
std::vector<TVFSHashRecord> ParseHashRecords(const uint8_t* data, size_t length,
                                             uint32_t* declaredCount);

// True when both lists hold the same hashes at the same places.
bool CompairHashFiles(const std::string& first, const std::string& second, uint32_t& matches);

class TVFSHashFile {
 public:
  explicit TVFSHashFile(TVFSFile* archive) : archive_(archive) {}
  void Load();
  // The list as it is to be written, from the records.
  THashListState State() const;
  void Clear() { Records.clear(); }

  std::vector<TVFSHashRecord> Records;
  bool Loaded = false;

 private:
  TVFSFile* archive_;
};

}  // namespace vfs
