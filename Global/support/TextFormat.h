// Texts the window, the report and the command line show for archive values.
#pragma once

#include <cstdint>
#include <string>

namespace vfs {

// A byte count with the units "Bytes", "KB", "MB", "GB", "TB", computed in
// single precision as the listing always has.
std::string FormatSize(uint64_t bytes, char decimalSeparator = '.');
// "Comp File", "UnComp File" or "Dir".
std::string EntryKindLabel(uint32_t attribs);
// The name without its extension, first letter in upper case.
std::string DisplayName(const std::string& name);
// "" for exactly one, else "s".
inline std::string PluralSuffix(uint64_t count) { return count == 1 ? "" : "s"; }

// A 32-bit float in general form with up to 15 significant digits, ".0"
// appended when the text holds no decimal separator.
std::string FormatVersion(float version, char decimalSeparator = '.');

// Decimal text of value rounded half away from zero, first to
// significantDigits, then to decimals places.
std::string FixedDecimal(long double value, int significantDigits, int decimals);

// The packed DOS date-time as "YYYY-MM-DD HH:MM:SS"; empty when it doesn't convert.
std::string FormatDosDate(int32_t date);

}  // namespace vfs
