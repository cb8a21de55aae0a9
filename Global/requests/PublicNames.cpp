// The public names, paths and texts, over the engine's own.
#include <ctime>
#include <mutex>

#include "ChainRuns.h"
#include "Codepage1252.h"
#include "Geometry.h"
#include "HashFile.h"
#include "InfoReport.h"
#include "Journal.h"
#include "NameRequests.h"
#include "PathPattern.h"
#include "SafePath.h"
#include "SpaceMap.h"
#include "TextFormat.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsTypes.h"
#ifdef _WIN32
#include "WideText.h"
#endif
#include "corvanta/Archive.h"
#include "corvanta/Names.h"
#include "corvanta/Text.h"

namespace corvanta {

std::string Cp1252ToUtf8(const std::string& cp1252) { return vfs::Cp1252ToUtf8(cp1252); }
std::optional<std::string> Utf8ToCp1252(const std::string& utf8) { return vfs::Utf8ToCp1252(utf8); }
bool SameName(const std::string& a, const std::string& b) { return vfs::SameNameAscii(a, b); }
std::string AsciiLower(const std::string& text) { return vfs::AsciiLower(text); }

std::string ShownPath(const std::string& storedPath) { return vfs::ShownArchivePath(storedPath); }
std::optional<std::string> StoredPathFromTyped(const std::string& typedPath, std::string* reason) {
  return vfs::ArchivePathFromUser(typedPath, reason);
}
std::optional<std::vector<std::string>> SplitTypedPath(const std::string& typedPath, std::string* reason) {
  return vfs::SplitUserPath(typedPath, reason);
}

std::string EntryNameRefusal(const std::string& name, std::string* stored, ErrorKind* kind) {
  return vfs::EntryNameRefusal(name, stored, kind);
}
std::string UnsafeHostName(const std::string& storedName) { return vfs::UnsafeNameReason(storedName); }
std::optional<std::string> HostRelativePath(const std::string& storedPath, std::string* reason) {
  return vfs::HostRelativePath(storedPath, reason);
}

bool HasPatternCharacters(const std::string& text) { return vfs::HasPatternCharacters(text); }
bool MatchName(const std::string& pattern, const std::string& storedName) {
  return vfs::MatchName(pattern, storedName);
}
std::vector<uint32_t> ChooseEntries(const Archive& archive, const std::string& typed, bool literal,
                                    std::string* reason) {
  return vfs::ChooseEntries(*archive.Engine().Tree, typed, literal, reason);
}

std::string HashListPathOf(const std::string& archivePath) { return vfs::HashFileNameOf(archivePath); }
std::string JournalPathOf(const std::string& archivePath) { return vfs::JournalPathOf(archivePath); }
bool CompareHashLists(const std::string& first, const std::string& second, uint32_t& matches) {
  return vfs::CompairHashFiles(first, second, matches);
}

// Next counts clusters from 1 while rows are indexed from 0, so row 4 links to itself when its
// Next is 5. The lowest such index is returned, or NoEntry; a loop through two or more clusters
// isn't found here.
uint32_t ClusterLinkingToItself(const Archive& archive) {
  const auto& rows = archive.Engine().ClusterRows();
  for (uint32_t i = 0; i < rows.size(); ++i)
    if (rows[i].Next == i + 1) return i;
  return NoEntry;
}

// --- matching and completing typed paths --------------------------------------

bool MatchPath(const std::vector<std::string>& patternNames, const std::string& storedPath) {
  return vfs::MatchPath(patternNames, storedPath);
}

namespace {

// The directory a typed folder part names (-1 for the top level), or nothing.
std::optional<int32_t> TypedDirectory(const Archive& archive, const std::string& folderPart) {
  // The two empty results differ: -1 is the top level, a valid directory, while nullopt means the
  // text is no allowed path, isn't stored, or names a file.
  auto path = vfs::ArchivePathFromUser(folderPart, nullptr);
  if (!path) return std::nullopt;
  if (path->empty()) return -1;
  const uint32_t node = archive.Find(*path);
  if (node == NoEntry || !archive.Node(node).IsDirectory()) return std::nullopt;
  return int32_t(node);
}

// A directory's child list can have NoEntry in a slot. Such slots are dropped, so the caller can
// pass the results straight to Node.
std::vector<uint32_t> LiveChildren(const Archive& archive, int32_t directory) {
  if (directory < 0) return archive.TopLevel();
  std::vector<uint32_t> children;
  for (uint32_t c : archive.Node(uint32_t(directory)).Children())
    if (c != NoEntry) children.push_back(c);
  return children;
}

}  // namespace

// Splits the text after its last separator and offers the children of the folder before it whose
// names start with the rest. "docs/re" gives "docs/Readme.txt" for a file and "docs/Reports/" for
// a folder, whose added slash lets the next completion go on inside it.
std::vector<std::string> PathCompletions(const Archive& archive, const std::string& typed) {
  const size_t cut = typed.find_last_of("/\\") + 1;  // 0 when there is no separator
  const std::string folderPart = typed.substr(0, cut);
  const auto directory = TypedDirectory(archive, folderPart);
  // Stored names are Windows-1252, so the typed start is converted before comparing. A start with
  // no such form can't match a stored name and gives no completions.
  const auto start = vfs::Utf8ToCp1252(typed.substr(cut));
  if (!directory || !start) return {};
  const std::string lowerStart = vfs::AsciiLower(*start);
  std::vector<std::string> completions;
  for (uint32_t child : LiveChildren(archive, *directory)) {
    const Entry e = archive.Node(child);
    // rfind with position 0 tests for a prefix without searching further. An empty start matches
    // each child, so "docs/" lists the whole folder.
    if (vfs::AsciiLower(e.Name()).rfind(lowerStart, 0) != 0) continue;
    // The folder part is put back exactly as typed, with its case and separators, so a completion
    // extends what the user sees.
    completions.push_back(folderPart + vfs::Cp1252ToUtf8(e.Name()) + (e.IsDirectory() ? "/" : ""));
  }
  return completions;
}

#ifdef _WIN32
std::string Utf8FromWide(const std::wstring& wide) { return vfs::Utf8FromWide(wide); }
#endif

std::string FormatSize(uint64_t bytes, char decimalSeparator) { return vfs::FormatSize(bytes, decimalSeparator); }
std::string EntryKindLabel(uint32_t attribs) { return vfs::EntryKindLabel(attribs); }
std::string DisplayName(const std::string& name) { return vfs::DisplayName(name); }
std::string FormatDosDate(int32_t date) { return vfs::FormatDosDate(date); }
int32_t TodayDosDate() { return vfs::TodayDosDate(); }

// Fixes the date used for stamps, at midnight of the given day. When false is returned, the date
// in force before stays.
bool SetStampDate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  const int32_t date = vfs::DosDateFromCivil(year, month, day, 0, 0, 0);
  // Zero is the engine's "no date", so a day it can't express is refused instead of being set.
  if (date == 0) return false;
  vfs::SetFixedDate(date);
  return true;
}

namespace {

// Background and a value outside the enumeration both reach the last return. With no default
// label, the compiler can still warn when a colour is added to the engine's list.
ColumnColour Colour(vfs::TColumnColour c) {
  switch (c) {
    case vfs::TColumnColour::Red: return ColumnColour::Red;
    case vfs::TColumnColour::Green: return ColumnColour::Green;
    case vfs::TColumnColour::Background: break;
  }
  return ColumnColour::Background;
}

}  // namespace

// Numbers, column colours and texts all come from one set of figures, so they agree with each
// other. The initializer goes by position, so its order has to follow the fields of SpaceFigures.
SpaceFigures WorkOutSpace(const Archive& archive) {
  const vfs::TVFSFile& a = archive.Engine();
  const vfs::TSpaceFigures f = vfs::WorkOutSpaceFigures(a);
  SpaceFigures out{f.FragFiles, f.UnFragFiles, f.FragClusters, f.UnFragClusters, f.FreeClusters, f.UsedClusters};
  for (size_t c = 0; c < f.Columns.size(); ++c) out.Columns.push_back(Colour(f.ColourOf(c)));
  out.UsedText = vfs::SpaceUsedText(a, f);
  out.UnusedText = vfs::SpaceUnusedText(a, f);
  out.HintText = vfs::SpaceHintText(f);
  return out;
}

bool IsFragmented(const Archive& archive, uint32_t node) {
  return vfs::IsFragmented(archive.Engine(), *archive.Engine().Tree->Node(node).Entry);
}

// The chain is fetched and split into runs anew at each call; nothing is cached, so the count
// follows changes to the archive.
uint32_t FragmentCount(const Archive& archive, uint32_t node) {
  const std::vector<uint32_t> chain = archive.Engine().ChainOf(*archive.Engine().Tree->Node(node).Entry);
  return uint32_t(vfs::ChainRuns(chain).size());
}

std::vector<std::string> InfoLines(const Archive& archive, char decimalSeparator) {
  return vfs::ArchiveInfoLines(archive.Engine(), vfs::WorkOutSpaceFigures(archive.Engine()), decimalSeparator);
}

Geometry GeometryOf(const Archive& archive) {
  const vfs::TVFSFile& a = archive.Engine();
  // The header field may be padded with zero bytes, and the text ends at the first: "AB\0\0" is
  // returned as "AB". Without a zero byte, find gives npos and the whole field is kept.
  const std::string& field = a.Header.IDString;
  return {a.Header.Cluster_Size, a.Header.Num_Clusters, a.Header.Max_Num_Root_Files, a.FreeClusterCount(),
          a.Header.Version, field.substr(0, field.find('\0'))};
}

std::string GeometryProblem(uint64_t clusterSize, uint64_t clusters, uint64_t rootEntries) {
  return vfs::GeometryProblem(clusterSize, clusters, rootEntries);
}

// --- dates ------------------------------------------------------------------------

namespace {

// mktime and localtime read the time zone's state, which glibc guards with
// a lock of its own that ThreadSanitizer can't see; this one it sees.
std::mutex& TimeZoneMutex() {
  // Made at first use, which C++ guards against two threads arriving together, so dates can be
  // converted even while other statics are being set up.
  static std::mutex timeZone;
  return timeZone;
}

}  // namespace

// The result is in local time, as DOS dates are, and 0 when the system can't convert the time. The
// tm fields count years from 1900 and months from 0, so 124 and 2 are passed on as 2024 and 3.
int32_t DosDateOf(int64_t unixSeconds) {
  const std::time_t t = std::time_t(unixSeconds);
  std::tm local{};
  std::lock_guard lock(TimeZoneMutex());
#ifdef _WIN32
  if (localtime_s(&local, &t) != 0) return 0;
#else
  if (!localtime_r(&t, &local)) return 0;
#endif
  return vfs::DosDateFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                               local.tm_sec);
}

// The inverse of DosDateOf, reading the packed local time as year, month, day, hour, minute and
// half seconds from the top bits down. 1483669504 has year bits 44, month 3, day 15 and no time,
// so it is midnight on 15 March 2024. Zero and negative dates give 0.
int64_t TimeOfDosDate(int32_t date) {
  if (date <= 0) return 0;
  const uint32_t v = uint32_t(date);
  std::tm t{};
  // DOS years count from 1980 and tm_year from 1900, hence the 80: 44 becomes 124.
  t.tm_year = int(v >> 25) + 80;
  t.tm_mon = int(v >> 21 & 15) - 1;
  t.tm_mday = int(v >> 16 & 31);
  t.tm_hour = int(v >> 11 & 31);
  t.tm_min = int(v >> 5 & 63);
  // Five bits hold seconds in steps of two, so 29 stands for 58 and an odd second doesn't survive
  // the round trip.
  t.tm_sec = int(v & 31) * 2;
  // With -1, mktime works out itself whether daylight saving applied on that day; 0 would put
  // summer times an hour off.
  t.tm_isdst = -1;
  std::lock_guard lock(TimeZoneMutex());
  const std::time_t result = std::mktime(&t);
  // mktime reports failure as -1, which is turned into the same 0 that stands for no date.
  return result == std::time_t(-1) ? 0 : int64_t(result);
}

}  // namespace corvanta
