// Renaming, moving and new folders: requests that change rows only, never
// the data of the entries they touch. Names are UTF-8 as the user typed
// them; each request is one transaction, committed by its header write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Requests.h"

namespace vfs {

class TVFSFile;

// Why name can't be an entry's name, or empty when it can; *stored then
// gets its Windows-1252 form. Refused: "", ".", "..", drive and absolute
// forms, "\" or "/", more than 65 characters, no Windows-1252 form.
std::string EntryNameRefusal(const std::string& name, std::string* stored,
                             corvanta::ErrorKind* kind = nullptr);

// Gives a node a new name in its directory. Refused when another entry
// there has that name (A to Z without regard to case), unless a file is
// renamed onto a file: the stored one is then replaced.
TRequestOutcome RenameNode(TVFSFile& archive, uint32_t node, const std::string& newName);

// Moves nodes into newParent (-1 for the top level), each keeping its name,
// or taking newName when one node is moved. Refused per node: a folder into
// itself or below itself, a name clash (a file onto a file replaces it), a
// full root table.
TRequestOutcome MoveNodes(TVFSFile& archive, const std::vector<uint32_t>& nodes, int32_t newParent,
                          const std::string& newName = {});
inline TRequestOutcome MoveNode(TVFSFile& archive, uint32_t node, int32_t newParent,
                                const std::string& newName = {}) {
  return MoveNodes(archive, {node}, newParent, newName);
}

// A new folder below parent (-1 for the top level); an existing entry of
// that name is a clash.
TRequestOutcome CreateFolder(TVFSFile& archive, int32_t parent, const std::string& name);
// New folders by path ("/" or "\" between names), making missing parents;
// a path that is stored already is a clash.
TRequestOutcome CreateFolderPaths(TVFSFile& archive, const std::vector<std::string>& paths);

}  // namespace vfs
