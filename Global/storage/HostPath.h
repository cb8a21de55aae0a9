// Host paths are UTF-8 text everywhere in the engine. std::filesystem reads
// a narrow string in the system's code page on Windows, so paths cross into
// it and back through these two, which say UTF-8 on every platform.
#pragma once

#include <filesystem>
#include <string>

namespace vfs {

std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

}  // namespace vfs
