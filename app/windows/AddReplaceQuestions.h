// Before an add or a drop stores anything: the questions about the stored
// entries it would replace. The engine says what would be replaced; the
// window asks, one question a folder of files and one a directory.
#pragma once

#include "corvanta/Outcomes.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace corvanta {
class Archive;
}

// "Replace 3 stored files in maps?" with up to 10 of their names.
QString FilesReplaceQuestion(const std::string& folder, const std::vector<std::string>& names);
// "Replace the directory maps/x and the 12 entries below it with a file?"
QString DirectoryReplaceQuestion(const corvanta::Replacement& directory);

// Asks about each replacement: files a folder at a time (Yes, Yes to All,
// No, Cancel; No the default), every directory on its own, even after Yes
// to All. The stored paths to keep (No), or nothing on Cancel.
std::optional<std::vector<std::string>> AskAboutReplaces(const std::vector<corvanta::Replacement>& replaces);
