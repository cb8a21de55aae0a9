// Names and paths as the archive keeps them and as users type and see
// them. Stored names are Windows-1252 and stored paths join them with "\";
// typed and shown paths are UTF-8 with "/" (typed ones may use "\" too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/Error.h"

namespace corvanta {

class Archive;

std::string Cp1252ToUtf8(const std::string& cp1252);
// Nothing when some character has no Windows-1252 form.
std::optional<std::string> Utf8ToCp1252(const std::string& utf8);
// Letters A to Z without regard to case, as the archive compares names.
bool SameName(const std::string& a, const std::string& b);
// Letters A to Z in lower case, every other byte as it is.
std::string AsciiLower(const std::string& text);

// A stored path as it is shown: UTF-8 with "/" between names.
std::string ShownPath(const std::string& storedPath);
// A typed path's stored form; nothing, with *reason set, when a name has
// no Windows-1252 form.
std::optional<std::string> StoredPathFromTyped(const std::string& typedPath, std::string* reason);
// A typed path split into stored names ("" and "/" give none).
std::optional<std::vector<std::string>> SplitTypedPath(const std::string& typedPath, std::string* reason);

// Why name (UTF-8) can't be an entry's name, or empty when it can; *stored
// then gets its Windows-1252 form, and *kind says why not.
std::string EntryNameRefusal(const std::string& name, std::string* stored = nullptr, ErrorKind* kind = nullptr);
// Why a stored name can't be written to this host's disk, or empty.
std::string UnsafeHostName(const std::string& storedName);
// The host-relative form of a stored path (UTF-8, "/"), or nothing with
// *reason set when it would leave the chosen folder or can't be written.
std::optional<std::string> HostRelativePath(const std::string& storedPath, std::string* reason);

// Shell-style patterns: "*", "?", "[...]"; none matches the "\" between names.
bool HasPatternCharacters(const std::string& text);
bool MatchName(const std::string& pattern, const std::string& storedName);
// The entries a typed path or pattern chooses, in node order; empty, with
// *reason set, when nothing is chosen. literal turns patterns off.
std::vector<uint32_t> ChooseEntries(const Archive& archive, const std::string& typed, bool literal,
                                    std::string* reason);

// The hash list kept beside an archive ("game.vfs" -> "game.ht").
std::string HashListPathOf(const std::string& archivePath);
// Whether two hash lists hold the same records; matches counts those both hold.
bool CompareHashLists(const std::string& first, const std::string& second, uint32_t& matches);
// The rollback journal beside an archive while a change is under way.
std::string JournalPathOf(const std::string& archivePath);

// --- matching and completing typed paths --------------------------------------
// A stored path against pattern names, one a level.
bool MatchPath(const std::vector<std::string>& patternNames, const std::string& storedPath);
// The stored entries that continue a typed path to the end of its last name
// (letters A to Z without case), each as the typed folder part followed by
// the entry's name (UTF-8), a directory's with a "/" after it; none when
// the folder part names no stored directory or a name has no Windows-1252 form.
std::vector<std::string> PathCompletions(const Archive& archive, const std::string& typed);

#ifdef _WIN32
// --- host text ------------------------------------------------------------------
// Windows speaks UTF-16; paths and names reach the engine as UTF-8.
std::string Utf8FromWide(const std::wstring& wide);
#endif

}  // namespace corvanta
