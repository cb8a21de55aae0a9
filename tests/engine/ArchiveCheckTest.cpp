// The full archive check: one kind of finding per kind of damage, nothing
// for a sound archive, a note rather than damage for a new archive's digest,
// and never a byte changed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>

#include "ArchiveCheck.h"
#include "CliRun.h"
#include "FaultInjection.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;

namespace {

constexpr uint32_t S = 512;

std::set<std::string> Kinds(const TCheckResult& r) {
  std::set<std::string> k;
  for (const auto& f : r.Findings) k.insert(f.Kind);
  return k;
}

// Where things lie in the sound archive, read from its rows.
struct TPlaces {
  uint64_t TableOffset = 0, EntryOffset = 0, DataOffset = 0;
  uint32_t A = 0, C = 0, D = 0;   // first clusters (1-based) of a.bin, c.txt, dir
  uint32_t B = 0;                 // first cluster of b.bin
  uint32_t ASecond = 0, AThird = 0;
  uint32_t SlotA = 0, SlotB = 0, SlotC = 0, SlotD = 0;
  uint32_t Gap = 0;               // a free cluster inside the file
  uint64_t Row(uint32_t number) const { return TableOffset + 8ull * (number - 1); }
  uint64_t Root(uint32_t slot) const { return EntryOffset + 88ull * slot; }
  uint64_t Cluster(uint32_t number) const { return DataOffset + uint64_t(number - 1) * S; }
};

// a.bin (3 clusters), b.bin, a compressed c.txt and dir with d1.bin and
// d2.bin, written with its header and hash list; the hash list as it stood
// before d2.bin was added is kept as "stale.ht".
struct TSound {
  TTempDir dir;
  std::string path = dir / "sound.vfs";
  std::vector<uint8_t> image, ht;
  TPlaces at;

  TSound() {
    CreateArchive(path, {.ClusterSize = S, .NumClusters = 64, .RootEntries = 8});
    auto src = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
      std::string p = dir / ("src/" + name);
      WriteBytes(p, bytes);
      return p;
    };
    {
      auto a = OpenArchive(path);
      TVFSTree& t = *a->Tree;
      t.AddFile(-1, src("gap.bin", RandomBytes(4 * S, 9)));  // four clusters; later adds take the first ones
      t.AddFile(-1, src("a.bin", RandomBytes(1200, 1)));
      t.AddFile(-1, src("b.bin", RandomBytes(300, 2)));
      t.AddFile(-1, src("c.txt", CompressibleBytes(120000, 3)));
      uint32_t d = t.FindOrCreateDir(-1, "dir");
      t.AddFile(int32_t(d), src("d1.bin", RandomBytes(600, 4)));
      at.Gap = t.Node(t.FindPath("gap.bin")).Entry->FirstCluster + 3;
      t.DeleteNode(t.FindPath("gap.bin"), false);
      a->WriteHeader(false);
    }
    std::filesystem::copy_file(dir / "sound.ht", dir / "stale.ht");
    {
      auto a = OpenArchive(path);
      a->Tree->AddFile(int32_t(a->Tree->FindPath("dir")), src("d2.bin", RandomBytes(50, 5)));
      a->WriteHeader(false);
      at.TableOffset = a->ClusterTableOffset;
      at.EntryOffset = a->EntryTableOffset;
      at.DataOffset = a->DataOffset;
      auto entry = [&](const char* p) { return *a->Tree->Node(a->Tree->FindPath(p)).Entry; };
      at.A = entry("a.bin").FirstCluster;
      at.B = entry("b.bin").FirstCluster;
      at.C = entry("c.txt").FirstCluster;
      at.D = entry("dir").FirstCluster;
      EXPECT_TRUE(HasAttr(entry("c.txt").Attribs, vfaCompressed));
      EXPECT_EQ(a->Tree->Node(a->Tree->FindPath("dir")).Children.size(), 2u);
      at.ASecond = a->ClusterRows()[at.A - 1].Next;
      at.AThird = a->ClusterRows()[at.ASecond - 1].Next;
      auto slot = [&](const char* p) { return a->Tree->Node(a->Tree->FindPath(p)).RootSlot; };
      at.SlotA = slot("a.bin");
      at.SlotB = slot("b.bin");
      at.SlotC = slot("c.txt");
      at.SlotD = slot("dir");
      EXPECT_TRUE(a->ClusterRows()[at.Gap - 1].IsFree());
    }
    image = ReadBytes(path);
    ht = ReadBytes(dir / "sound.ht");
  }
};

void SetU32(std::vector<uint8_t>& img, uint64_t at, uint32_t v) { StoreU32(&img[size_t(at)], v); }

// Counts the bytes read from files opened through it.
class TCountingFileSystem : public TFileSystem {
 public:
  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override {
    return std::make_unique<TCounted>(PosixFileSystem().Open(path, mode), read_);
  }
  bool Remove(const std::string& path) override { return PosixFileSystem().Remove(path); }
  TDiskKind Kind(const std::string& path) override { return PosixFileSystem().Kind(path); }
  uint64_t Take() { return read_.exchange(0); }

 private:
  class TCounted final : public TFileHandle {
   public:
    TCounted(std::unique_ptr<TFileHandle> inner, std::atomic<uint64_t>& read)
        : TFileHandle(inner->Path()), inner_(std::move(inner)), read_(read) {}
    size_t ReadAt(uint64_t o, void* b, size_t n) override {
      const size_t got = inner_->ReadAt(o, b, n);
      if (Path().ends_with(".vfs")) read_ += got;
      return got;
    }
    void WriteAt(uint64_t o, const void* b, size_t n) override { inner_->WriteAt(o, b, n); }
    uint64_t Size() override { return inner_->Size(); }
    void Reserve(uint64_t end) override { inner_->Reserve(end); }
    void Sync() override { inner_->Sync(); }
    bool TryLock(TLockKind kind) override { return inner_->TryLock(kind); }

   private:
    std::unique_ptr<TFileHandle> inner_;
    std::atomic<uint64_t>& read_;
  };
  std::atomic<uint64_t> read_{0};
};

// The sound archive with c.txt's clusters in the reverse of their chain
// order: the chain runs from the last of its clusters back to the first, so
// the file's stored bytes come in the opposite order of the archive's.
std::vector<uint8_t> ReversedCompressedChain(const TSound& s, std::vector<uint32_t>& rows) {
  {
    auto a = OpenArchive(s.path, TAccess::ReadOnly);
    rows = a->ChainOf(*a->Tree->Node(a->Tree->FindPath("c.txt")).Entry);
  }
  const TPlaces& at = s.at;
  std::vector<uint8_t> img = s.image;
  const size_t n = rows.size();
  for (size_t k = 0; k < n; ++k) {
    const uint32_t to = rows[n - 1 - k] + 1;  // where logical cluster k now lies
    std::copy_n(s.image.begin() + long(at.Cluster(rows[k] + 1)), S, img.begin() + long(at.Cluster(to)));
    SetU32(img, at.Row(to) + 4, k + 1 < n ? rows[n - 2 - k] + 1 : ChainEnd);
  }
  SetU32(img, at.Root(at.SlotC) + 76, rows[n - 1] + 1);
  return img;
}

}  // namespace

TEST(CheckArchive, SoundArchiveHasNoFindingAndCliExitsZero) {
  TSound s;
  TCheckResult r = CheckArchive(s.path);
  for (const auto& f : r.Findings) ADD_FAILURE() << f.Kind << ": " << f.Path << ": " << f.Message;
  EXPECT_TRUE(r.Notes.empty());
  TCliResult run = RunCliIn(s.dir.Path(), {"check", s.path});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_EQ(run.Out, s.path + ": no problems found\n");
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(ReadBytes(s.path), s.image);
}

TEST(CheckArchive, NewArchiveDigestIsANoteNotDamage) {
  TTempDir dir;
  CreateArchive(dir / "new.vfs", {.ClusterSize = 1024, .NumClusters = 100, .RootEntries = 16});
  auto before = ReadBytes(dir / "new.vfs");
  TCheckResult r = CheckArchive(dir / "new.vfs");
  EXPECT_TRUE(r.Findings.empty()) << r.Findings[0].Kind << ": " << r.Findings[0].Message;
  ASSERT_EQ(r.Notes.size(), 1u);
  EXPECT_NE(r.Notes[0].find("digest not yet computed"), std::string::npos) << r.Notes[0];
  TCliResult run = RunCliIn(dir.Path(), {"check", dir / "new.vfs"});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_NE(run.Err.find("digest not yet computed"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadBytes(dir / "new.vfs"), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.ht"));
}

TEST(CheckArchive, EachKindOfDamage) {
  TSound s;
  const TPlaces& at = s.at;
  using TPatch = std::function<void(std::vector<uint8_t>& img, std::vector<uint8_t>& ht)>;
  struct Case {
    const char* what;
    TPatch patch;
    std::set<std::string> kinds;  // every patch of the digested bytes also breaks the digest
  };
  const uint64_t act = 48 + 256;
  const uint32_t actValue = LoadU32(&s.image[act]);
  const Case cases[] = {
      {"a Next beyond the table", [&](auto& img, auto&) { SetU32(img, at.Row(at.A) + 4, 9999); },
       {"chain", "leak", "digest"}},  // the rest of the chain is reached no more
      {"a chain looping back to its first cluster",
       [&](auto& img, auto&) { SetU32(img, at.Row(at.AThird) + 4, at.A); }, {"chain", "digest"}},
      {"two entries sharing clusters",
       [&](auto& img, auto&) { SetU32(img, at.Root(at.SlotB) + 76, at.AThird); },
       {"chain", "leak", "hashlist", "digest"}},  // the hash list records FirstCluster
      {"a chain shorter than its Size", [&](auto& img, auto&) { SetU32(img, at.Root(at.SlotA) + 80, 5000); },
       {"chain", "hashlist", "digest"}},  // and Size
      {"Act_Num_Clusters one too high", [&](auto& img, auto&) { SetU32(img, act, actValue + 1); },
       {"count", "digest"}},
      {"a used cluster no entry reaches",
       [&](auto& img, auto&) {
         SetU32(img, at.Row(at.Gap), 1);
         SetU32(img, at.Row(at.Gap) + 4, ChainEnd);
         SetU32(img, act, actValue + 1);
       },
       {"leak", "digest"}},
      {"a cluster naming itself",
       [&](auto& img, auto&) {
         SetU32(img, at.Row(at.Gap), 1);
         SetU32(img, at.Row(at.Gap) + 4, at.Gap);
         SetU32(img, act, actValue + 1);
       },
       {"loop", "leak", "digest"}},
      {"directory Size not a multiple of 88",
       [&](auto& img, auto&) { SetU32(img, at.Root(at.SlotD) + 80, 2 * 88 + 10); }, {"directory", "digest"}},
      {"a corrupt zlib piece",
       [&](auto& img, auto&) {
         for (uint64_t k = 6; k < 40; ++k) img[size_t(at.Cluster(at.C) + k)] ^= 0x5A;
       },
       {"data", "digest"}},
      {"pieces not adding up to UnCompSize",
       [&](auto& img, auto&) { SetU32(img, at.Root(at.SlotC) + 84, 120001); },
       {"data", "hashlist", "digest"}},  // and UnCompSize
      {"a name that climbs out", [&](auto& img, auto&) {
         uint64_t rec = at.Cluster(at.D);  // d1.bin's record comes first
         for (int k = 0; k < 65; ++k) img[size_t(rec + k)] = k < 2 ? '.' : 0;
       },
       {"name", "hashlist", "digest"}},
      {"a stale hash list", [&](auto&, auto& ht) { ht = ReadBytes(s.dir / "stale.ht"); }, {"hashlist"}},
      {"a missing hash list", [&](auto&, auto& ht) { ht.clear(); }, {"hashlist"}},
      {"a wrong digest", [&](auto& img, auto&) { img[30] ^= 1; }, {"digest"}},
      {"a file cut short", [&](auto& img, auto&) { img.resize(img.size() - S); },
       {"geometry", "chain", "digest"}},  // the last entry's data is gone
      {"Cluster_Size 0", [&](auto& img, auto&) { SetU32(img, 4, 0); }, {"geometry"}},
  };
  ASSERT_GT(at.Gap, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    std::string path = dir / "bad.vfs";
    auto img = s.image;
    auto ht = s.ht;
    c.patch(img, ht);
    WriteBytes(path, img);
    if (!ht.empty()) WriteBytes(dir / "bad.ht", ht);
    TCheckResult r = CheckArchive(path);
    EXPECT_EQ(Kinds(r), c.kinds);
    TCliResult run = RunCliIn(dir.Path(), {"check", path});
    EXPECT_EQ(run.Code, 1) << run.Out << run.Err;
    EXPECT_EQ(size_t(std::count(run.Out.begin(), run.Out.end(), '\n')), r.Findings.size()) << run.Out;
    EXPECT_EQ(ReadBytes(path), img);
    if (!ht.empty()) {
      EXPECT_EQ(ReadBytes(dir / "bad.ht"), ht);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "bad.ht"));
    }
  }
}

TEST(CheckArchive, JsonListsEachFinding) {
  TSound s;
  auto img = s.image;
  StoreU32(&img[48 + 256], LoadU32(&img[48 + 256]) + 3);
  WriteBytes(s.path, img);
  TCliResult run = RunCliIn(s.dir.Path(), {"check", "--json", s.path});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Out.rfind("{\"findings\": [", 0), 0u) << run.Out;
  EXPECT_NE(run.Out.find("\"kind\": \"count\""), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"kind\": \"digest\""), std::string::npos) << run.Out;
}

TEST(CheckArchive, ProgressCountsUpToWhatItReadsAndAStopLeavesTheRestUnchecked) {
  TSound s;
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  TCheckControl control;
  control.Progress = [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); };
  TCheckResult whole = CheckArchive(s.path, control);
  EXPECT_FALSE(whole.Stopped);
  EXPECT_TRUE(whole.Findings.empty());
  ASSERT_FALSE(seen.empty());
  // The digested part, read once for the digest and the files alike,
  // reported on this thread only.
  EXPECT_EQ(seen.back().first, seen.back().second);
  EXPECT_EQ(seen.back().second, s.image.size() - 44);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);

  // A damaged compressed file that a stopped check never decodes.
  std::vector<uint8_t> damaged = s.image;
  for (int i = 0; i < 64; ++i) damaged[size_t(s.at.Cluster(s.at.C)) + 40 + i] ^= 0x5A;
  WriteBytes(s.path, damaged);
  EXPECT_TRUE(Kinds(CheckArchive(s.path)).count("data"));
  control.StopRequested = [] { return true; };
  TCheckResult stopped = CheckArchive(s.path, control);
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_FALSE(Kinds(stopped).count("data"));
  EXPECT_FALSE(Kinds(stopped).count("digest"));
  EXPECT_EQ(ReadBytes(s.path), damaged);
}

TEST(CheckArchive, ReadsTheArchiveOnceForTheDigestAndTheFilesAlike) {
  TSound s;
  TCountingFileSystem counting;
  TInstallFileSystem installed(counting);
  {
    TVFSFile opened;
    opened.Open(s.path, true, {}, TAccess::ReadOnly);
  }
  const uint64_t opening = counting.Take();
  TCheckResult r = CheckArchive(s.path);
  EXPECT_TRUE(r.Findings.empty());
  // Opening, then every byte from offset 44 on once: c.txt's stored bytes
  // are decoded from the digest's own reads.
  EXPECT_EQ(counting.Take(), opening + s.image.size() - 44);
}

TEST(CheckArchive, AFileStoredAgainstTheArchivesOrderDecodesAsItReads) {
  TSound s;
  std::vector<uint32_t> rows;
  const std::vector<uint8_t> reversed = ReversedCompressedChain(s, rows);
  ASSERT_GE(rows.size(), 3u) << "c.txt needs clusters to reverse";
  struct TCase {
    const char* what;
    size_t flipped;  // the logical cluster of c.txt with a byte flipped, or none
  } cases[] = {{"intact", SIZE_MAX}, {"damaged in its first cluster", 0}, {"damaged in its last cluster", rows.size() - 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = reversed;
    if (c.flipped != SIZE_MAX) {
      const uint64_t cluster = s.at.Cluster(rows[rows.size() - 1 - c.flipped] + 1);
      for (uint64_t k = 100; k < 140; ++k) img[size_t(cluster + k)] ^= 0x5A;
    }
    WriteBytes(s.path, img);
    // What reading the file along its chain says, the way extraction does.
    std::string reading;
    try {
      auto a = OpenArchive(s.path, TAccess::ReadOnly);
      std::vector<uint8_t> contents;
      a->ReadFileContents(a->Tree->FindPath("c.txt"),
                          [&](const uint8_t* p, size_t n) { contents.insert(contents.end(), p, p + n); });
      EXPECT_EQ(contents, CompressibleBytes(120000, 3));
    } catch (const EVFSError& e) {
      reading = e.what();
    }
    EXPECT_EQ(reading.empty(), c.flipped == SIZE_MAX) << reading;
    TCheckResult r = CheckArchive(s.path);
    std::vector<std::string> data;
    for (const auto& f : r.Findings)
      if (f.Kind == "data" || f.Kind == "pieces") data.push_back(f.Path + ": " + f.Message);
    if (reading.empty()) {
      EXPECT_TRUE(data.empty()) << data[0];
    } else {
      EXPECT_EQ(data, std::vector<std::string>{"c.txt: " + reading});
    }
    // The moved first cluster is recorded in the hash list as well.
    EXPECT_TRUE(Kinds(r).count("hashlist"));
  }
}
