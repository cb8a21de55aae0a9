/*
 * Formats sizes, versions, names and dates as text. Numbers are expanded by ExactDecimal into a
 * digit string plus a point position, then rounded on those digits by RoundAt, so half away from
 * zero is decided on decimal digits and not by the C library. FixedDecimal and FormatVersion share
 * this path, and FormatSize builds on FixedDecimal.
 */
#include "TextFormat.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "VfsTypes.h"

namespace vfs {

namespace {

// Exact decimal digits of a finite non-negative value: digits and the
// position of the decimal point within them.
struct TDecimal {
  std::string digits;  // no leading zeros unless the value is 0
  int point = 0;       // digits before the decimal point
};

TDecimal ExactDecimal(long double value) {
  char buf[128];
  // For a float the integer part has at most 39 digits, so 110 of the 128 characters are used; 70
  // decimals still cover 15 significant digits of the smallest float, near 1.4e-45.
  std::snprintf(buf, sizeof buf, "%.70Lf", value);
  std::string s = buf;
  size_t dot = s.find('.');
  std::string intPart = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  TDecimal d;
  d.digits = intPart + frac;
  d.point = int(intPart.size());
  // Only zeros before the point are dropped: 0.05 becomes digits 0500... with point 0, its first
  // decimal zero still holding its place.
  size_t lead = 0;
  while (lead + 1 < d.digits.size() && d.digits[lead] == '0' && int(lead) < d.point) ++lead;
  d.digits.erase(0, lead);
  d.point -= int(lead);
  return d;
}

// Keeps keep digits (counted from the start), rounding half away from zero.
void RoundAt(TDecimal& d, int keep) {
  if (keep < 0) {
    d.digits = "0";
    d.point = 1;
    return;
  }
  if (keep >= int(d.digits.size())) return;
  bool up = d.digits[size_t(keep)] >= '5';
  d.digits.resize(size_t(keep));
  if (up) {
    // The carry runs left through nines: 9.99 kept to 2 digits turns 99 into 00, then gains a
    // leading 1, giving 100 with point 2, which is 10.0.
    int i = keep - 1;
    while (i >= 0 && d.digits[size_t(i)] == '9') d.digits[size_t(i--)] = '0';
    if (i >= 0)
      ++d.digits[size_t(i)];
    else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    }
  }
  // Nothing was kept and nothing rounded up, as for 0.3 with keep 0.
  if (d.digits.empty()) {
    d.digits = "0";
    d.point = 1;
  }
}

int FirstSignificant(const TDecimal& d) {
  for (size_t i = 0; i < d.digits.size(); ++i)
    if (d.digits[i] != '0') return int(i);
  return -1;
}

}  // namespace

std::string FixedDecimal(long double value, int significantDigits, int decimals) {
  bool negative = value < 0;
  TDecimal d = ExactDecimal(std::fabs(value));
  int first = FirstSignificant(d);
  // Rounding twice can differ from rounding once: 1.00499999 with 7 digits and 2 decimals becomes
  // 1.005000, then 1.01, where one step would give 1.00.
  if (first >= 0) RoundAt(d, first + significantDigits);
  while (int(d.digits.size()) < d.point + decimals) d.digits += '0';
  RoundAt(d, d.point + decimals);
  while (int(d.digits.size()) < d.point + decimals) d.digits += '0';
  std::string intPart = d.point > 0 ? d.digits.substr(0, size_t(d.point)) : "0";
  std::string out = intPart;
  if (decimals > 0) out += "." + d.digits.substr(size_t(std::max(d.point, 0)), size_t(decimals));
  // A negative value that rounds to zero loses its sign, so "-0.00" is never shown.
  bool zero = out.find_first_not_of("0.") == std::string::npos;
  return (negative && !zero ? "-" : "") + out;
}

std::string FormatSize(uint64_t bytes, char decimalSeparator) {
  static const char* const kUnits[] = {"Bytes", "KB", "MB", "GB", "TB"};
  float x = float(bytes);
  int u = 0;
  bool stoppedAtZero = false;
  for (;;) {
    // Each division that leaves a whole part moves up a unit; the one that leaves none is undone
    // after the loop. 1536 gives 1.5 (KB), then about 0.0015, and is restored to 1.5.
    x = x / 1024.0f;
    float t = std::trunc(x);
    if (t > 0) ++u;
    if (t == 0) {
      stoppedAtZero = true;
      break;
    }
    // TB is the last unit, so larger values stay in it and x needs no undoing.
    if (u == 4) break;
  }
  if (stoppedAtZero) x = x * 1024.0f;
  // The unit is settled before rounding, so 1048575 bytes show as "1024 KB", not "1 MB".
  std::string text = FixedDecimal(x, 7, 2);
  size_t dot = text.find('.');
  if (dot != std::string::npos && text.substr(dot + 1) == "00") text.resize(dot);
  else if (dot != std::string::npos) text[dot] = decimalSeparator;
  return text + " " + kUnits[u];
}

std::string EntryKindLabel(uint32_t attribs) {
  std::string text = HasAttr(attribs, vfaCompressed) ? "Comp" : "UnComp";
  if (HasAttr(attribs, vfaFile)) return text + " File";
  return "Dir";
}

std::string DisplayName(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("\\:");
  // A dot counts only after the last backslash or colon, so "a.b\c" keeps its dot; the path itself
  // is not removed.
  std::string base = (dot != std::string::npos && (sep == std::string::npos || dot > sep))
                         ? name.substr(0, dot)
                         : name;
  if (!base.empty() && base[0] >= 'a' && base[0] <= 'z') base[0] = char(base[0] - 'a' + 'A');
  return base;
}

std::string FormatVersion(float version, char decimalSeparator) {
  std::string text;
  if (std::isnan(version)) {
    text = "NAN";
  } else if (std::isinf(version)) {
    text = version < 0 ? "-INF" : "INF";
  } else {
    long double v = version;
    bool negative = v < 0;
    TDecimal d = ExactDecimal(std::fabs(v));
    int first = FirstSignificant(d);
    if (first < 0) {
      text = "0";
    } else {
      RoundAt(d, first + 15);
      // A carry may have moved the first significant digit one place left, as when 0999... becomes
      // 1000...
      first = FirstSignificant(d);
      // 2.5 gives 0; 0.05, held as digits 05... with point 0, gives 0 - 1 - 1 = -2.
      int exponent = d.point - first - 1;  // scientific exponent
      std::string sig = d.digits.substr(size_t(first));
      while (sig.size() > 1 && sig.back() == '0') sig.pop_back();
      if (exponent >= 15 || exponent < -5) {
        text = sig.substr(0, 1);
        if (sig.size() > 1) text += "." + sig.substr(1);
        text += "E" + std::to_string(exponent);
      } else if (exponent >= 0) {
        std::string intPart = sig.substr(0, std::min<size_t>(sig.size(), size_t(exponent) + 1));
        while (int(intPart.size()) < exponent + 1) intPart += '0';
        std::string frac = sig.size() > size_t(exponent) + 1 ? sig.substr(size_t(exponent) + 1) : "";
        text = intPart + (frac.empty() ? "" : "." + frac);
      } else {
        text = "0." + std::string(size_t(-exponent - 1), '0') + sig;
      }
      if (negative) text = "-" + text;
    }
  }
  size_t dot = text.find('.');
  // NAN and INF pass here too and come out as "NAN.0" and "INF.0" with the default separator.
  if (dot == std::string::npos) return text + decimalSeparator + "0";
  text[dot] = decimalSeparator;
  return text;
}

std::string FormatDosDate(int32_t date) {
  // Years from 2044 on set the sign bit, so they also give an empty text.
  if (date <= 0) return {};
  uint32_t v = uint32_t(date);
  // Example: 0x586573C5 holds year 44, month 3, day 5, hour 14, minute 30 and 5 two-second steps,
  // giving 2024-03-05 14:30:10.
  int year = int(v >> 25) + 1980, month = int(v >> 21 & 15), day = int(v >> 16 & 31);
  int hour = int(v >> 11 & 31), minute = int(v >> 5 & 63), second = int(v & 31) * 2;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes kDays; February 29 passes here and is settled by
  // the leap-year test.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59)
    return {};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

}  // namespace vfs
