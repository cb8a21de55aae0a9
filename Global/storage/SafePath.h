// Mapping archive paths onto the host's file system without ever leaving
// the chosen folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vfs {

// Which system's names a stored name must make. Windows adds its own:
// device names (CON, NUL, COM1, ... with any extension), ":" (a stream of
// another file), <>"|?*, control characters, and a dot or space at the
// end, which it drops. Either can be asked for anywhere, so both are tested
// on every platform.
enum class TNameRules { Posix, Windows };
#ifdef _WIN32
constexpr TNameRules kHostNameRules = TNameRules::Windows;
#else
constexpr TNameRules kHostNameRules = TNameRules::Posix;
#endif

// Why a stored name can't be written to disk, or empty when it can.
std::string UnsafeNameReason(const std::string& name, TNameRules rules = kHostNameRules);

// The host-relative form (UTF-8, "/" between names) of an archive path
// whose names are joined with "\". Empty with *reason set when some name
// is unsafe (UnsafeNameReason) or the path has a drive or absolute form.
std::optional<std::string> HostRelativePath(const std::string& archivePath, std::string* reason,
                                            TNameRules rules = kHostNameRules);

// An archive path as it is shown: UTF-8 with "/" between names.
std::string ShownArchivePath(const std::string& archivePath);

// Splits a path typed on the command line ("/" or "\" between names) into
// Windows-1252 names; empty with *reason set when a name can't be written
// in that code page.
std::optional<std::vector<std::string>> SplitUserPath(const std::string& utf8Path,
                                                      std::string* reason);
// The same names joined with "\" as the archive keeps them.
std::optional<std::string> ArchivePathFromUser(const std::string& utf8Path, std::string* reason);

}  // namespace vfs
