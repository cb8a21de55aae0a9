/*
 * Finds the archive entries that a typed path or wildcard pattern names. ChooseEntries tries the
 * text as an exact path first and only then as a pattern. MatchName matches a single name, calling
 * MatchOne for each character, which passes bracket sets on to SetEnd and InSet. MatchPath pairs
 * pattern names with path names one to one, so a "*" never reaches across a backslash.
 */
#include "PathPattern.h"

#include "Codepage1252.h"
#include "SafePath.h"
#include "VFSTree.h"

namespace vfs {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Where the set opening at open ends (its "]"), or npos when it never
// closes and the "[" stands for itself.
size_t SetEnd(const std::string& p, size_t open) {
  // In "[]a]" the set closes at index 3, because the "]" at index 1 is a member.
  size_t i = open + 1;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a "]" first is one of the set
  for (; i < p.size(); ++i)
    if (p[i] == ']') return i;
  return std::string::npos;
}

// Tries c in both cases against the bounds as typed, so "[a-f]" also takes "D".
bool InRange(unsigned char lo, unsigned char hi, char c) {
  auto in = [&](char x) { return (unsigned char)x >= lo && (unsigned char)x <= hi; };
  return in(c) || in(Lower(c)) || in(Upper(c));
}

bool InSet(const std::string& p, size_t open, size_t close, char c) {
  size_t i = open + 1;
  const bool negated = p[i] == '!' || p[i] == '^';
  if (negated) ++i;
  bool found = false;
  for (bool first = true; i < close; first = false) {
    if (!first && p[i] == ']') break;
    // A range needs its upper end before close; in "[a-]" the "-" is therefore an ordinary member.
    if (i + 2 < close && p[i + 1] == '-') {
      found |= InRange((unsigned char)p[i], (unsigned char)p[i + 2], c);
      i += 3;
    } else {
      found |= Lower(p[i]) == Lower(c);
      ++i;
    }
  }
  return found != negated;
}

// Matches one character of text at pattern position i; next gets the
// pattern position after it.
bool MatchOne(const std::string& p, size_t i, char c, size_t* next) {
  if (p[i] == '?') {
    *next = i + 1;
    return true;
  }
  if (p[i] == '[') {
    size_t close = SetEnd(p, i);
    if (close != std::string::npos) {
      *next = close + 1;
      return InSet(p, i, close, c);
    }
  }
  *next = i + 1;
  // An unclosed "[" also ends up here and matches only itself.
  return Lower(p[i]) == Lower(c);
}

std::vector<std::string> NamesOf(const std::string& archivePath) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t at; (at = archivePath.find('\\', start)) != std::string::npos; start = at + 1)
    names.push_back(archivePath.substr(start, at - start));
  // The rest after the last backslash is a name too, so an empty path gives one empty name.
  names.push_back(archivePath.substr(start));
  return names;
}

}  // namespace

bool HasPatternCharacters(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// After a mismatch the last "*" takes one more character and matching restarts behind it. With
// "a*b" on "acbb" the star first takes "c", but then a "b" is left over, so it grows to "cb" and
// the final "b" matches.
bool MatchName(const std::string& p, const std::string& name) {
  // The last "*" seen is the only one ever widened: the classic linear match.
  size_t pi = 0, ni = 0, star = std::string::npos, starName = 0;
  while (ni < name.size()) {
    size_t next;
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      starName = ni;
    } else if (pi < p.size() && MatchOne(p, pi, name[ni], &next)) {
      pi = next;
      ++ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++starName;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Pattern left over means the name was too short: "ab?" doesn't match "ab".
  return pi == p.size();
}

bool MatchPath(const std::vector<std::string>& patternNames, const std::string& archivePath) {
  const std::vector<std::string> names = NamesOf(archivePath);
  if (names.size() != patternNames.size()) return false;
  for (size_t k = 0; k < names.size(); ++k)
    if (!MatchName(patternNames[k], names[k])) return false;
  return true;
}

std::vector<uint32_t> ChooseEntries(const TVFSTree& tree, const std::string& typed, bool literal,
                                    std::string* reason) {
  std::string why;
  auto names = SplitUserPath(typed, &why);
  if (!names || names->empty()) {
    if (reason) *reason = names ? "\"" + typed + "\" names no entry" : why;
    return {};
  }
  std::string joined;
  for (const auto& n : *names) joined += (joined.empty() ? "" : "\\") + n;
  // Trying the exact path first lets an entry whose name contains "[" be chosen by that name.
  if (uint32_t exact = tree.FindPath(joined); exact != NotFound) return {exact};
  std::vector<uint32_t> chosen;
  if (!literal && HasPatternCharacters(joined)) {
    const bool wholePath = typed.find_first_of("/\\") != std::string::npos;
    for (uint32_t i = 0; i < tree.Count(); ++i) {
      const TTreeFileInfo& node = tree.Node(i);
      // Nodes that aren't live are passed over before Entry is used.
      if (!node.IsLive()) continue;
      bool match = wholePath ? MatchPath(*names, node.Path) : MatchName(names->front(), node.Entry->Name);
      if (match) chosen.push_back(i);
    }
  }
  if (chosen.empty() && reason)
    *reason = "\"" + typed + "\" " + (literal || !HasPatternCharacters(joined) ? "is not stored in the archive"
                                                                                : "matches nothing in the archive");
  return chosen;
}

}  // namespace vfs
