// Windows speaks UTF-16; the engine's host text is UTF-8. These convert at
// the calls into the system (Windows only).
#pragma once

#include <string>

namespace vfs {

// Throws EVFSError for bytes that are not UTF-8.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

// A path as the wide file calls take it. Near MAX_PATH it is made absolute,
// with backslashes and the \\?\ prefix, which lifts the limit.
std::wstring SystemPath(const std::string& utf8);

}  // namespace vfs
