// The archive information report: the header fields, then the
// fragmentation figures of the last space map.
#pragma once

#include <string>
#include <vector>

namespace vfs {

class TVFSFile;
struct TSpaceFigures;

// The 20 lines, Windows-1252 as stored (the IDString value).
std::vector<std::string> ArchiveInfoLines(const TVFSFile& archive, const TSpaceFigures& figures,
                                          char decimalSeparator = '.');

}  // namespace vfs
