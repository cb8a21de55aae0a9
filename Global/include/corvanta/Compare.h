// What differs between two archives, or between an archive and a folder on
// disk, by decoded bytes. Names are compared as the archive compares them
// (A to Z without case); a folder's names are taken as an add would store
// them. The diff command, update and the Python module share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvanta/Archive.h"
#include "corvanta/Outcomes.h"

namespace corvanta {

enum class DiffStatus : char {
  Added = 'A',        // only in B
  Deleted = 'D',      // only in A
  Modified = 'M',     // decoded bytes differ
  KindChanged = 'T',  // a file on one side, a directory on the other
  Dated = 'd',        // the same bytes under other stored dates (asked for)
  Trouble = '!',      // can't be compared: a damaged entry, a name add refuses
};

// One side of a comparison: a whole archive, or a directory of it, or a
// folder on disk.
struct CompareSide {
  Archive* Stored = nullptr;  // the archive, or null for a folder
  std::string Folder;         // host path (UTF-8) when Stored is null
  std::string Directory;      // stored path of the archive directory compared ("" for all of it)

  static CompareSide OfArchive(Archive& archive, const std::string& directory = {}) {
    return {&archive, {}, directory};
  }
  static CompareSide OfFolder(const std::string& folder) { return {nullptr, folder, {}}; }
};

struct CompareOptions {
  // Stored paths (relative to the sides) to compare, each with everything
  // below it; all when empty.
  std::vector<std::string> Paths;
  // Also report entries whose bytes agree and whose stored dates differ
  // (archives only: a folder's files carry no stored date).
  bool Dates = false;
};

struct Difference {
  DiffStatus Status = DiffStatus::Modified;
  // Stored form (Windows-1252, "\" between names), relative to the sides;
  // for a folder name with no stored form, its parent's path and the name
  // as the folder spells it.
  std::string Path;
  std::string Shown;  // UTF-8 with "/" between names, as the user sees it
  bool DirectoryA = false, DirectoryB = false;
  uint64_t SizeA = 0, SizeB = 0;  // decoded sizes of files, 0 where absent
  std::string Reason;             // why, for Trouble
  ErrorKind TroubleKind = ErrorKind::Other;  // NameNotAllowed, Damaged, Io, Exists
  // Where each side's entry is: its node index, or its host path.
  uint32_t NodeA = NoEntry, NodeB = NoEntry;
  std::string HostA, HostB;
};

struct CompareOutcome {
  std::vector<Difference> Differences;  // in path order, a directory before what it holds
  // Folder entries an add passes over (links, devices), not compared:
  // "Skipped "host path": reason".
  std::vector<std::string> Warnings;
  bool HasTrouble() const;
  bool Equal() const { return Differences.empty(); }
};

// Whether a host path (UTF-8) names a folder, which a comparison takes as
// a folder side (anything else names an archive).
bool IsFolder(const std::string& hostPath);

// Takes each archive's shared lock for its length; both sides may not be
// folders. Throws Error when a side can't be read at all (a folder that
// isn't one, an archive directory that isn't stored).
CompareOutcome Compare(const CompareSide& a, const CompareSide& b, const CompareOptions& options = {});

// --- patches ----------------------------------------------------------------------
// A patch archive holds the files (and directories) added or changed in B
// against A under their paths; what A holds and B lacks is listed apart.
struct PatchOutcome {
  Outcome Request;                     // Done counts files stored in the patch
  std::vector<std::string> Deletions;  // stored paths to delete, the topmost of each deleted subtree
};
// Makes a new archive at patchPath (Force replaces a file there) from a
// comparison's differences, its entries read from side b. Trouble rows
// make nothing and are errors.
PatchOutcome MakePatch(const CompareOutcome& differences, const CompareSide& b, const std::string& patchPath,
                       bool force = false, const Control& control = {});
// Applies a patch to base as one transaction: deletes the listed stored
// paths (a listed path not stored is passed over), then stores every file
// and directory of the patch under its path. A failure leaves base as it was.
Outcome ApplyPatch(Archive& base, Archive& patch, const std::vector<std::string>& deletions,
                   const Control& control = {});

// The deletions of a patch as a text file: shown paths (UTF-8, "/"), one a
// line. Reading takes "\r\n" line ends too and skips empty lines; both
// throw Error (Io, or NameNotAllowed for a line with no stored form).
void WriteDeletionList(const std::string& hostPath, const std::vector<std::string>& storedPaths);
std::vector<std::string> ReadDeletionList(const std::string& hostPath);

}  // namespace corvanta
