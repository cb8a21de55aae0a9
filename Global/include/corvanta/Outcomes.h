// What requests are told and what they answer: the control a front end
// passes in (stop flag, progress) and the outcome it gets back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvanta/Error.h"

namespace corvanta {

struct Control {
  // Asked between files and between groups of moves.
  std::function<bool()> StopRequested;
  // Items (files) done of a total known at the start; called on the
  // request's own thread.
  std::function<void(uint64_t done, uint64_t total)> Progress;
  // Defragmentation commits after this many bytes of moves.
  uint64_t CommitEveryBytes = 64ull << 20;
};
// A stored entry an add replaced (or would replace) with a file: a file, or
// a directory with everything below it.
struct Replacement {
  std::string Path;  // stored path, Windows-1252 with "\" between names
  bool Directory = false;
  uint64_t EntriesBelow = 0;  // a directory's entries at every depth
};
struct Outcome {
  uint64_t Done = 0;                  // files stored, entries deleted, entries placed
  uint64_t Total = 0;                 // what the request set out to do
  std::vector<std::string> Warnings;  // skipped: missing sources, special files
  std::vector<Problem> Errors;        // refused or failed items, or the whole request
  bool Stopped = false;               // asked to stop; what was finished is committed
  bool RolledBack = false;            // a write failed; the archive is as at its last commit
  bool Unneeded = false;              // there was nothing to do
  std::vector<Replacement> Replaced;  // an add's replaced entries, in the order replaced
  bool Ok() const { return Errors.empty() && !RolledBack; }
};
// How an add treats stored entries in its way.
struct AddOptions {
  // Stored paths that stay: a source that would replace one is passed over.
  std::vector<std::string> Keep;
  // Refuses the whole add, changing nothing, when it would replace anything.
  bool ReplaceNothing = false;
};
struct UpdateOptions {
  bool Delete = false;  // remove stored entries the folder lacks
  bool DryRun = false;  // work out the changes and write nothing
};
struct UpdateChange {
  char Kind = 'A';         // 'A' added, 'M' stored again, 'D' deleted
  std::string Path;        // archive path, Windows-1252 with "\" between names
  bool Directory = false;
};
struct UpdateOutcome {
  Outcome Request;             // Done and Total count files stored
  std::vector<UpdateChange> Changes;  // in the order they are made
};
struct ExtractProgress {
  uint64_t FilesDone = 0;   // extracted or skipped
  uint64_t FilesTotal = 0;  // files the request will try
  uint64_t BytesDone = 0;   // bytes written so far
  std::string LastPath;     // archive path (UTF-8, "/") of the last file finished
};
struct ExtractControl {
  // Called on the thread that called Extract, whenever files or bytes
  // moved on (at most every few milliseconds), and once at the end.
  std::function<void(const ExtractProgress&)> Progress;
  // Asked on the calling thread as often; true stops the request: files not
  // begun are left alone and a file being written is removed.
  std::function<bool()> AbortRequested;
};
struct ExtractOptions {
  // A damaged file leaves what was read before the damage as NAME.partial
  // beside where it would have gone; without this it leaves nothing.
  bool KeepPartial = false;
};
struct ExtractSkip {
  uint32_t Node = 0;   // index of the entry (Archive::Node)
  std::string Path;    // archive path (UTF-8, "/"), a directory's with a final "/"
  std::string Reason;  // the whole message, naming the entry
};
struct ExtractOutcome {
  uint64_t FilesExtracted = 0;
  uint64_t BytesExtracted = 0;
  // Entries not written, in archive order: damaged files, unsafe names,
  // refused folders on the destination side, failed writes, and damaged
  // directories whose contents can't be read at all.
  std::vector<ExtractSkip> Skipped;
  bool Aborted = false;

  bool Complete() const { return Skipped.empty() && !Aborted; }
};
struct CheckFinding {
  std::string Kind;     // "geometry", "chain", "count", "leak", "directory", "data", "pieces", "name", "loop", "hashlist", "digest"
  std::string Path;     // archive path (UTF-8, "/" between names), empty for the whole archive
  std::string Message;
};
struct CheckResult {
  std::vector<CheckFinding> Findings;  // damage
  std::vector<std::string> Notes;       // worth knowing, not damage
  bool Stopped = false;                 // asked to stop: what was not read yet is unchecked
};
struct CheckControl {
  // Asked before each file is decoded and between blocks of the digest.
  std::function<bool()> StopRequested;
  // Bytes read of those the check reads; called on the caller's thread.
  std::function<void(uint64_t done, uint64_t total)> Progress;
};
struct RepairChange {
  std::string Path;  // archive path (UTF-8, "/" between names); empty for the whole archive
  std::string What;  // "cut to 8192 bytes: its chain links outside the table at cluster 17"
};
struct RepairOutcome {
  std::vector<RepairChange> Changes;  // in node order, then those of the whole archive
  std::vector<std::string> Warnings;   // an interrupted change that was rolled back first
  std::vector<Problem> Errors;         // refused, failed, or damage the repair can't mend
  bool RolledBack = false;             // a write failed; the archive is as it was
  bool Ok() const { return Errors.empty() && !RolledBack; }
};

}  // namespace corvanta
