// Putting new entries into an open archive: files and folders from disk,
// and stored files replaced by changed copies.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "ChainStreamWriter.h"
#include "CompressAhead.h"
#include "SourceWalk.h"
#include "Codepage1252.h"
#include "HostPath.h"
#include "PieceCodec.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

namespace fs = std::filesystem;

// An open source file and its length, checked before anything changes; or,
// without File, bytes made in memory or a small source's bytes as the compress-ahead read them.
struct TSource {
  std::string Path;
  // Null when the data is in Bytes; ReadSource chooses by this.
  std::unique_ptr<TFileHandle> File;
  std::vector<uint8_t> Bytes;
  // Fixed when the source is opened. A file that grows later is read only up to here, and one that
  // shrinks fails in ReadSource.
  uint64_t Length = 0;
};

namespace {

// Pieces compressed together: enough to keep every core busy, few enough to
// keep memory small.
size_t PiecesPerWindow() { return std::max<size_t>(4, size_t(CompressionThreads()) * 4); }

std::string Shown(const std::string& cp1252) { return "\"" + Cp1252ToUtf8(cp1252) + "\""; }



void RequireRegularFile(const std::string& sourcePath) {
  TDiskKind kind = TFileSystem::Current().Kind(sourcePath);
  if (kind == TDiskKind::Missing) throw EVFSError("\"" + sourcePath + "\" does not exist", ErrorKind::NotFound);
  if (kind == TDiskKind::Directory) throw EVFSError("\"" + sourcePath + "\" is a folder");
  if (kind == TDiskKind::Other)
    throw EVFSError("\"" + sourcePath + "\" is not a regular file");
}

// A file the walk has just listed as regular is opened without asking for its kind again. Only
// when that fails is the kind looked up, to give the more exact message.
TSource OpenSource(const std::string& sourcePath, bool listedRegular = false) {
  if (!listedRegular) RequireRegularFile(sourcePath);
  TSource s;
  s.Path = sourcePath;
  try {
    s.File = TFileSystem::Current().Open(sourcePath, TOpenMode::ReadOnly);
    s.Length = s.File->Size();
  } catch (const EVFSIoError& e) {
    if (listedRegular) RequireRegularFile(sourcePath);  // gone or replaced since the listing
    // Thrown on as a plain EVFSError because AddFolderContents ends the whole request on
    // EVFSIoError, while an unreadable source should cost only its own entry.
    throw EVFSError(e.what());
  }
  if (s.Length > 0xFFFFFFFFull)
    throw EVFSError("\"" + sourcePath + "\" is larger than the 4 GiB a stored file can hold");
  return s;
}

// Reads count bytes of the source or throws naming it; a source that shrank
// meanwhile counts as unreadable.
void ReadSource(TSource& s, uint64_t offset, uint8_t* out, size_t count) {
  size_t got = 0;
  if (!s.File) {
    if (offset <= s.Bytes.size()) got = std::min<size_t>(count, size_t(s.Bytes.size() - offset));
    std::memcpy(out, s.Bytes.data() + offset, got);
  } else {
    try {
      got = s.File->ReadAt(offset, out, count);
    } catch (const EVFSIoError& e) {
      throw EVFSError(e.what());
    }
  }
  if (got != count) throw EVFSError("Can't read " + s.Path + ": it changed while it was read");
}

void VerifyReadable(TSource& s) {
  // An empty source gives an empty buffer, which is harmless only because the loop then never
  // runs; its step would be 0.
  std::vector<uint8_t> buf(size_t(std::min<uint64_t>(s.Length, 4u << 20)));
  for (uint64_t offset = 0; offset < s.Length; offset += buf.size())
    ReadSource(s, offset, buf.data(), size_t(std::min<uint64_t>(buf.size(), s.Length - offset)));
}

// Runs the compression of a whole source window by window; sink gets each
// framed piece. Returns false as soon as the framed pieces outgrow the
// source's length (compression declined).
template <typename Sink>
bool CompressSourceAhead(TSource& s, TCompressAhead& ahead, Sink&& sink) {
  // Walks the source in steps of PieceInputSize, in lockstep with the pieces the workers prepared,
  // so each NextPiece belongs to the current offset.
  const uint64_t n = s.Length;
  uint64_t framed = 0;
  std::vector<uint8_t> input;
  for (uint64_t offset = 0; offset < n; offset += PieceInputSize) {
    std::optional<std::vector<uint8_t>> piece = ahead.NextPiece();
    // A piece the workers couldn't prepare is read and compressed here, at the same offset, so the
    // sequence has no hole.
    if (!piece) {
      size_t count = size_t(std::min<uint64_t>(PieceInputSize, n - offset));
      input.resize(count);
      ReadSource(s, offset, input.data(), count);
      piece = CompressPiece(input.data(), count);
    }
    // Each piece costs its size plus a 4-byte length. With a source of 100000 bytes and 99000
    // framed, a piece of 1000 would make 100004, so compression is declined. The sink already has
    // the earlier pieces, and the caller must discard them.
    if (framed + 4 + piece->size() > n) return false;
    uint8_t prefix[4];
    StoreU32(prefix, uint32_t(piece->size()));
    sink(prefix, 4);
    sink(piece->data(), piece->size());
    framed += 4 + piece->size();
  }
  return true;
}

// Takes the pieces from the workers when they have the file, and otherwise compresses it here
// window by window. False means the source is to be stored raw: it is empty, or its framed pieces
// came out longer than the source.
template <typename Sink>
bool CompressSource(TSource& s, Sink&& sink, TCompressAhead* ahead = nullptr) {
  const uint64_t n = s.Length;
  if (n == 0) return false;
  if (ahead && ahead->Begin(s.Path, n)) {
    bool fits = CompressSourceAhead(s, *ahead, sink);
    ahead->End();
    return fits;
  }
  // One thread gives windows of 4 pieces, eight give 32. As a multiple of PieceInputSize, a window
  // never splits a piece, so only the last piece of the file can be short.
  const size_t window = PiecesPerWindow() * PieceInputSize;
  std::vector<uint8_t> input;
  uint64_t framed = 0;
  for (uint64_t offset = 0; offset < n; offset += window) {
    size_t count = size_t(std::min<uint64_t>(window, n - offset));
    input.resize(count);
    ReadSource(s, offset, input.data(), count);
    for (const auto& piece : CompressPieces(input.data(), count)) {
      // The same limit as in CompressSourceAhead; the two must agree, or the form a file is stored
      // in would depend on which path compressed it.
      if (framed + 4 + piece.size() > n) return false;
      uint8_t prefix[4];
      StoreU32(prefix, uint32_t(piece.size()));
      sink(prefix, 4);
      sink(piece.data(), piece.size());
      framed += 4 + piece.size();
    }
  }
  return true;
}

void StreamRaw(TSource& s, TChainStreamWriter& writer) {
  std::vector<uint8_t> buf(size_t(std::min<uint64_t>(s.Length, 4u << 20)));
  for (uint64_t offset = 0; offset < s.Length; offset += buf.size()) {
    size_t count = size_t(std::min<uint64_t>(buf.size(), s.Length - offset));
    ReadSource(s, offset, buf.data(), count);
    writer.Append(buf.data(), count);
  }
}

// Length of the compressed form, or nothing when compression is declined.
std::optional<uint64_t> MeasureCompressed(TSource& s) {
  uint64_t total = 0;
  // A full compression run whose output is only counted. It goes without the workers, because
  // their pieces are handed out once and the store that follows needs them.
  if (!CompressSource(s, [&](const uint8_t*, size_t count) { total += count; })) return std::nullopt;
  return total;
}

uint32_t ChainLength(const TVFSFile& a, const TVFSEntry& e) {
  return uint32_t(a.WholeChain(e.FirstCluster).size());
}

}  // namespace

std::string ArchiveNameOf(const std::string& sourcePath) {
  const fs::path source = PathFromUtf8(sourcePath);
  std::string last = Utf8Of(source.filename());
  // A path with a trailing separator has an empty last part: "photos/" takes its name from the
  // parent path, "photos". A bare root has no name there either and is refused below.
  if (last.empty()) last = Utf8Of(source.parent_path().filename());
  auto name = Utf8ToCp1252(last);
  if (!name) throw EVFSError("\"" + last + "\" has characters with no Windows-1252 form", ErrorKind::NameNotAllowed);
  if (name->find('\\') != std::string::npos)
    throw EVFSError("\"" + last + "\" holds a \"\\\", which the archive keeps between names", ErrorKind::NameNotAllowed);
  if (name->empty()) throw EVFSError("\"" + sourcePath + "\" has no name", ErrorKind::NameNotAllowed);
  return *name;
}

// ---------------------------------------------------------------------------
// Room checks

namespace {

uint32_t SubtreeClusters(const TVFSTree& tree, const TVFSFile& a, uint32_t node) {
  uint32_t total = 0;
  tree.ForEachBelow(node, [&](uint32_t n) { total += ChainLength(a, *tree.Node(n).Entry); });
  return total;
}

// Clusters a directory's data needs beyond its present chain once its live
// child count changes by delta (0 when it is rewritten in place).
uint32_t DirectoryGrowth(const TVFSTree& tree, const TVFSFile& a, int32_t directory, int delta) {
  // The top level is a table with a fixed number of rows, not a cluster chain, so it never grows.
  if (directory < 0 || delta == 0) return 0;
  const TVFSEntry& e = *tree.Node(uint32_t(directory)).Entry;
  uint64_t newSize = uint64_t(int64_t(tree.ChildCount(uint32_t(directory))) + delta) * EntryRecordSize;
  if (newSize == e.Size) return 0;
  // A directory that needs 3 clusters and has 2 grows by 1; one that needs 2 and has 3 grows by 0.
  uint32_t need = TVFSFile::ClustersFor(uint32_t(newSize), a.Header.Cluster_Size);
  uint32_t have = tree.ChainLength(uint32_t(directory));
  return need > have ? need - have : 0;
}

// A row with an empty name is a free one, which is why AbandonNewEntry blanks the row to give it
// back.
bool RootTableHasRoom(const TVFSFile& a) {
  return std::any_of(a.Entries.begin(), a.Entries.end(),
                     [](const TVFSEntry& e) { return e.Name.empty(); });
}

void RequireRootRow(const TVFSFile& a, const std::string& name) {
  if (!RootTableHasRoom(a))
    throw EVFSError(a.FileName + ": the root table is full (" +
                    std::to_string(a.Header.Max_Num_Root_Files) + " entries), so " + Shown(name) +
                    " can't be stored at the top level", ErrorKind::RootTableFull);
}

void RequireRoom(const TVFSFile& a, const std::string& what, uint64_t needed, uint64_t available) {
  if (needed > available)
    throw EVFSError(a.FileName + " is full: storing " + what + " needs " + std::to_string(needed) +
                    " clusters, " + std::to_string(available) + " are free", ErrorKind::ArchiveFull);
}

}  // namespace

namespace {

// Stores a source's bytes for entry: compressed when the framed pieces fit
// in the source's length, raw otherwise. The data streams through a small
// window; it is never held whole.
void StoreSourceData(TVFSFile& a, TVFSEntry& entry, TSource& source, TCompressAhead* ahead) {
  // Compression is tried straight into the archive's chain instead of being measured first, so in
  // the usual case the source is read and compressed only once.
  TChainStreamWriter writer(a);
  entry.Size = uint32_t(source.Length);
  entry.UnCompSize = uint32_t(source.Length);
  bool compressed = CompressSource(
      source, [&](const uint8_t* data, size_t count) { writer.Append(data, count); }, ahead);
  if (compressed) {
    entry.Attribs |= vfaCompressed;
  } else {
    // An UnCompSize of 0 goes with raw data; a compressed entry keeps the source's length there,
    // which readers need to check the decoded size.
    entry.UnCompSize = 0;
    // Drops the pieces written before compression was declined; the raw bytes then start again
    // from the source's beginning.
    writer.Restart();
    StreamRaw(source, writer);
  }
  writer.Finish(entry);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

uint32_t TVFSTree::CreateNewFileDir(int32_t parent, const std::string& name, uint32_t attribs,
                                    bool writeNow, uint32_t firstCluster, uint32_t size,
                                    uint32_t uncompSize, int32_t date) {
  archive_->RequireWritable();
  std::string cut = name.substr(0, std::min<size_t>(name.size(), NameFieldLength));
  uint32_t index;
  if (parent == -1) {
    // Comes before the allocation so that a full table gives an error naming the entry rather than
    // a failed assertion.
    RequireRootRow(*archive_, name);
    index = AllocRootEntry();
    if (index == NotFound) VFS_ASSERT_FAIL("CreateNewFileDir: ROOT Result = Cardinal(-1)");
    SetPath(index, name);
  } else {
    auto entry = std::make_unique<TVFSEntry>();
    entry->Name = cut;
    index = AddOwnedNode(std::move(entry), parent);
  }
  TVFSEntry& e = *Nodes[index].Entry;
  e.Name = cut;
  e.Attribs = attribs;
  e.FirstCluster = firstCluster;
  e.Size = size;
  e.UnCompSize = uncompSize;
  e.Date = date;
  // With writeNow the entry is complete on return: its empty data first, then the record that
  // points to it. StoreSource passes false and writes the record itself once the data is in.
  if (writeNow) {
    archive_->WriteFile(e, nullptr, 0);
    if (parent == -1)
      WriteRootEntry(index);
    else
      UpdateParentDir(index);
  }
  return index;
}

uint32_t TVFSTree::FindOrCreateDir(int32_t parent, const std::string& name) {
  uint32_t found = FindChild(name, parent);
  if (found != NotFound) {
    if (!vfs::HasAttr(Nodes[found].Entry->Attribs, vfaDirectory))
      throw EVFSError(archive_->FileName + ": " + Shown(Nodes[found].Path) +
                      " is a stored file, so a folder of that name can't be merged into it");
    return found;
  }
  archive_->RequireWritable();
  if (parent == -1) RequireRootRow(*archive_, name);
  // One cluster for the new folder itself, plus what the parent needs for one more record.
  const uint64_t need = 1 + DirectoryGrowth(*this, *archive_, parent, 1);
  RequireRoom(*archive_, "the folder " + Shown(name), need, archive_->FreeClusterCount());
  // Checked while nothing has been created yet, so a refusal leaves no half-made folder behind.
  if (uint64_t end = archive_->EndOfLowestFree(uint32_t(need))) archive_->RequireWithinLimit(end);
  return CreateNewFileDir(parent, name, vfaDirectory, true);
}

uint32_t TVFSTree::AddFile(int32_t parent, const std::string& sourcePath, bool listedRegular) {
  archive_->RequireWritable();
  const std::string name = ArchiveNameOf(sourcePath);
  TSource source;
  if (ahead_ && ahead_->TakeWholeSource(sourcePath, source.Bytes)) {
    // The path is still needed without an open file: CompressSource claims the prepared pieces by
    // it, and errors name it.
    source.Path = sourcePath;
    source.Length = source.Bytes.size();
  } else {
    source = OpenSource(sourcePath, listedRegular);
  }
  return StoreSource(parent, name, source);
}

uint32_t TVFSTree::AddBytes(int32_t parent, const std::string& name, std::vector<uint8_t> bytes) {
  archive_->RequireWritable();
  if (bytes.size() > 0xFFFFFFFFull)
    throw EVFSError(Shown(name) + " is larger than the 4 GiB a stored file can hold");
  TSource source;
  source.Path = Cp1252ToUtf8(name);
  // Must be taken before the move below, which takes the bytes away.
  source.Length = bytes.size();
  source.Bytes = std::move(bytes);
  return StoreSource(parent, name, source);
}

// Stores one source at parent under name, replacing what is at that path. The order matters: all
// checks, then a trial read if something is replaced, then the delete, the new entry, its data,
// and last the record in the root table or parent directory. Returns NotFound, with nothing
// changed, when MayReplace refuses.
uint32_t TVFSTree::StoreSource(int32_t parent, const std::string& name, TSource& source) {
  const std::string target = parent == -1 ? name : Nodes[size_t(parent)].Path + '\\' + name;

  // Everything is checked before the stored entry of that path goes.
  uint32_t existing = FindPath(target);
  if (existing != NotFound && MayReplace && !MayReplace(existing)) return NotFound;
  if (parent == -1 && existing == NotFound) RequireRootRow(*archive_, name);
  // Replacing an entry in the same directory removes one record and adds one, so the directory
  // doesn't grow.
  bool sameDirectory = existing != NotFound && Nodes[existing].Parent == parent;
  // The replaced entry's clusters count as free for its successor: with 10 free and 5 held by the
  // old file, 14 fit.
  uint64_t freed = existing != NotFound ? SubtreeClusters(*this, *archive_, existing) : 0;
  uint64_t available = archive_->FreeClusterCount() + freed;
  uint64_t growth = DirectoryGrowth(*this, *archive_, parent, sameDirectory ? 0 : 1);
  const uint32_t S = archive_->Header.Cluster_Size;
  uint64_t rawNeed = TVFSFile::ClustersFor(uint32_t(source.Length), S);
  uint64_t need = rawNeed;
  // The stored form is never longer than the source, so if the raw size fits, nothing need be
  // measured. With 15 clusters available, a source that needs 20 raw is compressed on trial and
  // goes in if it then needs 12. If compression is declined, the raw need stands and RequireRoom
  // throws.
  if (rawNeed + growth > available) {
    std::optional<uint64_t> packed = MeasureCompressed(source);
    if (packed) need = TVFSFile::ClustersFor(uint32_t(*packed), S);
    RequireRoom(*archive_, Shown(name), need + growth, available);
  }
  // New clusters come lowest first; freed ones only lower where they lie.
  if (uint64_t end = archive_->EndOfLowestFree(uint32_t(std::min<uint64_t>(need + growth, UINT32_MAX))))
    archive_->RequireWithinLimit(end);

  // A replaced entry is only deleted once its successor has been read to
  // the end: a source that fails part-way then leaves it untouched.
  if (existing != NotFound) VerifyReadable(source);

  DeleteByPath(target, true);
  uint32_t index = CreateNewFileDir(parent, name, vfaFile, false);
  try {
    TVFSEntry& e = *Nodes[index].Entry;
    e.Name = name.substr(0, std::min<size_t>(name.size(), NameFieldLength));
    StoreSourceData(*archive_, e, source, ahead_);
  } catch (const EVFSIoError&) {
    // Left as it is, with no cleanup here; AddFolderContents passes it on too, so the request
    // ends.
    throw;
  } catch (const EVFSError& e) {
    // The source failed part-way: nothing of it stays. The stored file it
    // replaced is gone from memory already, so the request must roll back
    // to keep it.
    if (existing != NotFound)
      throw EVFSIoError(std::string(e.what()) + "; the file it was to replace is kept", e.Errno());
    // Only for an entry that replaced nothing: it is taken out again, and an add with a report can
    // go on to the next file.
    AbandonNewEntry(index);
    throw;
  }
  // Written only now because the record holds the sizes, attributes and first cluster that storing
  // the data has just settled.
  if (parent == -1)
    WriteRootEntry(index);
  else
    UpdateParentDir(index);
  if (FileStored) FileStored();
  return index;
}

void TVFSTree::AddDirectory(int32_t directory, const std::string& folderPath, TAddReport* report) {
  AddWalkedFolder(directory, TSourceWalk(archive_->Fs(), folderPath), report);
}

void TVFSTree::AddWalkedFolder(int32_t directory, const TSourceWalk& walk, TAddReport* report) {
  // FilesInOrder and AddFolderContents go through the same tree in the same order, as Begin
  // requires of the files it claims.
  TCompressAhead ahead(walk.FilesInOrder());
  ahead_ = &ahead;
  try {
    AddFolderContents(directory, walk.Root(), report);
  } catch (...) {
    // ahead_ points to a local, and AddFile and StoreSource use it whenever it isn't null, so it
    // has to be cleared on this way out as well.
    ahead_ = nullptr;
    throw;
  }
  ahead_ = nullptr;
}

// With a report, problems are collected and the walk goes on; without one, the first problem is
// thrown, even a skipped link.
void TVFSTree::AddFolderContents(int32_t directory, const TSourceNode& folder, TAddReport* report) {
  auto problem = [&](auto* list, const std::string& text) {
    if (!report) throw EVFSError(text);
    list->push_back(text);
  };
  auto error = [&](const std::string& text) {
    // The null pointer only gives the generic parameter a type; without a report, problem throws
    // before it touches the list.
    problem(report ? &report->Errors : static_cast<std::vector<corvanta::Problem>*>(nullptr), text);
  };
  auto skipped = [&](const std::string& itemPath, const std::string& why) {
    problem(report ? &report->Warnings : static_cast<std::vector<std::string>*>(nullptr),
            "Skipped \"" + itemPath + "\": " + why);
  };
  // By now the caller has already found or created the folder's entry, so an unreadable folder
  // below the top still appears in the archive.
  if (!folder.Error.empty()) return error(folder.Error);
  for (const TSourceNode& item : folder.Children) {
    // Asked before each entry, at every level of the tree, so a stop falls between entries.
    if (StopRequested && StopRequested()) throw TStopRequested{};
    try {
      switch (item.Kind) {
        case TListedKind::Unreadable: error("Can't add \"" + item.Path + "\": " + item.Error); break;
        case TListedKind::Folder:
          // A folder that already exists is merged into. When its name is refused or there is no
          // room for it, the exception comes before the recursion, so everything below it is left
          // out under a single error.
          AddFolderContents(int32_t(FindOrCreateDir(directory, ArchiveNameOf(item.Path))), item, report);
          break;
        case TListedKind::File: AddFile(directory, item.Path, true); break;
        case TListedKind::LinkToFolder:
        case TListedKind::DanglingLink:
        case TListedKind::Other: skipped(item.Path, SkipReason(item.Kind)); break;
      }
    } catch (const EVFSIoError&) {
      throw;  // a failed write ends the request
    } catch (const EVFSError& e) {
      if (!report) throw;
      report->Errors.push_back(e);
    }
  }
}

void TVFSTree::ReplaceFile(const std::string& storedPath, const std::string& sourcePath) {
  uint32_t node = FindPath(storedPath);
  // A path that isn't stored is passed over without an error.
  if (node != NotFound) AddFile(Nodes[node].Parent, sourcePath);
}

// ---------------------------------------------------------------------------
// File data

void TVFSTree::StoreFileFromDisk(TVFSEntry& entry, const std::string& sourcePath) {
  // Fills in the entry and writes its data, but not the record in the root table or directory;
  // that is left to the caller.
  entry.Name = ArchiveNameOf(sourcePath).substr(0, NameFieldLength);
  TSource source = OpenSource(sourcePath);
  StoreSourceData(*archive_, entry, source, nullptr);
}

void TVFSTree::StoreFileData(TVFSEntry& entry, const uint8_t* bytes, uint32_t n) {
  entry.Size = n;
  entry.Date = TodayDosDate();
  entry.UnCompSize = n;
  std::optional<std::vector<uint8_t>> block = InternalCompressFile(bytes, n);
  // No block, or an empty one, means the bytes are stored raw.
  if (block && !block->empty()) {
    entry.Attribs |= vfaCompressed;
    archive_->WriteFile(entry, block->data(), uint32_t(block->size()));
  } else {
    entry.UnCompSize = 0;
    archive_->WriteFile(entry, n == 0 ? nullptr : bytes, n);
  }
}

void TVFSTree::AbandonNewEntry(uint32_t node) {
  if (Nodes[node].Parent == -1) {
    archive_->Entries[Nodes[node].RootSlot] = TVFSEntry{};
    archive_->WriteRootRow(Nodes[node].RootSlot);
  } else {
    // The child goes first so that the directory is rewritten without it. The node is freed last,
    // since UpdateParentDir is still given its index.
    RemoveChild(uint32_t(Nodes[node].Parent), node);
    UpdateParentDir(node);
  }
  FreeNode(node);
}

}  // namespace vfs
