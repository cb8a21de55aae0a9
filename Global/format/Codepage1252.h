// Archive names are single-byte Windows-1252 text; the host speaks UTF-8.
#pragma once

#include <optional>
#include <string>

namespace vfs {

std::string Cp1252ToUtf8(const std::string& cp1252);
// Empty when some character has no Windows-1252 form.
std::optional<std::string> Utf8ToCp1252(const std::string& utf8);

// Letters A to Z folded to lower case, every other byte as it is: the
// archive's rule for comparing names and paths.
std::string AsciiLower(const std::string& text);
bool SameNameAscii(const std::string& a, const std::string& b);

}  // namespace vfs
