// Failed writes: every write of a small add, replace and delete is failed
// in turn. After the failure the archive is brought back in line as the
// command line does it, and must then reopen undamaged with every entry the
// request didn't touch reading back as it was. With a disk that stays full,
// the archive must still open and its untouched root-level files read.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "ArchiveBytes.h"
#include "ArchiveDigest.h"
#include "FaultInjection.h"
#include "HashFile.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;
using namespace vfs::test::bytes;

namespace {

namespace fs = std::filesystem;

using TContents = std::map<std::string, std::vector<uint8_t>>;  // archive path -> bytes

// One change to try, with what ExpectIntact needs to judge the result. Entries in touched are
// excused from the untouched checks, and a touched file may hold its bytes from written or from
// the fixture.
struct TRequest {
  const char* what;
  std::function<void(TVFSFile&, const fs::path& sources)> run;
  std::set<std::string> touched;  // paths the request changes, with everything below
  TContents written;              // what it stores at those paths
};

// The hash key of a stored path: "\" before the name becomes "/".
std::string KeyOf(const std::string& path) {
  // The path d\s\z.txt becomes d\s/z.txt: only the last separator changes, and a root-level name
  // stays as it is.
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(0, cut) + "/" + path.substr(cut + 1);
}

class WriteFailureTest : public ::testing::Test {
 protected:
  static constexpr uint32_t S = 512;

  void SetUp() override {
    pristine_ = dir_ / "pristine.vfs";
    work_ = dir_ / "work.vfs";
    sources_ = dir_.Path() / "sources";
    CreateArchive(pristine_, TGeometry{S, 256, 16, ""});
    auto a = OpenArchive(pristine_);
    TVFSTree& t = *a->Tree;
    auto store = [&](int32_t parent, const std::string& path, std::vector<uint8_t> bytes) {
      // For a root-level path rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
      // name.
      std::string name = path.substr(path.rfind('\\') + 1);
      // files_ grows by one with each store, so the sources land in fixture0, fixture1 and so on,
      // under the plain name they are to be stored by.
      std::string src = (dir_.Path() / ("fixture" + std::to_string(files_.size())) / name).string();
      WriteBytes(src, bytes);
      t.AddFile(parent, src);
      files_[path] = std::move(bytes);
    };
    store(-1, "a.txt", RandomBytes(700, 1));
    store(-1, "b.bin", CompressibleBytes(20000, 2));
    int32_t d = int32_t(t.FindOrCreateDir(-1, "d"));
    store(d, "d\\x.txt", RandomBytes(1500, 3));
    store(d, "d\\y.bin", CompressibleBytes(9000, 4));
    int32_t s = int32_t(t.FindOrCreateDir(d, "s"));
    store(s, "d\\s\\z.txt", RandomBytes(300, 5));
    store(s, "d\\s\\w.txt", RandomBytes(50, 6));
    store(-1, "e", {});
    dirs_ = {"d", "d\\s"};
    a->WriteHeader(false);

    WriteBytes((sources_ / "new.bin").string(), RandomBytes(1200, 10));
    WriteBytes((sources_ / "n2.txt").string(), CompressibleBytes(6000, 11));
    // Added to d, this upper-case name has to replace the stored x.txt, not sit beside it.
    WriteBytes((sources_ / "X.TXT").string(), RandomBytes(2500, 12));
    WriteBytes((sources_ / "a.txt").string(), CompressibleBytes(4000, 13));
    WriteBytes((sources_ / "pack" / "f1").string(), RandomBytes(200, 14));
    WriteBytes((sources_ / "pack" / "f2").string(), RandomBytes(900, 15));
  }

  // The sizes and seeds repeat those SetUp used for the sources, so written holds the same bytes
  // without reading the files back. Change both places together.
  std::vector<TRequest> Requests() {
    auto src = [](const fs::path& sources, const char* name) { return (sources / name).string(); };
    return {
        {"add a file at the root",
         [=](TVFSFile& a, const fs::path& p) { a.Tree->AddFile(-1, src(p, "new.bin")); },
         {"new.bin"},
         {{"new.bin", RandomBytes(1200, 10)}}},
        {"add a file to a directory",
         [=](TVFSFile& a, const fs::path& p) {
           a.Tree->AddFile(int32_t(a.Tree->FindPath("d")), src(p, "n2.txt"));
         },
         {"d\\n2.txt"},
         {{"d\\n2.txt", CompressibleBytes(6000, 11)}}},
        {"add a folder",
         [=](TVFSFile& a, const fs::path& p) {
           uint32_t pack = a.Tree->FindOrCreateDir(-1, "pack");
           TAddReport report;
           a.Tree->AddDirectory(int32_t(pack), src(p, "pack"), &report);
           EXPECT_TRUE(report.Errors.empty());
         },
         {"pack", "pack\\f1", "pack\\f2"},
         {{"pack\\f1", RandomBytes(200, 14)}, {"pack\\f2", RandomBytes(900, 15)}}},
        {"replace a file in a directory",
         [=](TVFSFile& a, const fs::path& p) {
           a.Tree->AddFile(int32_t(a.Tree->FindPath("d")), src(p, "X.TXT"));
         },
         {"d\\x.txt"},
         {{"d\\x.txt", RandomBytes(2500, 12)}}},
        {"replace a root-level file",
         [=](TVFSFile& a, const fs::path& p) { a.Tree->ReplaceFile("a.txt", src(p, "a.txt")); },
         {"a.txt"},
         {{"a.txt", CompressibleBytes(4000, 13)}}},
        {"delete a file from a directory",
         [](TVFSFile& a, const fs::path&) {
           a.Tree->DeleteNode(a.Tree->FindPath("d\\y.bin"), false);
         },
         {"d\\y.bin"},
         {}},
        {"delete a directory",
         [](TVFSFile& a, const fs::path&) { a.Tree->DeleteNode(a.Tree->FindPath("d\\s"), false); },
         {"d\\s", "d\\s\\z.txt", "d\\s\\w.txt"},
         {}},
    };
  }

  void Restore() {
    fs::copy_file(pristine_, work_, fs::copy_options::overwrite_existing);
    // The hash list is restored with the archive; one left by the previous run would describe
    // other contents.
    fs::copy_file(HashFileNameOf(pristine_), HashFileNameOf(work_),
                  fs::copy_options::overwrite_existing);
  }

  // Runs the request on a fresh copy with write number failAt failing (0:
  // none). Returns the number of writes made and whether EVFSIoError came.
  std::pair<uint64_t, bool> RunFailing(const TRequest& r, uint64_t failAt, bool persistent) {
    Restore();
    TFaultInjectingFileSystem faulty(failAt, persistent ? ENOSPC : EIO, persistent);
    // Installed before the archive is opened, so its writes go through the counting file system;
    // the copies above were made by std::filesystem and aren't counted.
    TInstallFileSystem guard(faulty);
    bool failed = false;
    auto a = OpenArchive(work_);
    try {
      r.run(*a, sources_);
      a->WriteHeader(false);
    } catch (const EVFSIoError&) {
      failed = true;
      // What the command line does after a failed write.
      try {
        // This still runs under the faulty file system. A single fault is spent by now, so
        // recovery must succeed; a persistent one goes on failing recovery's writes, and the
        // resulting error is accepted.
        a->RecoverAfterWriteFailure();
      } catch (const EVFSError& e) {
        if (!persistent) ADD_FAILURE() << "recovery failed: " << e.what();
      }
    }
    // Closed before the count is taken, so that a write made while closing would be included.
    a.reset();
    return {faulty.Writes(), failed};
  }

  bool Touched(const TRequest& r, const std::string& path) const {
    // The match is on whole paths, without regard to letter case, so a request on a directory must
    // list the entries below it by name: d\s alone wouldn't excuse d\s\z.txt.
    for (const auto& t : r.touched)
      if (AsLower(t) == AsLower(path)) return true;
    return false;
  }
  static std::string AsLower(std::string s) {
    // The cast matters because tolower is undefined for a negative char value.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // The reopened archive is whole and every untouched entry reads back.
  void ExpectIntact(const TRequest& r) {
    std::unique_ptr<TVFSFile> a;
    ASSERT_NO_THROW(a = OpenArchive(work_));
    // The message, front() included, is evaluated only when the check fails, which is when the
    // list has an entry.
    EXPECT_TRUE(a->Damage().empty())
        << a->Damage().front().Path << ": " << a->Damage().front().Reason;
    EXPECT_FALSE(a->IsReadOnly());
    for (const auto& [path, bytes] : files_) {
      if (Touched(r, path)) continue;
      ASSERT_NE(a->Tree->FindPath(path), NotFound) << path << " is gone";
      EXPECT_EQ(StoredContents(*a, path), bytes) << path;
    }
    for (const auto& d : dirs_) {
      if (Touched(r, d)) continue;
      EXPECT_NE(a->Tree->FindPath(d), NotFound) << d << " is gone";
    }

    // A touched file is either as it was, as the request wrote it, or gone.
    for (const auto& path : r.touched) {
      uint32_t n = a->Tree->FindPath(path);
      if (n == NotFound || !HasAttr(a->Tree->Node(n).Entry->Attribs, vfaFile)) continue;
      auto got = StoredContents(*a, path);
      auto was = files_.find(path);
      auto now = r.written.find(path);
      EXPECT_TRUE((was != files_.end() && got == was->second) ||
                  (now != r.written.end() && got == now->second))
          << path << " holds neither its old nor its new bytes";
    }

    // The tables add up: every used row belongs to exactly one chain.
    const auto bytes = ReadBytes(work_);
    TRawView raw(bytes);
    uint64_t chains = 0;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> listed;  // hash, first, size
    for (uint32_t i = 0; i < a->Tree->Count(); ++i) {
      const TTreeFileInfo& node = a->Tree->Node(i);
      if (!node.IsLive()) continue;
      // Directories are counted too, as they have chains of their own; only files go on to the
      // list. A cluster lost by a failed request would make the used rows exceed this sum, and one
      // shared by two entries would make the sum exceed the used rows.
      chains += raw.Chain(node.Entry->FirstCluster).size();
      if (HasAttr(node.Entry->Attribs, vfaFile))
        listed.emplace_back(Sdbm(KeyOf(node.Path)), node.Entry->FirstCluster, node.Entry->Size);
    }
    EXPECT_EQ(raw.UsedRows(), chains);
    EXPECT_EQ(raw.ActNumClusters(), chains);
    EXPECT_EQ(StoredDigest(bytes), ArchiveDigest(bytes)) << "the header was written last";

    // The list beside it matches the tree.
    std::sort(listed.begin(), listed.end());
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> onDisk;
    const auto list = ReadBytes(HashFileNameOf(work_));
    ASSERT_GE(list.size(), 4u);
    // The list is a 4-byte count and records of 21 bytes, so seven files make 4 + 147 = 151 bytes.
    // In a record the hash is at 0, the size at 8 and the first cluster at 16.
    ASSERT_EQ(list.size(), 4 + 21 * size_t(LoadU32(list.data())));
    for (size_t at = 4; at + 21 <= list.size(); at += 21)
      onDisk.emplace_back(LoadU32(&list[at]), LoadU32(&list[at + 16]), LoadU32(&list[at + 8]));
    EXPECT_EQ(onDisk, listed);
  }

  TTempDir dir_;
  std::string pristine_, work_;
  fs::path sources_;
  TContents files_;
  std::vector<std::string> dirs_;
};

TEST_F(WriteFailureTest, EachFailedWriteLeavesUntouchedEntriesIntact) {
  for (const auto& r : Requests()) {
    SCOPED_TRACE(r.what);
    // A run without a fault gives the number of writes, which bounds the loop below. The numbers
    // carry over because each run starts from the same restored copy.
    auto [writes, failed] = RunFailing(r, 0, false);
    ASSERT_FALSE(failed);
    ASSERT_GT(writes, 0u);
    ExpectIntact(r);  // the request itself, with no failure
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
      auto [made, threw] = RunFailing(r, n, false);
      EXPECT_TRUE(threw) << "the failed write went unnoticed";
      ExpectIntact(r);
      // An ASSERT in ExpectIntact leaves only that function, so the test has to stop itself here.
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(WriteFailureTest, AFullDiskStillLeavesAnArchiveThatOpens) {
  for (const auto& r : Requests()) {
    SCOPED_TRACE(r.what);
    uint64_t writes = RunFailing(r, 0, false).first;
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE("writes fail from number " + std::to_string(n) + " of " +
                   std::to_string(writes));
      // Write n has to be reached, as n is at most the count of the faultless run, so the error
      // must surface.
      EXPECT_TRUE(RunFailing(r, n, true).second);
      std::unique_ptr<TVFSFile> a;
      try {
        a = OpenArchive(work_);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the archive doesn't open: " << e.what();
        // A failed opening leaves a null pointer, so the reads below are skipped and the next n is
        // tried.
        continue;
      }
      for (const auto& [path, bytes] : files_) {
        // Entries in directories are left out: recovery itself may have been cut short, and this
        // test promises only root-level files.
        if (path.find('\\') != std::string::npos || Touched(r, path)) continue;
        ASSERT_NE(a->Tree->FindPath(path), NotFound) << path;
        EXPECT_EQ(StoredContents(*a, path), bytes) << path;
      }
    }
  }
}

}  // namespace
