// Comparisons and patches on the archive handles front ends hold.
#include <algorithm>
#include <optional>

#include "Codepage1252.h"
#include "Compare.h"
#include "FileInterface.h"
#include "HostPath.h"
#include "RandomBits.h"
#include "SafePath.h"
#include "VfsTypes.h"
#include "corvanta/Compare.h"
#include "corvanta/Names.h"
#include "corvanta/Requests.h"

namespace corvanta {

namespace {

// Files up to this size are copied through memory; larger ones through a
// file on disk, so a copy never holds more than this.
constexpr uint64_t kCopyInMemory = 64ull << 20;
constexpr uint64_t kPatchClusterSize = 4096;

// A side with no Stored archive is a folder on disk, which the engine is told by a null archive
// pointer. Nothing is copied, so the archive must outlive the engine's use of the side.
vfs::TCompareSide EngineSide(const CompareSide& side) {
  return {side.Stored ? &side.Stored->Engine() : nullptr, side.Folder, side.Directory};
}

// Gives the part before the last backslash: "a\b\c.txt" gives "a\b", and "c.txt" gives "", which
// stands for the top level.
std::string ParentOf(const std::string& storedPath) {
  const size_t cut = storedPath.rfind('\\');
  return cut == std::string::npos ? std::string() : storedPath.substr(0, cut);
}

// Done and Total are left alone on purpose of the callers' counting: they count files themselves,
// while the part may have counted a folder or a single write.
void Absorb(Outcome& into, const Outcome& part) {
  into.Warnings.insert(into.Warnings.end(), part.Warnings.begin(), part.Warnings.end());
  into.Errors.insert(into.Errors.end(), part.Errors.begin(), part.Errors.end());
  into.RolledBack = into.RolledBack || part.RolledBack;
  into.Stopped = into.Stopped || part.Stopped;
}

// Makes the stored directory at path, with its parents, unless it is there.
bool EnsureDirectory(Archive& to, const std::string& storedPath, Outcome& out) {
  // The top level needs no entry, so an empty path succeeds without a lock.
  if (storedPath.empty()) return true;
  {
    // The reading lock ends with this block, because MakeFolders takes the changing lock itself.
    // The look comes first since MakeFolders treats a path that is already stored as a clash.
    Archive::Hold hold(to, LockFor::Reading);
    const uint32_t node = to.Find(storedPath);
    if (node != NoEntry && to.Node(node).IsDirectory()) return true;
  }
  // MakeFolders wants typed paths, so the stored form is turned back into the shown one. A file
  // stored under this name isn't accepted above and comes out here as a clash.
  const Outcome made = MakeFolders(to, {ShownPath(storedPath)});
  Absorb(out, made);
  return made.Ok();
}

// A folder for the copies of large files, beside the archive written to.
class TCopyFolder {
 public:
  // Only a name is made up here, not the folder itself. The random number keeps two copies running
  // beside the same archive apart.
  explicit TCopyFolder(const std::string& beside)
      : path_(vfs::Utf8Of(vfs::PathFromUtf8(beside).parent_path() /
                          vfs::PathFromUtf8(".copy-" + std::to_string(vfs::RandomU64())))) {}
  ~TCopyFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor. A folder
    // that was never made is no error either.
    std::error_code ec;
    std::filesystem::remove_all(vfs::PathFromUtf8(path_), ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Stores a file of another archive under storedPath.
bool CopyStored(Archive& to, const std::string& storedPath, Archive& from, uint32_t node, Outcome& out) {
  // Size and path are copied out under a short reading lock, so nothing refers to the other
  // archive's entry once the lock is gone. ReadFile and Extract below take their own.
  uint64_t size = 0;
  std::string fromPath;
  {
    Archive::Hold hold(from, LockFor::Reading);
    size = from.Node(node).Size();
    fromPath = from.Node(node).Path();
  }
  if (size <= kCopyInMemory) {
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(size));
    try {
      // ReadFile reports trouble by throwing, while this function's callers look at out, so the
      // error is moved there and nothing is written from a half-read file.
      ReadFile(from, node, [&](const uint8_t* data, size_t count) { bytes.insert(bytes.end(), data, data + count); });
    } catch (const Error& e) {
      out.Errors.emplace_back(e);
      return false;
    }
    const Outcome written = Write(to, storedPath, bytes);
    Absorb(out, written);
    return written.Ok();
  }
  // The folder is removed when this object goes out of scope, on each return below. It therefore
  // has to live until Add has read the file.
  TCopyFolder copy(to.Path());
  const ExtractOutcome extracted = Extract(from, {node}, copy.Path());
  for (const ExtractSkip& skip : extracted.Skipped) out.Errors.emplace_back(skip.Reason, ErrorKind::Damaged);
  std::string reason;
  // Extraction puts the file below the copy folder under its archive path, so the same path in
  // host form is needed to find it again.
  const auto relative = HostRelativePath(fromPath, &reason);
  if (!extracted.Complete() || !relative) {
    if (!relative) out.Errors.emplace_back(reason, ErrorKind::NameNotAllowed);
    return false;
  }
  // Add gets a target directory, so the parents have to be stored before it runs; Write in the
  // small case makes them itself.
  if (!EnsureDirectory(to, ParentOf(storedPath), out)) return false;
  const Outcome added =
      Add(to, ParentOf(storedPath), {vfs::Utf8Of(vfs::PathFromUtf8(copy.Path()) / vfs::PathFromUtf8(*relative))});
  Absorb(out, added);
  return added.Ok();
}

// Three sources end here: a directory is only made, without its contents, a stored file is copied
// between archives, and a file on disk is added from HostB. False means the reason is in out and
// the caller should stop.
bool StoreFromSide(Archive& to, const Difference& d, const CompareSide& b, Outcome& out) {
  if (d.DirectoryB) return EnsureDirectory(to, d.Path, out);
  if (b.Stored) return CopyStored(to, d.Path, *b.Stored, d.NodeB, out);
  if (!EnsureDirectory(to, ParentOf(d.Path), out)) return false;
  const Outcome added = Add(to, ParentOf(d.Path), {d.HostB});
  Absorb(out, added);
  return added.Ok();
}

// The backslash test keeps sibling names apart: "docs\a.txt" is below "docs", but "docs2\a.txt" is
// not, as its character at index 4 is "2". A path is not below itself.
bool Below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path[dir.size()] == '\\' && SameName(path.substr(0, dir.size()), dir);
}

// Room for the files to store, each in whole clusters, with their directories.
NewArchive PatchGeometry(const std::vector<const Difference*>& stores) {
  // One file of 10000 bytes adds 10000 / 4096 + 2 = 4 clusters to the starting 64, and a sixteenth
  // on top makes 68 + 4 = 72. The root table has 64 rows until more than 48 paths without a
  // backslash are stored.
  NewArchive wanted;
  wanted.ClusterSize = kPatchClusterSize;
  uint64_t clusters = 64, top = 0;
  for (const Difference* d : stores) {
    clusters += d->SizeB / kPatchClusterSize + 2;
    if (d->Path.find('\\') == std::string::npos) ++top;
  }
  wanted.Clusters = clusters + clusters / 16;
  wanted.RootEntries = std::max<uint64_t>(64, top + 16);
  return wanted;
}

}  // namespace

bool CompareOutcome::HasTrouble() const {
  return std::any_of(Differences.begin(), Differences.end(),
                     [](const Difference& d) { return d.Status == DiffStatus::Trouble; });
}

CompareOutcome Compare(const CompareSide& a, const CompareSide& b, const CompareOptions& options) {
  if (!a.Stored && !b.Stored) throw Error("two folders are compared with diff -r, not here");
  // The locks are optional because either side may be a folder on disk. An archive compared with
  // itself is locked once, through holdA, and both locks last until the engine has finished.
  std::optional<Archive::Hold> holdA, holdB;
  if (a.Stored) holdA.emplace(*a.Stored, LockFor::Reading);
  if (b.Stored && b.Stored != a.Stored) holdB.emplace(*b.Stored, LockFor::Reading);
  return vfs::CompareSides(EngineSide(a), EngineSide(b), options);
}

bool IsFolder(const std::string& hostPath) {
  return vfs::TFileSystem::Current().Kind(hostPath) == vfs::TDiskKind::Directory;
}

// Writes one shown path per line, the form ReadDeletionList takes back. An existing file is
// overwritten, and an empty list leaves an empty file.
void WriteDeletionList(const std::string& hostPath, const std::vector<std::string>& storedPaths) {
  std::string text;
  for (const std::string& path : storedPaths) text += ShownPath(path) + "\n";
  auto file = vfs::TFileSystem::Current().Open(hostPath, vfs::TOpenMode::CreateTruncate);
  file->WriteAt(0, text.data(), text.size());
}

std::vector<std::string> ReadDeletionList(const std::string& hostPath) {
  auto file = vfs::TFileSystem::Current().Open(hostPath, vfs::TOpenMode::ReadOnly);
  std::string text(size_t(file->Size()), '\0');
  // The text is cut to the number of bytes really read, so a file that got shorter after Size()
  // leaves no padding to be parsed as a path.
  text.resize(vfs::ReadAtZeroFill(*file, 0, text.data(), text.size()));
  std::vector<std::string> stored;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Lists saved with Windows line ends are accepted: the carriage return is dropped first, so a
    // line holding nothing else counts as empty and is skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    std::string reason;
    auto path = StoredPathFromTyped(line, &reason);
    // One name that can't be stored refuses the whole list, so a caller never deletes by a part of
    // it.
    if (!path) throw Error(hostPath + ": " + reason, ErrorKind::NameNotAllowed);
    stored.push_back(*path);
  }
  return stored;
}

// Sorts the differences into paths to delete and entries to store, then writes the latter into a
// new archive sized for them. The deletions are only returned; the caller hands them to
// ApplyPatch.
PatchOutcome MakePatch(const CompareOutcome& differences, const CompareSide& b, const std::string& patchPath,
                       bool force, const Control& control) {
  PatchOutcome out;
  std::vector<const Difference*> stores;
  for (const Difference& d : differences.Differences) {
    // Deleting a directory covers what it holds, so after "docs" a deleted "docs\a.txt" is left
    // out. Only the last deletion is looked at, which relies on a directory coming right before
    // its contents in the differences.
    const bool deletedAbove = !out.Deletions.empty() && Below(d.Path, out.Deletions.back());
    switch (d.Status) {
      case DiffStatus::Trouble:
        out.Request.Errors.emplace_back(d.Shown + ": " + d.Reason, d.TroubleKind);
        break;
      case DiffStatus::Deleted:
        if (!deletedAbove) out.Deletions.push_back(d.Path);
        break;
      case DiffStatus::KindChanged:
        // A file that became a folder, or the reverse, is both deleted and stored: the old entry
        // has to free the name before the new kind can take it.
        out.Deletions.push_back(d.Path);
        stores.push_back(&d);
        break;
      case DiffStatus::Added:
      case DiffStatus::Modified:
        stores.push_back(&d);
        break;
      case DiffStatus::Dated:
        // A difference in date alone puts nothing into the patch.
        break;
    }
  }
  // Trouble ends the request before Create, so an incomplete comparison leaves no patch and, with
  // force, doesn't overwrite an earlier one.
  if (!out.Request.Errors.empty()) return out;
  NewArchive wanted = PatchGeometry(stores);
  wanted.Force = force;
  std::unique_ptr<Archive> patch = Archive::Create(patchPath, wanted);
  out.Request.Total = stores.size();
  ChangeGroup group(*patch);
  for (const Difference* d : stores) {
    if (control.StopRequested && control.StopRequested()) {
      out.Request.Stopped = true;
      break;
    }
    if (!StoreFromSide(*patch, *d, b, out.Request)) break;
    if (!d->DirectoryB) ++out.Request.Done;
    if (control.Progress) control.Progress(out.Request.Done, out.Request.Total);
  }
  // The group is ended only after a run without errors or a stop, so a partly filled patch is not
  // completed as a good one.
  if (out.Request.Ok() && !out.Request.Stopped) group.End();
  return out;
}

// First notes what to delete and what to copy while both archives are locked for reading, then
// changes the base inside one change group, so it gets the whole patch or none of it.
Outcome ApplyPatch(Archive& base, Archive& patch, const std::vector<std::string>& deletions,
                   const Control& control) {
  Outcome out;
  std::vector<std::string> stored;
  std::vector<uint32_t> entries;  // the patch's, a directory before what it holds
  {
    Archive::Hold holdBase(base, LockFor::Reading);
    // Paths the base doesn't hold are dropped here, so a deletion that is already done doesn't
    // fail the patch.
    for (const std::string& path : deletions)
      if (base.Find(path) != NoEntry) stored.push_back(path);
    Archive::Hold holdPatch(patch, LockFor::Reading);
    std::vector<uint32_t> stack = patch.TopLevel();
    // The stack is taken from its end, so siblings go on in reverse to come off in stored order.
    // With top level A, B and C inside A, entries becomes A, C, B, and A exists in the base before
    // C is copied.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      const uint32_t node = stack.back();
      stack.pop_back();
      entries.push_back(node);
      const std::vector<uint32_t>& children = patch.Node(node).Children();
      for (auto c = children.rbegin(); c != children.rend(); ++c)
        if (*c != NoEntry && patch.Node(*c).IsLive()) stack.push_back(*c);
    }
    for (uint32_t node : entries) out.Total += patch.Node(node).IsFile();
  }
  ChangeGroup group(base);
  // Deletions run before the copies, since a path whose kind changed is in both and its old entry
  // would clash with the new one.
  if (!stored.empty()) Absorb(out, DeletePaths(base, stored));
  for (uint32_t node : entries) {
    if (!out.Ok()) break;
    if (control.StopRequested && control.StopRequested()) {
      out.Stopped = true;
      break;
    }
    std::string path;
    bool directory = false;
    {
      // The lock covers just this look at the entry; CopyStored takes its own locks on both
      // archives.
      Archive::Hold hold(patch, LockFor::Reading);
      path = patch.Node(node).Path();
      directory = patch.Node(node).IsDirectory();
    }
    if (directory) {
      // The result isn't needed here: a failure is recorded in out, and the check at the top of
      // the loop, or the one after it, ends the request.
      EnsureDirectory(base, path, out);
      continue;
    }
    if (CopyStored(base, path, patch, node, out)) ++out.Done;
    if (control.Progress) control.Progress(out.Done, out.Total);
  }
  // This also catches a failure at the last entry, after which the loop makes no further check.
  // Done goes back to 0 because the files counted so far are undone with the group.
  if (!out.Ok() || out.Stopped) {
    group.RollBack();
    out.Done = 0;
    return out;
  }
  group.End();
  return out;
}

}  // namespace corvanta
