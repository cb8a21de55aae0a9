// Hand-made archive images for the engine tests, laid out byte by byte from
// the archive format, so that fixtures don't depend on the engine's own
// writing code and can hold any damage a test needs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ArchiveDigest.h"
#include "VfsTypes.h"

namespace vfs::test {

// 3 February 2001, midnight: a date the engine never writes itself, so a
// row that still carries it was not rewritten.
constexpr int32_t kFixtureDate = int32_t((2001u - 1980u) << 25 | 2u << 21 | 3u << 16);

struct TRawEntry {
  std::string Name;  // Windows-1252 bytes; longer than 65 is cut when laid out
  uint32_t Attribs = vfaFile;
  int32_t Date = kFixtureDate;
  uint32_t FirstCluster = 0;
  uint32_t Size = 0;
  uint32_t UnCompSize = 0;
};

// The 88-byte record of an entry.
inline std::vector<uint8_t> EntryRow(const TRawEntry& e) {
  std::vector<uint8_t> row(EntryRecordSize, 0);
  std::memcpy(row.data(), e.Name.data(), std::min<size_t>(e.Name.size(), NameFieldLength));
  StoreU32(&row[68], e.Attribs);
  StoreU32(&row[72], uint32_t(e.Date));
  StoreU32(&row[76], e.FirstCluster);
  StoreU32(&row[80], e.Size);
  StoreU32(&row[84], e.UnCompSize);
  return row;
}

// Directory data: the children's records back to back.
inline std::vector<uint8_t> DirData(const std::vector<TRawEntry>& children) {
  std::vector<uint8_t> data;
  for (const auto& c : children) {
    auto row = EntryRow(c);
    data.insert(data.end(), row.begin(), row.end());
  }
  return data;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Bytes of a recognisable pattern that differs per seed.
inline std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = uint8_t(seed * 31 + i * 7 + (i >> 8));
  return out;
}

class TRawArchive {
 public:
  float Version = 1.0f;
  uint32_t ClusterSize = 512;
  uint32_t NumClusters = 16;
  int32_t RootRows = 8;
  int32_t RootDirSize = 0;
  int32_t MaxFilenameLength = 64;
  uint32_t CompressWindow = 0;
  std::array<uint8_t, 16> MD5{};
  uint32_t AditionalInfoLength = 256;
  std::string IDString;                  // padded or cut to 256 bytes
  std::vector<uint8_t> AditionalInfo;    // padded or cut to AditionalInfoLength - 256
  std::optional<uint32_t> ActNumClusters;  // default: the rows in use

  uint64_t ClusterTableOffset() const { return 52ull + AditionalInfoLength; }
  uint64_t EntryTableOffset() const { return ClusterTableOffset() + 8ull * NumClusters; }
  uint64_t DataOffset() const { return EntryTableOffset() + 88ull * uint64_t(RootRows); }
  uint64_t ClusterOffset(uint32_t number) const {
    return DataOffset() + uint64_t(number - 1) * ClusterSize;
  }
  uint64_t RootRowOffset(uint32_t slot) const { return EntryTableOffset() + 88ull * slot; }
  uint64_t ClusterRowOffset(uint32_t number) const {
    return ClusterTableOffset() + 8ull * (number - 1);
  }

  // Row of cluster number (from 1).
  void SetRow(uint32_t number, int32_t used, uint32_t next) { rows_[number] = {used, next}; }
  void SetRootRow(uint32_t slot, std::vector<uint8_t> row) { root_[slot] = std::move(row); }
  void SetRoot(uint32_t slot, const TRawEntry& e) { SetRootRow(slot, EntryRow(e)); }
  // The whole cluster's bytes (padded with zeros to the cluster size).
  void SetCluster(uint32_t number, std::vector<uint8_t> bytes) {
    bytes.resize(ClusterSize, 0);
    clusters_[number] = std::move(bytes);
  }

  // Lays bytes along the clusters of chain and links their rows; the last
  // cluster is zero-filled after the bytes. At least one cluster is used.
  void StoreChain(const std::vector<uint32_t>& chain, const std::vector<uint8_t>& bytes) {
    for (size_t k = 0; k < chain.size(); ++k) {
      size_t begin = k * ClusterSize;
      std::vector<uint8_t> part;
      if (begin < bytes.size())
        part.assign(bytes.begin() + long(begin),
                    bytes.begin() + long(std::min<size_t>(bytes.size(), begin + ClusterSize)));
      SetCluster(chain[k], part);
      SetRow(chain[k], 1, k + 1 < chain.size() ? chain[k + 1] : ChainEnd);
    }
  }

  // Stores bytes along chain and gives the entry that owns them.
  TRawEntry Put(const std::string& name, const std::vector<uint32_t>& chain,
                const std::vector<uint8_t>& bytes, uint32_t attribs = vfaFile,
                uint32_t uncompSize = 0) {
    StoreChain(chain, bytes);
    TRawEntry e;
    e.Name = name;
    e.Attribs = attribs;
    e.FirstCluster = chain.empty() ? 0 : chain[0];
    e.Size = uint32_t(bytes.size());
    e.UnCompSize = uncompSize;
    return e;
  }
  TRawEntry PutDir(const std::string& name, const std::vector<uint32_t>& chain,
                   const std::vector<TRawEntry>& children) {
    return Put(name, chain, DirData(children), vfaDirectory);
  }

  uint32_t RowsInUse() const {
    uint32_t n = 0;
    for (const auto& [number, row] : rows_)
      if (row.second != 0 && number >= 1 && number <= NumClusters) ++n;
    return n;
  }

  // The file: header, tables and every cluster up to the highest one set.
  std::vector<uint8_t> Image() const {
    std::vector<uint8_t> out(size_t(DataOffset()), 0);
    StoreFloat(&out[0], Version);
    StoreU32(&out[4], ClusterSize);
    StoreU32(&out[8], NumClusters);
    StoreU32(&out[12], uint32_t(RootRows));
    StoreU32(&out[16], uint32_t(RootDirSize));
    StoreU32(&out[20], uint32_t(MaxFilenameLength));
    StoreU32(&out[24], CompressWindow);
    std::memcpy(&out[28], MD5.data(), 16);
    StoreU32(&out[44], AditionalInfoLength);
    std::memcpy(&out[48], IDString.data(), std::min<size_t>(IDString.size(), IDStringLength));
    if (AditionalInfoLength > IDStringLength)
      std::memcpy(&out[304], AditionalInfo.data(),
                  std::min<size_t>(AditionalInfo.size(), AditionalInfoLength - IDStringLength));
    StoreU32(&out[48 + AditionalInfoLength], ActNumClusters ? *ActNumClusters : RowsInUse());
    for (const auto& [number, row] : rows_) {
      size_t at = size_t(ClusterRowOffset(number));
      StoreU32(&out[at], uint32_t(row.first));
      StoreU32(&out[at + 4], row.second);
    }
    for (const auto& [slot, row] : root_)
      std::memcpy(&out[size_t(RootRowOffset(slot))], row.data(), std::min<size_t>(row.size(), 88));
    if (!clusters_.empty()) {
      out.resize(size_t(ClusterOffset(clusters_.rbegin()->first) + ClusterSize), 0);
      for (const auto& [number, bytes] : clusters_)
        std::memcpy(&out[size_t(ClusterOffset(number))], bytes.data(), ClusterSize);
    }
    return out;
  }

  void Write(const std::string& path) const {
    auto image = Image();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!f) throw std::runtime_error("can't write fixture " + path);
  }

 private:
  std::map<uint32_t, std::pair<int32_t, uint32_t>> rows_;
  std::map<uint32_t, std::vector<uint8_t>> root_;
  std::map<uint32_t, std::vector<uint8_t>> clusters_;
};

// Slices of a file image.
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t count) {
  if (offset + count > bytes.size()) throw std::out_of_range("slice past the end of the file");
  return std::vector<uint8_t>(bytes.begin() + long(offset), bytes.begin() + long(offset + count));
}
inline uint32_t U32At(const std::vector<uint8_t>& bytes, uint64_t offset) {
  if (offset + 4 > bytes.size()) throw std::out_of_range("field past the end of the file");
  return LoadU32(&bytes[size_t(offset)]);
}

}  // namespace vfs::test
