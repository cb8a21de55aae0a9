// One request per change, each the same for every front end. A request
// takes the archive's lock for its length (or runs inside the change group
// that holds it), takes one control and returns one outcome. Outside a
// group it is one transaction of its own and commits at its end.
//
// Stored paths are Windows-1252 with "\" between names; "typed" paths are
// UTF-8 as the user wrote them, with "/" or "\".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvanta/Archive.h"
#include "corvanta/Outcomes.h"

namespace corvanta {

// Stores files and folders (host paths) into the directory at targetPath
// (stored form, "" for the top level).
Outcome Add(Archive& archive, const std::string& targetPath, const std::vector<std::string>& sources,
            const Control& control = {});
// The same, keeping or refusing the stored entries in the way.
Outcome Add(Archive& archive, const std::string& targetPath, const std::vector<std::string>& sources,
            const AddOptions& options, const Control& control = {});
// The stored entries an add of sources into targetPath would replace with
// a file, by the add's own rule; folders merge into stored directories.
std::vector<Replacement> AddReplaces(const Archive& archive, const std::string& targetPath,
                                     const std::vector<std::string>& sources);
// Stores bytes made in memory as the file at storedPath, replacing a
// stored file there; the directories on the way are made when missing.
Outcome Write(Archive& archive, const std::string& storedPath, const std::vector<uint8_t>& bytes);
// Stores an edited copy on disk over the stored file it was taken from.
Outcome ReplaceFromCopy(Archive& archive, const std::string& storedPath, const std::string& diskPath);

// Deletes entries (and everything below a directory); nodes gone already
// are passed over.
Outcome Delete(Archive& archive, const std::vector<uint32_t>& nodes, const Control& control = {});
// The same by stored path; a path not stored is a NotFound problem.
Outcome DeletePaths(Archive& archive, const std::vector<std::string>& storedPaths,
                    const Control& control = {});

// Renames a node in its directory; a file renamed onto a file replaces it.
Outcome Rename(Archive& archive, uint32_t node, const std::string& newName);
// Moves nodes into newParent (-1 for the top level), keeping their names,
// or taking newName when one node is moved.
Outcome Move(Archive& archive, const std::vector<uint32_t>& nodes, int32_t newParent,
             const std::string& newName = {});
// What a move of typed paths onto a typed destination means, as mv has it:
// into the destination when it is a stored directory (or the sources are
// several, or it ends in "/"), else onto that path. A single entry staying
// in its directory under a new name is a rename.
struct MovePlan {
  std::vector<uint32_t> Nodes;
  int32_t Parent = -1;
  std::string NewName;  // UTF-8; empty to keep each name
  bool IsRename = false;
  // Stored entries the move replaces (a file moved onto a file), by path.
  std::vector<std::string> Replaces;
};
// Throws Error (NotFound, NameNotAllowed, ...) when a source isn't stored
// or the destination can't hold it.
// The stored files (shown paths) a move of nodes into parent, each under
// its own name or newName (UTF-8), would replace: a file onto a file.
std::vector<std::string> MoveReplaces(const Archive& archive, const std::vector<uint32_t>& nodes, int32_t parent,
                                      const std::string& newName = {});
MovePlan PlanMove(const Archive& archive, const std::vector<std::string>& typedSources,
                  const std::string& typedDestination);
Outcome MoveTyped(Archive& archive, const std::vector<std::string>& typedSources,
                  const std::string& typedDestination);

// A new folder below parent (-1 for the top level).
Outcome MakeFolder(Archive& archive, int32_t parent, const std::string& name);
// New folders by typed path, making missing parents.
Outcome MakeFolders(Archive& archive, const std::vector<std::string>& typedPaths);

// Makes the directory at targetPath hold what folder holds.
UpdateOutcome Update(Archive& archive, const std::string& folder, const std::string& targetPath,
                     const UpdateOptions& options = {}, const Control& control = {});

// Lays every entry out contiguously; Unneeded when nothing is fragmented.
Outcome Defragment(Archive& archive, const Control& control = {});

// Writes the given nodes (a directory: everything below it) under their
// archive paths below destination, on all cores. Throws Error only when the
// destination can't be used.
ExtractOutcome Extract(Archive& archive, const std::vector<uint32_t>& nodes, const std::string& destination,
                       const ExtractControl& control = {}, const ExtractOptions& options = {});
// "3,250 files extracted, 9 skipped".
std::string ExtractSummary(const ExtractOutcome& outcome);

// Streams a stored file's bytes (decoded when compressed) to sink; throws
// Error (Damaged) naming the entry.
void ReadFile(Archive& archive, uint32_t node, const std::function<void(const uint8_t*, size_t)>& sink);

// Writes the hash list beside the archive at once (the debug command),
// under the exclusive lock.
void WriteHashList(Archive& archive);

// The whole archive verified, read-only, by path (the check opens it itself).
CheckResult Check(const std::string& archivePath, const CheckControl& control = {});
// Mends a damaged archive, by path; a dry run writes nothing.
RepairOutcome Repair(const std::string& archivePath, bool dryRun);

// --- entry dates ----------------------------------------------------------------
// Sets the DOS date-time of the entry at storedPath; a path not stored is a
// NotFound problem, the date it has already is Unneeded.
Outcome SetDate(Archive& archive, const std::string& storedPath, int32_t dosDate);

}  // namespace corvanta
