// Texts the window, the reports and the command line show for archive values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta {

class Archive;

// A byte count with the units "Bytes", "KB", "MB", "GB", "TB".
std::string FormatSize(uint64_t bytes, char decimalSeparator = '.');
// "Comp File", "UnComp File" or "Dir".
std::string EntryKindLabel(uint32_t attribs);
// The name without its extension, first letter in upper case.
std::string DisplayName(const std::string& name);
// "" for exactly one, else "s".
inline std::string PluralSuffix(uint64_t count) { return count == 1 ? "" : "s"; }
// The packed DOS date-time as "YYYY-MM-DD HH:MM:SS"; empty when it doesn't convert.
std::string FormatDosDate(int32_t date);
// The date changes stamp, at midnight, as a DOS date-time: today's local
// date, the UTC day of SOURCE_DATE_EPOCH when that is set, or the date
// chosen with SetStampDate.
int32_t TodayDosDate();
// Makes every change of this process stamp that day (--date); false, with
// nothing changed, for a day outside 1980-01-01 to 2107-12-31.
bool SetStampDate(int year, int month, int day);

// How the archive's clusters are used: the fragmentation counters and the
// columns of the space strip.
enum class ColumnColour { Background, Red, Green };
struct SpaceFigures {
  uint32_t FragFiles = 0;
  uint32_t UnFragFiles = 0;
  uint32_t FragClusters = 0;
  uint32_t UnFragClusters = 0;
  uint32_t FreeClusters = 0;
  uint64_t UsedClusters = 0;
  std::vector<ColumnColour> Columns;  // one colour per strip column
  std::string UsedText;               // "Used: ..."
  std::string UnusedText;             // "UnUsed: ..."
  std::string HintText;
};
SpaceFigures WorkOutSpace(const Archive& archive);
// True when some cluster of the entry's chain is followed by one other than
// the physically next.
bool IsFragmented(const Archive& archive, uint32_t node);
// Runs of consecutive clusters in an entry's chain.
uint32_t FragmentCount(const Archive& archive, uint32_t node);

// The archive information report's lines (Windows-1252 where stored).
std::vector<std::string> InfoLines(const Archive& archive, char decimalSeparator = '.');

// The archive's geometry as its header records it.
struct Geometry {
  uint32_t ClusterSize = 0;
  uint32_t Clusters = 0;
  int32_t RootEntries = 0;
  uint32_t FreeClusters = 0;
  float Version = 0;
  std::string Id;  // Windows-1252 as stored, up to its first NUL
};
Geometry GeometryOf(const Archive& archive);
// The debug tools' cluster check: the first cluster whose Next names the
// cluster after it as itself would (Next == its own number), or NoEntry.
uint32_t ClusterLinkingToItself(const Archive& archive);

// Why a new archive of this geometry can't be used, or empty when it can.
std::string GeometryProblem(uint64_t clusterSize, uint64_t clusters, uint64_t rootEntries);

// --- dates ------------------------------------------------------------------------
// A moment (seconds since 1970) as a DOS date-time in local time, to the two
// seconds the format keeps; 0 outside the years 1980 to 2107.
int32_t DosDateOf(int64_t unixSeconds);
// A DOS date-time, read as local time, in seconds since 1970; 0 when it
// doesn't convert.
int64_t TimeOfDosDate(int32_t date);

}  // namespace corvanta
