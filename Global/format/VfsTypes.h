// On-disk records of a .vfs archive and the small helpers that read them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vfs {

constexpr uint32_t vfaFile = 1;
constexpr uint32_t vfaDirectory = 2;
constexpr uint32_t vfaCompressed = 8;

constexpr uint32_t ChainEnd = 0xFFFFFFFFu;     // Next of the last cluster of a chain
constexpr uint32_t NotFound = 0xFFFFFFFFu;     // "-1" answers of the lookups
constexpr uint32_t NameFieldLength = 65;
constexpr uint32_t EntryRecordSize = 88;
constexpr uint32_t ClusterRowSize = 8;
constexpr uint32_t IDStringLength = 256;
constexpr uint32_t FixedHeaderLength = 44;     // bytes before the digested area
constexpr uint32_t PieceInputSize = 50000;     // uncompressed bytes per zlib piece
constexpr uint32_t MinAditionalInfoLength = 256;

inline bool HasAttr(uint32_t value, uint32_t mask) { return (value & mask) == mask; }

struct TVFSHeader {
  float Version = 0;
  uint32_t Cluster_Size = 0;
  uint32_t Num_Clusters = 0;
  int32_t Max_Num_Root_Files = 0;
  int32_t Root_Dir_Size = 0;
  int32_t Max_Filename_Length = 0;
  uint32_t Compress_Window = 0;
  uint8_t MD5Sum[16] = {};
  uint32_t AditionalInfoLength = 0;
  std::string IDString;                 // the 256 field bytes as read, or the typed text
  std::vector<uint8_t> AditionalInfo;   // AditionalInfoLength - 256 bytes
  uint32_t Act_Num_Clusters = 0;
};

struct TVFSEntry {
  std::string Name;  // at most 65 single-byte (Windows-1252) characters
  uint32_t Attribs = 0;
  int32_t Date = 0;
  uint32_t FirstCluster = 0;
  uint32_t Size = 0;
  uint32_t UnCompSize = 0;

  bool IsUsedRootRow() const { return !Name.empty(); }
};

struct TVFSClusterEntry {
  int32_t Used = 0;
  uint32_t Next = 0;
  bool IsFree() const { return Next == 0; }
};

// Little-endian field access over raw bytes.
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline float LoadFloat(const uint8_t* p) {
  uint32_t bits = LoadU32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline void StoreFloat(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  StoreU32(p, bits);
}

// Text of a fixed character field up to its first NUL, at most 65 characters.
std::string NameFromField(const char* field, size_t fieldLength);
inline std::string NameFromField(const std::string& field) {
  return NameFromField(field.data(), field.size());
}

// An 88-byte entry record <-> its in-memory form.
void EntryToRow(const TVFSEntry& entry, uint8_t* row);
TVFSEntry RowToEntry(const uint8_t* row);

// The date every change stamps, at midnight, as a DOS date-time: today's
// local date; the UTC day of SOURCE_DATE_EPOCH when that is set, so builds
// are reproducible; or the date SetFixedDate chose (0 clears it). 0 outside
// 1980..2107.
int32_t TodayDosDate();
void SetFixedDate(int32_t dosDate);
int32_t DosDateFromCivil(int year, int month, int day, int hour, int minute, int second);

}  // namespace vfs
