/*
 * Converts entries to and from their fixed-size records and packs dates into the DOS format.
 * EntryToRow and RowToEntry use the same byte offsets, so a change to one needs the same change in
 * the other. TodayDosDate takes a fixed date first, then SOURCE_DATE_EPOCH, then the local clock.
 */
#include "VfsTypes.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace vfs {

std::string NameFromField(const char* field, size_t fieldLength) {
  // A name may fill the whole field without a closing zero, so the length limit must end the scan
  // too.
  size_t limit = fieldLength < NameFieldLength ? fieldLength : NameFieldLength;
  size_t n = 0;
  while (n < limit && field[n] != '\0') ++n;
  return std::string(field, n);
}

void EntryToRow(const TVFSEntry& entry, uint8_t* row) {
  // Clearing first pads a short name with zeros and leaves no old bytes in the row. A name longer
  // than the field is cut.
  std::memset(row, 0, EntryRecordSize);
  size_t n = entry.Name.size() < NameFieldLength ? entry.Name.size() : NameFieldLength;
  std::memcpy(row, entry.Name.data(), n);
  StoreU32(row + 68, entry.Attribs);
  StoreU32(row + 72, uint32_t(entry.Date));
  StoreU32(row + 76, entry.FirstCluster);
  StoreU32(row + 80, entry.Size);
  StoreU32(row + 84, entry.UnCompSize);
}

TVFSEntry RowToEntry(const uint8_t* row) {
  TVFSEntry e;
  e.Name = NameFromField(reinterpret_cast<const char*>(row), NameFieldLength);
  e.Attribs = LoadU32(row + 68);
  e.Date = int32_t(LoadU32(row + 72));
  e.FirstCluster = LoadU32(row + 76);
  e.Size = LoadU32(row + 80);
  e.UnCompSize = LoadU32(row + 84);
  return e;
}

int32_t DosDateFromCivil(int year, int month, int day, int hour, int minute, int second) {
  // The year has 7 bits counted from 1980, hence 2107 as the last; others give 0. Seconds are
  // stored halved, so 11 comes back as 10.
  if (year < 1980 || year > 2107) return 0;
  uint32_t v = uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 |
               uint32_t(hour) << 11 | uint32_t(minute) << 5 | uint32_t(second / 2);
  return int32_t(v);
}

namespace {

// 0 stands for no fixed date, so SetFixedDate(0) returns to the environment or the clock.
std::atomic<int32_t> fixedDate{0};

// SOURCE_DATE_EPOCH (the reproducible-builds convention): seconds since
// 1970 in UTC. Nothing when it is unset or not a whole number.
std::optional<std::time_t> SourceDateEpoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const long long seconds = std::strtoll(text, &end, 10);
  // Refuses trailing text such as "12x" as well as negative values.
  if (*end != '\0' || seconds < 0) return std::nullopt;
  return std::time_t(seconds);
}

}  // namespace

void SetFixedDate(int32_t dosDate) { fixedDate.store(dosDate); }

int32_t TodayDosDate() {
  if (const int32_t fixed = fixedDate.load()) return fixed;
  std::tm day{};
  if (const std::optional<std::time_t> epoch = SourceDateEpoch()) {
#ifdef _WIN32
    gmtime_s(&day, &*epoch);
#else
    gmtime_r(&*epoch, &day);
#endif
  } else {
    const std::time_t now = std::time(nullptr);
#ifdef _WIN32
    localtime_s(&day, &now);
#else
    localtime_r(&now, &day);
#endif
  }
  // The time is left at midnight, so calls on the same day give the same value.
  return DosDateFromCivil(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, 0, 0, 0);
}

}  // namespace vfs
