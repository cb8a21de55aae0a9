/*
 * Each change goes to the host first and is then logged in a model, so a change that throws on the
 * host leaves no record. The model works like inodes: names map to numbers and bytes belong to the
 * number, so renaming or removing a file leaves its contents alone. Handles from Open record
 * writes and truncations as pending; syncing a handle folds them into that file's durable bytes,
 * and SyncFolder does the same for names. PossibleStates replays chosen pending changes on copies
 * and leaves the model as it was.
 */
#include "PowerLoss.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vfs::test {

namespace {

constexpr uint64_t kBlock = 4096;

// A change to a file's bytes: a write, or a truncation to Offset bytes.
struct TDataOp {
  // Set by TModel::Record; numbers run across all files, so a cutoff can order writes to different
  // files.
  uint64_t Seq = 0;
  bool Truncation = false;
  uint64_t Offset = 0;
  std::vector<uint8_t> Bytes;
};

struct TInode {
  std::vector<uint8_t> Durable;
  std::vector<TDataOp> Pending;
};

// Name is the entry acted on. To is read only for Move and Inode only for Link.
struct TNameOp {
  enum TKind { Link, Unlink, Move } Kind = Link;
  std::string Name, To;
  int Inode = 0;
};

// A write past the end fills the gap with zeros: 10 bytes at offset 4096 of an empty vector give
// 4106 bytes, the first 4096 zero. A dropped block before a kept one therefore reads as zeros.
void Put(std::vector<uint8_t>& bytes, uint64_t offset, const uint8_t* data, size_t count) {
  if (bytes.size() < offset + count) bytes.resize(size_t(offset + count));
  std::memcpy(bytes.data() + offset, data, count);
}

void Apply(std::vector<uint8_t>& bytes, const TDataOp& op) {
  if (op.Truncation)
    bytes.resize(size_t(op.Offset));
  else
    Put(bytes, op.Offset, op.Bytes.data(), op.Bytes.size());
}

// The 4 KiB blocks of a write that reach the disk, each by a coin.
void ApplySomeBlocks(std::vector<uint8_t>& bytes, const TDataOp& op, uint32_t seed) {
  // A truncation has no blocks to choose from, so it is applied whole.
  if (op.Truncation) return Apply(bytes, op);
  const uint64_t end = op.Offset + op.Bytes.size();
  for (uint64_t at = op.Offset; at < end;) {
    // Pieces end at block boundaries of the file, not of the write: 6000 bytes at offset 5000
    // split into 5000 to 8192 and 8192 to 11000.
    const uint64_t next = std::min(end, (at / kBlock + 1) * kBlock);
    // The coin depends only on the write's number, the block and the seed, so a seed gives the
    // same state again, while two writes to one block get coins of their own.
    uint64_t h = (op.Seq * 0x9E3779B97F4A7C15ull) ^ (at / kBlock + 1) * 0xC2B2AE3D27D4EB4Full ^ seed;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    if ((h >> 32) & 1) Put(bytes, at, op.Bytes.data() + (at - op.Offset), size_t(next - at));
    at = next;
  }
}

// Which pending changes count: none, all, those numbered up to the cutoff, or truncations whole
// and writes block by block.
enum class TDataChoice { Synced, All, Prefix, Blocks };

}  // namespace

// Live holds the names as the program sees them, Durable those sure to survive. An inode is kept
// even when no live name is left, because Durable may still point to it.
struct TPowerLossFileSystem::TModel {
  std::map<int, TInode> Inodes;
  std::map<std::string, int> Durable, Live;
  std::vector<TNameOp> PendingNames;
  // Starts at 1 because 0 marks a handle whose changes aren't logged.
  int NextInode = 1;
  uint64_t Seq = 0;

  static void ApplyName(std::map<std::string, int>& names, const TNameOp& op) {
    switch (op.Kind) {
      case TNameOp::Link: names[op.Name] = op.Inode; break;
      case TNameOp::Unlink: names.erase(op.Name); break;
      case TNameOp::Move: {
        auto it = names.find(op.Name);
        if (it == names.end()) break;
        // Taken before the erase, which ends the iterator's life. An existing target is replaced,
        // and a source the map lacks changes nothing.
        const int inode = it->second;
        names.erase(it);
        names[op.To] = inode;
        break;
      }
    }
  }
  void Name(const TNameOp& op) {
    PendingNames.push_back(op);
    ApplyName(Live, op);
  }
  int AddInode(std::vector<uint8_t> bytes) {
    Inodes[NextInode].Durable = std::move(bytes);
    return NextInode++;
  }
  void Record(int inode, TDataOp op) {
    op.Seq = ++Seq;
    Inodes[inode].Pending.push_back(std::move(op));
  }
  // Replays in the order written, as later writes may overlap earlier ones. Clearing the list
  // keeps a later sync or state from applying them again. The file's name stays as pending as it
  // was.
  void Sync(int inode) {
    TInode& n = Inodes[inode];
    for (const TDataOp& op : n.Pending) Apply(n.Durable, op);
    n.Pending.clear();
  }
  std::vector<uint8_t> Contents(int inode, TDataChoice choice, uint64_t cutoff, uint32_t seed) const {
    const TInode& n = Inodes.at(inode);
    std::vector<uint8_t> bytes = n.Durable;
    for (const TDataOp& op : n.Pending) {
      switch (choice) {
        // Leaves at the first pending change, so only the durable bytes come back.
        case TDataChoice::Synced: return bytes;
        case TDataChoice::All: Apply(bytes, op); break;
        case TDataChoice::Prefix:
          if (op.Seq <= cutoff) Apply(bytes, op);
          break;
        case TDataChoice::Blocks: ApplySomeBlocks(bytes, op, seed); break;
      }
    }
    return bytes;
  }
};

namespace {

std::vector<uint8_t> FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that can't be opened gives no bytes.
  return {std::istreambuf_iterator<char>(in), {}};
}

// A host file whose syncs only tell the model, when it has one.
class TLoggedFile final : public TFileHandle {
 public:
  // The base is built before the members, so inner still owns the handle when Path() is called.
  // With inode 0, fs is never used and may be null.
  TLoggedFile(std::unique_ptr<TFileHandle> inner, TPowerLossFileSystem* fs, int inode)
      : TFileHandle(inner->Path()), inner_(std::move(inner)), fs_(fs), inode_(inode) {}
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    return inner_->ReadAt(offset, buffer, count);
  }
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    inner_->WriteAt(offset, buffer, count);
    if (!inode_) return;
    const auto* in = static_cast<const uint8_t*>(buffer);
    // The bytes are copied since the caller may reuse its buffer. Record replaces the 0 with the
    // real number.
    fs_->Model().Record(inode_, {0, false, offset, std::vector<uint8_t>(in, in + count)});
    fs_->Changed();
  }
  uint64_t Size() override { return inner_->Size(); }
  void Reserve(uint64_t end) override { inner_->Reserve(end); }
  // The model keeps what is durable: the host's disk needn't be synced.
  void Sync() override {
    if (inode_) fs_->Model().Sync(inode_);
  }
  void Truncate(uint64_t length) override {
    inner_->Truncate(length);
    if (!inode_) return;
    fs_->Model().Record(inode_, {0, true, length, {}});
    fs_->Changed();
  }
  bool TryLock(TLockKind kind) override { return inner_->TryLock(kind); }
  TFileStamp Stamp() override { return inner_->Stamp(); }

 private:
  std::unique_ptr<TFileHandle> inner_;
  TPowerLossFileSystem* fs_;
  int inode_;
};

}  // namespace

TPowerLossFileSystem::TPowerLossFileSystem(std::string folder)
    : folder_(std::move(folder)), model_(std::make_unique<TModel>()) {
  // Looks only at the folder itself; files in subfolders aren't modelled.
  for (const auto& e : std::filesystem::directory_iterator(folder_)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    model_->Live[name] = model_->Durable[name] = model_->AddInode(FileBytes(e.path()));
  }
}

TPowerLossFileSystem::~TPowerLossFileSystem() = default;

// Folders are compared as text, so folder_ must be spelled as FolderOf spells it. With folder
// "/tmp/a", "/tmp/a/x.vfs" gives "x.vfs"; the 1 skips the separator.
std::string TPowerLossFileSystem::NameOf(const std::string& path) const {
  if (FolderOf(path) != folder_) return {};
  return path.substr(folder_.size() + 1);
}

// Callers update the model first, so AfterChange can ask for PossibleStates and find this change
// included.
void TPowerLossFileSystem::Changed() {
  ++changes_;
  if (AfterChange) AfterChange();
}

std::unique_ptr<TFileHandle> TPowerLossFileSystem::Open(const std::string& path, TOpenMode mode) {
  auto inner = HostFileSystem().Open(path, mode);
  const std::string name = NameOf(path);
  if (name.empty()) return std::make_unique<TLoggedFile>(std::move(inner), this, 0);
  TModel& m = *model_;
  auto it = m.Live.find(name);
  int inode = 0;
  if (it != m.Live.end()) {
    inode = it->second;
    // Emptying a known file is itself a pending change: until a sync, its old bytes may come back.
    if (mode == TOpenMode::CreateTruncate) m.Record(inode, {0, true, 0, {}});
  } else {
    // A file the model doesn't know was made by someone else: durable as it is.
    inode = m.AddInode(mode == TOpenMode::CreateTruncate ? std::vector<uint8_t>() : FileBytes(path));
    // A created file has a pending name and may vanish altogether; a file merely found goes into
    // both maps.
    if (mode == TOpenMode::CreateTruncate)
      m.Name({TNameOp::Link, name, {}, inode});
    else
      m.Live[name] = m.Durable[name] = inode;
  }
  auto file = std::make_unique<TLoggedFile>(std::move(inner), this, inode);
  if (mode == TOpenMode::CreateTruncate) Changed();
  return file;
}

bool TPowerLossFileSystem::Remove(const std::string& path) {
  const bool gone = HostFileSystem().Remove(path);
  const std::string name = NameOf(path);
  // Removing a name the model doesn't hold is no change to it, so nothing is logged or counted.
  if (!name.empty() && model_->Live.count(name)) {
    model_->Name({TNameOp::Unlink, name, {}, 0});
    Changed();
  }
  return gone;
}

void TPowerLossFileSystem::Rename(const std::string& from, const std::string& to) {
  HostFileSystem().Rename(from, to);
  const std::string a = NameOf(from), b = NameOf(to);
  if (a.empty() || b.empty()) return;
  model_->Name({TNameOp::Move, a, b, 0});
  Changed();
}

// Only names become durable. A new file whose own handle wasn't synced can still turn up empty
// under its name.
void TPowerLossFileSystem::SyncFolder(const std::string& folder) {
  if (folder != folder_) return;
  model_->Durable = model_->Live;
  model_->PendingNames.clear();
}

std::vector<TDiskState> TPowerLossFileSystem::PossibleStates(uint32_t seed) const {
  const TModel& m = *model_;
  std::vector<uint64_t> seqs;
  for (const auto& [id, n] : m.Inodes)
    for (const TDataOp& op : n.Pending) seqs.push_back(op.Seq);
  std::sort(seqs.begin(), seqs.end());
  // The middle number, itself kept: pending 3, 5, 6 and 9 give index 2, so 3, 5 and 6 survive and
  // 9 is lost.
  const uint64_t cutoff = seqs.empty() ? 0 : seqs[seqs.size() / 2];
  const size_t allNames = m.PendingNames.size();

  std::vector<TDiskState> states;
  auto add = [&](size_t namesKept, TDataChoice choice, uint32_t blockSeed) {
    std::map<std::string, int> names = m.Durable;
    // Names reach the disk in order, so only the first namesKept changes are replayed.
    for (size_t i = 0; i < namesKept; ++i) TModel::ApplyName(names, m.PendingNames[i]);
    TDiskState s;
    for (const auto& [name, inode] : names) s[name] = m.Contents(inode, choice, cutoff, blockSeed);
    if (std::find(states.begin(), states.end(), s) == states.end()) states.push_back(std::move(s));
  };
  // Two pending names give k = 0, 1 and 2, six candidates; with the four below at most ten states,
  // fewer once equal ones are dropped.
  for (size_t k = 0; k <= allNames; ++k) {
    add(k, TDataChoice::All, 0);
    add(k, TDataChoice::Synced, 0);
  }
  add(allNames, TDataChoice::Prefix, 0);
  add(allNames, TDataChoice::Blocks, seed);
  add(allNames, TDataChoice::Blocks, seed + 1);
  // Data may arrive before names: some blocks are kept while every pending name is lost.
  add(0, TDataChoice::Blocks, seed + 2);
  return states;
}

std::unique_ptr<TFileHandle> TUnsyncedFileSystem::Open(const std::string& path, TOpenMode mode) {
  // Inode 0 turns logging off, so the null file system is never reached and Sync does nothing.
  return std::make_unique<TLoggedFile>(HostFileSystem().Open(path, mode), nullptr, 0);
}

void WriteDiskState(const std::string& folder, const TDiskState& state) {
  namespace fs = std::filesystem;
  // Deletes everything in the folder, subfolders too, so nothing from an earlier state mixes with
  // this one.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [name, bytes] : state) {
    std::ofstream out(fs::path(folder) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

TDiskState ReadDiskState(const std::string& folder) {
  TDiskState s;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) s[e.path().filename().string()] = FileBytes(e.path());
  return s;
}

}  // namespace vfs::test
