// corvanta-cli find: the stored entries whose names (or, for a pattern with
// a "/", whole paths) match shell-style patterns.
#include "CliSupport.h"
#include "Commands.h"

namespace cli {

namespace {

// Picks live entries by kind and by pattern and prints them in node order. RunFind parses every
// pattern before it opens the archive, so a bad one fails first. It then walks the nodes once, and
// an entry is printed once however many patterns it matches.
struct TPatternForm {
  std::vector<std::string> Names;  // Windows-1252, one a level
  bool WholePath = false;
};

TPatternForm FormOf(const std::string& typed) {
  std::string reason;
  auto names = corvanta::SplitTypedPath(typed, &reason);
  if (!names) throw corvanta::Error(reason, corvanta::ErrorKind::NameNotAllowed);
  if (names->empty()) throw TUsageError{"\"" + typed + "\" is no pattern"};
  return {*names, typed.find_first_of("/\\") != std::string::npos};
}

bool Matches(const corvanta::Entry& e, const TPatternForm& form) {
  return form.WholePath ? corvanta::MatchPath(form.Names, e.Path()) : corvanta::MatchName(form.Names.front(), e.Name());
}

}  // namespace

int RunFind(const std::string& archive, const std::vector<std::string>& patterns, const std::string& type, bool json) {
  if (!type.empty() && type != "f" && type != "d") throw TUsageError{"--type takes f or d"};
  std::vector<TPatternForm> forms;
  for (const auto& p : patterns) forms.push_back(FormOf(p));
  auto a = OpenForReading(archive);
  TReading reading(*a);
  std::vector<uint32_t> found;
  for (uint32_t i = 0; i < a->NodeCount(); ++i) {
    const corvanta::Entry e = a->Node(i);
    if (!e.IsLive()) continue;
    if ((type == "f" && e.IsDirectory()) || (type == "d" && !e.IsDirectory())) continue;
    // Without patterns every live entry of the wanted type matches, and finding none is then still
    // a success.
    bool match = forms.empty();
    for (const auto& f : forms) match = match || Matches(e, f);
    if (match) found.push_back(i);
  }
  PrintEntries(*a, found, false, json);
  if (!found.empty() || patterns.empty()) return ExitOk;
  PrintError(archive, "nothing in the archive matches");
  return ExitError;
}

}  // namespace cli
