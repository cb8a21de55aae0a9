/*
 * Converts text between the archive's Windows-1252 bytes and QString, and formats sizes, kinds and
 * dates for display. The size and date texts read the default QLocale on each call, so they follow
 * a change of it.
 */
#include "UiText.h"

#include <algorithm>

#include <QDateTime>
#include <QLocale>

#include "corvanta/Names.h"
#include "corvanta/Text.h"

QString FromArchive(const std::string& cp1252) {
  return QString::fromStdString(corvanta::Cp1252ToUtf8(cp1252));
}

std::optional<std::string> ToArchive(const QString& text) {
  return corvanta::Utf8ToCp1252(text.toStdString());
}

namespace {

// Changes only the letters from..to by delta: a text without any keeps
// sharing its characters with the original (a million rows' filter keys).
QString ShiftAsciiLetters(const QString& text, char16_t from, char16_t to, int delta) {
  auto isLetter = [&](QChar c) { return c.unicode() >= from && c.unicode() <= to; };
  const auto first = std::find_if(text.begin(), text.end(), isLetter);
  if (first == text.end()) return text;
  // Writing through begin() detaches the copy, which is why texts without a match returned
  // earlier. The loop resumes at the first match, as nothing before it changes.
  QString out = text;
  for (auto c = out.begin() + (first - text.begin()); c != out.end(); ++c)
    if (isLetter(*c)) *c = QChar(char16_t(c->unicode() + delta));
  return out;
}

}  // namespace

QString AsciiLowerQ(const QString& text) { return ShiftAsciiLetters(text, u'A', u'Z', 32); }

QString AsciiUpperQ(const QString& text) { return ShiftAsciiLetters(text, u'a', u'z', -32); }

QString SizeText(uint64_t bytes) {
  const QString point = QLocale().decimalPoint();
  // FormatSize takes a single char, so a longer or non-ASCII separator falls back to a point.
  const char sep = point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
  return QString::fromStdString(corvanta::FormatSize(bytes, sep));
}

QString KindText(uint32_t attribs) { return QString::fromStdString(corvanta::EntryKindLabel(attribs)); }

QString DisplayNameText(const QString& name) {
  auto cp = ToArchive(name);
  // A name that Windows-1252 can't hold is shown unchanged.
  if (!cp) return name;
  return FromArchive(corvanta::DisplayName(*cp));
}

QString DosDateText(int32_t date) {
  if (date <= 0) return QString();
  const uint32_t d = uint32_t(date);
  // For example, 0x58216000 unpacks to year 44 + 1980 = 2024, month 1, day 1, at 12:00. Seconds
  // are stored halved.
  const QDate day(int(d >> 25) + 1980, int((d >> 21) & 15), int((d >> 16) & 31));
  const QTime time(int((d >> 11) & 31), int((d >> 5) & 63), int(d & 31) * 2);
  if (!day.isValid() || !time.isValid()) return QString();
  QLocale locale;
  const QString shortDate = locale.toString(day, QLocale::ShortFormat);
  if (time == QTime(0, 0)) return shortDate;
  return shortDate + QLatin1Char(' ') + locale.toString(time, QLocale::ShortFormat);
}
