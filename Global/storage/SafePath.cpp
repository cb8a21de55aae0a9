/*
 * Turns stored archive paths, Windows-1252 names joined with "\", into UTF-8 paths for the host,
 * and typed paths into stored ones. On the way to the host each name has to pass UnsafeNameReason,
 * where an empty answer means accepted, and the first refusal ends the conversion. The way in from
 * the user checks only that the characters can be converted, so a typed ".." is kept until
 * HostRelativePath refuses it.
 */
#include "SafePath.h"

#include <string_view>

#include "Codepage1252.h"

namespace vfs {

namespace {

// The part of a name Windows compares with its device names: up to the
// first dot, without the spaces before it.
std::string DeviceStem(const std::string& name) {
  // With no dot the whole name is taken. "NUL .txt" gives "NUL ", then "nul".
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return AsciiLower(stem);
}

bool IsDeviceName(const std::string& name) {
  const std::string stem = DeviceStem(name);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  // "com10" isn't a device by this test, being five long, nor is "com0", whose digit is out of
  // range.
  if (stem.size() != 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0))
    return false;
  // Windows counts the superscript digits of its own code page too.
  const unsigned char digit = stem[3];
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

std::string WindowsOnlyReason(const std::string& name) {
  if (IsDeviceName(name))
    return "the name \"" + Cp1252ToUtf8(name) + "\", which Windows keeps for a device";
  for (unsigned char c : name) {
    if (c < 0x20) return "a control character in a name";
    if (c == ':') return "a \":\" in a name, which Windows reads as a stream of another file";
    if (std::string_view("<>\"|?*").find(char(c)) != std::string_view::npos)
      return std::string("a \"") + char(c) + "\" in a name, which Windows refuses";
  }
  // back() needs a name that isn't empty; UnsafeNameReason has turned empty ones away by now.
  if (name.back() == '.' || name.back() == ' ')
    return "the name \"" + Cp1252ToUtf8(name) + "\", which ends in " + (name.back() == '.' ? "a dot" : "a space") +
           " that Windows drops";
  return {};
}

}  // namespace

std::string UnsafeNameReason(const std::string& name, TNameRules rules) {
  if (name.empty()) return "an empty name";
  if (name == "." || name == "..") return "the name \"" + name + "\"";
  // HostRelativePath joins names with "/", so one stored name holding it would become several on
  // disk.
  if (name.find('/') != std::string::npos) return "a \"/\" in a name";
  // System calls that take C strings would stop at the NUL and use a shorter name than the one
  // checked.
  if (name.find('\0') != std::string::npos) return "a NUL in a name";
  return rules == TNameRules::Windows ? WindowsOnlyReason(name) : std::string();
}

std::optional<std::string> HostRelativePath(const std::string& archivePath, std::string* reason,
                                            TNameRules rules) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  // Tested under both rule sets, since the Posix rules let ":" through in a name.
  if (archivePath.size() >= 2 && archivePath[1] == ':' &&
      ((archivePath[0] >= 'A' && archivePath[0] <= 'Z') ||
       (archivePath[0] >= 'a' && archivePath[0] <= 'z')))
    return fail("a drive form");
  if (!archivePath.empty() && archivePath[0] == '\\') return fail("an absolute form");
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = archivePath.find('\\', start);
    // An empty path and a doubled or trailing "\" each give an empty name here, which is refused.
    std::string name = archivePath.substr(start, end == std::string::npos ? end : end - start);
    std::string why = UnsafeNameReason(name, rules);
    if (!why.empty()) return fail(why);
    if (!out.empty()) out += '/';
    out += Cp1252ToUtf8(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string ShownArchivePath(const std::string& archivePath) {
  std::string shown = Cp1252ToUtf8(archivePath);
  // Safe after the conversion, because UTF-8 never uses this byte inside a longer character.
  for (char& c : shown)
    if (c == '\\') c = '/';
  return shown;
}

std::optional<std::vector<std::string>> SplitUserPath(const std::string& utf8Path,
                                                      std::string* reason) {
  std::vector<std::string> names;
  std::string current;
  auto flush = [&]() -> bool {
    if (current.empty()) return true;  // doubled, leading or trailing separators
    auto cp = Utf8ToCp1252(current);
    if (!cp) {
      if (reason) *reason = "\"" + current + "\" has characters with no Windows-1252 form";
      return false;
    }
    names.push_back(*cp);
    current.clear();
    return true;
  };
  for (char c : utf8Path) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else {
      current += c;
    }
  }
  // The last name has no separator after it to flush it. "/a//b/" gives just "a" and "b".
  if (!flush()) return std::nullopt;
  return names;
}

std::optional<std::string> ArchivePathFromUser(const std::string& utf8Path, std::string* reason) {
  auto names = SplitUserPath(utf8Path, reason);
  if (!names) return std::nullopt;
  std::string path;
  // No names, as from "/", gives an empty path, which is a result and not a failure.
  for (const auto& n : *names) {
    if (!path.empty()) path += '\\';
    path += n;
  }
  return path;
}

}  // namespace vfs
