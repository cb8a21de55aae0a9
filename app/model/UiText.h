// Conversions between the archive's Windows-1252 names and the window's
// text, and the listing's texts in the user's locale.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

QString FromArchive(const std::string& cp1252);
// Empty when some character has no Windows-1252 form.
std::optional<std::string> ToArchive(const QString& text);

// Letters A to Z only, as the archive compares names.
QString AsciiLowerQ(const QString& text);
QString AsciiUpperQ(const QString& text);

// FormatSize with the locale's decimal separator.
QString SizeText(uint64_t bytes);
QString KindText(uint32_t attribs);
QString DisplayNameText(const QString& name);
// An archive path as the window shows it, "/" between names, and back.
inline QString DisplayPath(QString archivePath) { return archivePath.replace(QLatin1Char('\\'), QLatin1Char('/')); }
inline QString ArchivePathText(QString shown) { return shown.replace(QLatin1Char('/'), QLatin1Char('\\')); }
// A packed DOS date-time as the locale's short date, with its short time
// unless that is midnight (archives written without times hold midnight);
// empty when it is 0 or less or doesn't convert.
QString DosDateText(int32_t date);

// Host paths for the engine (UTF-8) and back.
inline std::string HostPath(const QString& path) { return path.toStdString(); }
inline QString FromHost(const std::string& path) { return QString::fromStdString(path); }
