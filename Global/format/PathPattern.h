// Choosing entries by shell-style patterns: "*" any run of characters, "?"
// one character, "[...]" one of a set ("[a-z]" ranges, "[!...]" or "[^...]"
// for the rest). None of them matches the "\" between names. Letters A to Z
// match without regard to case, as the archive compares names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfs {

class TVFSTree;

bool HasPatternCharacters(const std::string& text);

// One name (Windows-1252) against one pattern name.
bool MatchName(const std::string& pattern, const std::string& name);

// An archive path ("\" between names) against pattern names, one a level.
bool MatchPath(const std::vector<std::string>& patternNames, const std::string& archivePath);

// The entries a typed path or pattern ("/" or "\" between names, UTF-8)
// chooses, in node order. A stored path equal to it wins and is taken as it
// stands; otherwise a pattern holding a separator is matched against whole
// paths and one without against names. literal turns patterns off. Empty,
// with *reason set, when nothing is chosen.
std::vector<uint32_t> ChooseEntries(const TVFSTree& tree, const std::string& typed, bool literal,
                                    std::string* reason);

}  // namespace vfs
