// Rename, move and new folder, byte for byte against archives laid out by
// hand: only rows change, data clusters stay where they are, and every
// refusal leaves the file as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ArchiveBytes.h"
#include "NameRequests.h"
#include "RawArchive.h"
#include "Requests.h"
#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;
using namespace vfs::test::bytes;

namespace {

// Root: data/ (a.txt, b.txt, sub/ (c.txt)) and top.txt; two root rows free.
struct TLayout {
  TRawArchive Raw;
  // These are copies of the rows, not views into Raw: changing A.Name alters nothing until the
  // directory or root slot that holds the row is laid out again.
  TRawEntry A, B, C, Sub, Data, Top;

  explicit TLayout(int32_t rootRows = 4) {
    Raw.ClusterSize = 512;
    Raw.NumClusters = 16;
    Raw.RootRows = rootRows;
    // Clusters 1 to 6 are taken here, which makes 7 the lowest free one in every expectation below
    // that adds a folder.
    A = Raw.Put("a.txt", {2}, Bytes("alpha"));
    B = Raw.Put("b.txt", {3}, Bytes("bravo"));
    C = Raw.Put("c.txt", {5}, Bytes("charlie"));
    // Children are laid out before their parent, because a directory's data holds copies of its
    // children's rows.
    Sub = Raw.PutDir("sub", {4}, {C});
    Data = Raw.PutDir("data", {1}, {A, B, Sub});
    Top = Raw.Put("top.txt", {6}, Bytes("topfile"));
    Raw.SetRoot(0, Data);
    Raw.SetRoot(1, Top);
  }
  // A directory's new data in its own clusters, dated as a rewrite that
  // changes its length dates it.
  TRawEntry Redo(const std::string& name, uint32_t cluster, const std::vector<TRawEntry>& rows) {
    // PutDir rewrites the directory's data but not the row that points to it, so the caller must
    // still place the returned row in the parent directory or root slot.
    TRawEntry e = Raw.PutDir(name, {cluster}, rows);
    e.Date = TodayAtMidnight();
    return e;
  }
  void ClearRoot(uint32_t slot) { Raw.SetRootRow(slot, std::vector<uint8_t>(EntryRecordSize, 0)); }
  // Clears the cluster's row but leaves its bytes in the image, so the engine is expected to free
  // a cluster without wiping its data. The count of clusters in use falls by one, as it counts
  // rows with a nonzero next.
  void FreeCluster(uint32_t number) { Raw.SetRow(number, 0, 0); }

  std::vector<uint8_t> Image() {
    // The digest is taken over the image with its own field zeroed, so a digest from an earlier
    // call can't enter the new one.
    Raw.MD5 = {};
    Raw.MD5 = ArchiveDigest(Raw.Image());
    return Raw.Image();
  }
};

class NameRequests : public ::testing::Test {
 protected:
  TTempDir dir;
  std::string path = dir / "n.vfs";

  std::unique_ptr<TVFSFile> Open(const TLayout& layout, TAccess access = TAccess::ReadWrite) {
    // The file goes out with its MD5 field still zero, while expectations come from TLayout::Image
    // with the digest filled in; a change passes only if the engine stores the digest too.
    layout.Raw.Write(path);
    return OpenArchive(path, access);
  }
  static uint32_t Node(TVFSFile& a, const std::string& path) {
    uint32_t n = a.Tree->FindPath(path);
    // Doesn't stop the test, so a caller may get NotFound back and must not index the tree with
    // it.
    EXPECT_NE(n, NotFound) << path;
    return n;
  }
  // Every stored path and its first cluster, as a tree sees them.
  static std::map<std::string, uint32_t> Paths(const TVFSFile& a) {
    std::map<std::string, uint32_t> out;
    for (uint32_t i = 0; i < a.Tree->Count(); ++i)
      if (a.Tree->Node(i).IsLive()) out[a.Tree->Node(i).Path] = a.Tree->Node(i).Entry->FirstCluster;
    return out;
  }
};

// One request that must succeed and the same change made by hand: Request runs on an opened
// archive, Expect on a second, untouched layout.
struct TChange {
  const char* What;
  std::function<TRequestOutcome(TVFSFile&)> Request;
  std::function<void(TLayout&)> Expect;
};

TEST_F(NameRequests, EachChangeWritesTheRowsItsRulesGiveAndNothingElse) {
  // Indices are looked up when a request runs, since each case opens its own archive.
  auto node = [](TVFSFile& a, const char* p) { return a.Tree->FindPath(p); };
  const std::vector<TChange> changes = {
      {"a nested rename rewrites its parent's data in place",
       [&](TVFSFile& a) { return RenameNode(a, node(a, "data\\a.txt"), "z.txt"); },
       [](TLayout& l) {
         l.A.Name = "z.txt";
         // The returned row is dropped, so data keeps its fixture date: 3 x 88 = 264 bytes before
         // and after.
         l.Raw.PutDir("data", {1}, {l.A, l.B, l.Sub});  // same length: the root row stays
       }},
      {"a root-level rename rewrites its root row",
       [&](TVFSFile& a) { return RenameNode(a, node(a, "top.txt"), "Top2.txt"); },
       [](TLayout& l) {
         l.Top.Name = "Top2.txt";
         l.Raw.SetRoot(1, l.Top);
       }},
      {"a file renamed onto a file replaces it, compared without regard to case",
       [&](TVFSFile& a) { return RenameNode(a, node(a, "data\\a.txt"), "B.TXT"); },
       [](TLayout& l) {
         l.FreeCluster(3);
         l.A.Name = "B.TXT";
         // Losing b.txt's row shrinks data from 264 to 176 bytes, so its own row gets a new size
         // and date.
         l.Raw.SetRoot(0, l.Redo("data", 1, {l.A, l.Sub}));
       }},
      {"a move to the top level takes the lowest empty root row",
       [&](TVFSFile& a) { return MoveNode(a, node(a, "data\\sub"), -1); },
       [](TLayout& l) {
         l.Raw.SetRoot(0, l.Redo("data", 1, {l.A, l.B}));
         // Slots 0 and 1 are taken, so sub lands in 2 with its cluster and date unchanged.
         l.Raw.SetRoot(2, l.Sub);
       }},
      {"a move into a folder appends its row, and the folder's grown row goes up a level",
       [&](TVFSFile& a) { return MoveNode(a, node(a, "top.txt"), int32_t(node(a, "data\\sub"))); },
       [](TLayout& l) {
         l.ClearRoot(1);
         TRawEntry sub = l.Redo("sub", 4, {l.C, l.Top});
         // sub grew from 88 to 176 bytes and its row changed, but data still holds three rows, so
         // the change stops here and root slot 0 stays.
         l.Raw.PutDir("data", {1}, {l.A, l.B, sub});
       }},
      {"a move with a new name leaves, is renamed, then joins",
       [&](TVFSFile& a) { return MoveNode(a, node(a, "data\\a.txt"), int32_t(node(a, "data\\sub")), "moved.txt"); },
       [](TLayout& l) {
         TRawEntry moved = l.A;
         moved.Name = "moved.txt";
         TRawEntry sub = l.Redo("sub", 4, {l.C, moved});
         // Both folders change length: sub gains a row and data loses one, so both are dated anew.
         l.Raw.SetRoot(0, l.Redo("data", 1, {l.B, sub}));
       }},
      {"a moved entry takes the place a removed one left",
       [&](TVFSFile& a) {
         EXPECT_TRUE(DeletePaths(a, {"data\\a.txt"}).Ok());
         return MoveNode(a, node(a, "top.txt"), int32_t(node(a, "data")));
       },
       [](TLayout& l) {
         l.FreeCluster(2);
         l.ClearRoot(1);
         // data is back at 264 bytes but still carries a new date, as the deletion and the move
         // each changed its length.
         l.Raw.SetRoot(0, l.Redo("data", 1, {l.Top, l.B, l.Sub}));
       }},
      {"a file moved onto a stored file replaces it",
       [&](TVFSFile& a) { return MoveNode(a, node(a, "data\\sub\\c.txt"), -1, "TOP.txt"); },
       [](TLayout& l) {
         l.FreeCluster(6);
         // An emptied directory keeps its cluster 4, zero-filled, with a size of 0.
         TRawEntry sub = l.Redo("sub", 4, {});
         l.Raw.PutDir("data", {1}, {l.A, l.B, sub});
         l.C.Name = "TOP.txt";
         // c.txt takes the replaced file's slot 1 even though slots 2 and 3 are empty.
         l.Raw.SetRoot(1, l.C);
       }},
      {"a top-level folder moved into a folder takes its tree along",
       [&](TVFSFile& a) {
         EXPECT_TRUE(CreateFolder(a, -1, "box").Ok());
         return MoveNode(a, node(a, "data"), int32_t(node(a, "box")));
       },
       [](TLayout& l) {
         l.ClearRoot(0);
         // data moves as a single row: its cluster 1, its date and everything below it stay as
         // they were.
         l.Raw.SetRoot(2, l.Redo("box", 7, {l.Data}));
       }},
      {"a new folder gets the lowest free cluster and the next row",
       [&](TVFSFile& a) { return CreateFolder(a, int32_t(node(a, "data")), "new"); },
       [](TLayout& l) {
         TRawEntry fresh = l.Raw.Put("new", {7}, {}, vfaDirectory);
         fresh.Date = TodayAtMidnight();
         // Four rows take 352 bytes, which still fit data's one cluster of 512.
         l.Raw.SetRoot(0, l.Redo("data", 1, {l.A, l.B, l.Sub, fresh}));
       }},
      {"a rename after another change patches the directory as a rebuild would write it",
       [&](TVFSFile& a) {
         EXPECT_TRUE(CreateFolder(a, int32_t(node(a, "data")), "new").Ok());
         return RenameNode(a, node(a, "data\\b.txt"), "renamed.txt");
       },
       [](TLayout& l) {
         TRawEntry fresh = l.Raw.Put("new", {7}, {}, vfaDirectory);
         fresh.Date = TodayAtMidnight();
         l.B.Name = "renamed.txt";
         l.Raw.SetRoot(0, l.Redo("data", 1, {l.A, l.B, l.Sub, fresh}));
       }},
      {"a renamed entry keeps its place behind a removed one",
       [&](TVFSFile& a) {
         EXPECT_TRUE(DeletePaths(a, {"data\\a.txt"}).Ok());
         return RenameNode(a, node(a, "data\\sub"), "sub2");
       },
       [](TLayout& l) {
         l.FreeCluster(2);
         l.Sub.Name = "sub2";
         // The rewrite closes the gap a.txt left, so sub2 comes second, still after b.txt.
         l.Raw.SetRoot(0, l.Redo("data", 1, {l.B, l.Sub}));
       }},
      {"a new top-level folder takes the lowest empty root row",
       [&](TVFSFile& a) { return CreateFolder(a, -1, "Fresh"); },
       [](TLayout& l) {
         TRawEntry fresh = l.Raw.Put("Fresh", {7}, {}, vfaDirectory);
         fresh.Date = TodayAtMidnight();
         l.Raw.SetRoot(2, fresh);
       }},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.What);
    TLayout before;
    auto a = Open(before);
    TRequestOutcome out = c.Request(*a);
    ASSERT_TRUE(out.Ok()) << (out.Errors.empty() ? "" : out.Errors.front());
    auto inMemory = Paths(*a);
    a->Close();
    TLayout expected;
    c.Expect(expected);
    auto want = expected.Image(), got = ReadBytes(path);
    EXPECT_EQ(got, want) << "differs at" << FirstDifferences(got, want);
    EXPECT_EQ(Paths(*OpenArchive(path, TAccess::ReadOnly)), inMemory) << "the tree in memory went astray";
  }
}

TEST_F(NameRequests, MkdirPathsMakeMissingParentsAndRefuseAStoredPath) {
  TLayout layout;
  auto a = Open(layout);
  // Leading and trailing separators are dropped, top.txt/z fails because its parent is a file, and
  // DATA finds the stored data. Done counts the paths asked for, not the folders made: x and y
  // together count once.
  TRequestOutcome out = CreateFolderPaths(*a, {"data/sub/x/y", "/new/", "top.txt/z", "DATA"});
  EXPECT_EQ(out.Done, 2u);
  ASSERT_EQ(out.Errors.size(), 2u);
  EXPECT_NE(out.Errors[0].Message.find("\"top.txt\" already exists"), std::string::npos) << out.Errors[0];
  EXPECT_NE(out.Errors[1].Message.find("\"data\" already exists"), std::string::npos) << out.Errors[1];
  for (const char* made : {"data\\sub\\x", "data\\sub\\x\\y", "new"}) {
    uint32_t n = Node(*a, made);
    if (n != NotFound) {
      EXPECT_TRUE(HasAttr(a->Tree->Node(n).Entry->Attribs, vfaDirectory)) << made;
    }
  }
}

// A request that must fail, and a fragment its message must hold.
struct TRefusal {
  const char* What;
  std::function<TRequestOutcome(TVFSFile&)> Request;
  const char* Says;
};

TEST_F(NameRequests, RefusalsNameTheReasonAndLeaveEveryByte) {
  auto node = [](TVFSFile& a, const char* p) { return a.Tree->FindPath(p); };
  auto rename = [&](const char* from, std::string to) {
    // Captures by copy, since from and to are gone by the time the request runs.
    return [=](TVFSFile& a) { return RenameNode(a, node(a, from), to); };
  };
  const std::vector<TRefusal> refusals = {
      {"empty", rename("data\\a.txt", ""), "can't be empty"},
      {"dot", rename("data\\a.txt", "."), "\".\""},
      {"dot dot", rename("data\\a.txt", ".."), "\"..\""},
      {"drive", rename("data\\a.txt", "C:x"), "drive form"},
      {"slash", rename("data\\a.txt", "x/y"), "holds a"},
      {"backslash", rename("data\\a.txt", "x\\y"), "holds a"},
      {"66 characters", rename("data\\a.txt", std::string(66, 'n')), "longer than the 65"},
      {"no Windows-1252 form", rename("data\\a.txt", "\xe6\x97\xa5.txt"), "Windows-1252"},
      {"a file onto a folder", rename("data\\a.txt", "SUB"), "\"data/sub\" already exists"},
      {"a folder onto a file", rename("data\\sub", "A.txt"), "\"data/a.txt\" already exists"},
      {"a folder into itself",
       [&](TVFSFile& a) { return MoveNode(a, node(a, "data"), int32_t(node(a, "data"))); }, "into itself"},
      {"a folder below itself",
       [&](TVFSFile& a) { return MoveNode(a, node(a, "data"), int32_t(node(a, "data\\sub"))); }, "below itself"},
      {"a move onto a folder's name",
       [&](TVFSFile& a) { return MoveNode(a, node(a, "top.txt"), int32_t(node(a, "data")), "Sub"); },
       "already exists"},
      {"a move into a file",
       [&](TVFSFile& a) { return MoveNode(a, node(a, "data\\b.txt"), int32_t(node(a, "top.txt"))); },
       "is not a directory"},
      {"a new folder onto a stored name",
       [&](TVFSFile& a) { return CreateFolder(a, int32_t(node(a, "data")), "B.txt"); }, "already exists"},
  };
  for (const TRefusal& r : refusals) {
    SCOPED_TRACE(r.What);
    TLayout layout;
    auto a = Open(layout);
    // Read after opening, so the comparison covers the request and Close but not the opening
    // itself.
    const auto before = ReadBytes(path);
    TRequestOutcome out = r.Request(*a);
    ASSERT_EQ(out.Errors.size(), 1u);
    EXPECT_NE(out.Errors[0].Message.find(r.Says), std::string::npos) << out.Errors[0];
    EXPECT_EQ(out.Done, 0u);
    a->Close();
    EXPECT_EQ(ReadBytes(path), before);
  }
}

TEST_F(NameRequests, AFullRootTableRefusesTheTopLevelUnlessAStoredFileGivesWay) {
  // data and top.txt fill both rows.
  TLayout layout(/*rootRows=*/2);
  auto a = Open(layout);
  const auto before = ReadBytes(path);
  for (auto out : {MoveNode(*a, Node(*a, "data\\sub"), -1), CreateFolder(*a, -1, "more")}) {
    ASSERT_EQ(out.Errors.size(), 1u);
    EXPECT_NE(out.Errors[0].Message.find("root table is full"), std::string::npos) << out.Errors[0];
  }
  EXPECT_EQ(ReadBytes(path), before);
  // Replacing top.txt frees the row it takes.
  EXPECT_TRUE(MoveNode(*a, Node(*a, "data\\b.txt"), -1, "top.txt").Ok());
  // Cluster 3 is b.txt's, so the moved data now stands under the name top.txt.
  EXPECT_EQ(a->Tree->Node(Node(*a, "top.txt")).Entry->FirstCluster, 3u);
}

TEST_F(NameRequests, AReadOnlyArchiveRefusesEveryNameRequest) {
  TLayout layout;
  auto a = Open(layout, TAccess::ReadOnly);
  const auto before = ReadBytes(path);
  // The new names are unused and two root rows are empty, so none of the refusals tested above
  // applies here.
  for (auto out : {RenameNode(*a, Node(*a, "top.txt"), "x"), MoveNode(*a, Node(*a, "top.txt"), -1, "y"),
                   CreateFolder(*a, -1, "z"), CreateFolderPaths(*a, {"w"})}) {
    EXPECT_FALSE(out.Ok());
    EXPECT_EQ(out.Done, 0u);
  }
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(NameRequests, ARenameToTheSameNameIsUnneededAndOtherCaseIsARename) {
  TLayout layout;
  auto a = Open(layout);
  const auto before = ReadBytes(path);
  TRequestOutcome same = RenameNode(*a, Node(*a, "top.txt"), "top.txt");
  EXPECT_TRUE(same.Ok());
  // Ok alone wouldn't tell a skipped request from a performed one.
  EXPECT_TRUE(same.Unneeded);
  EXPECT_EQ(ReadBytes(path), before);
  // Lookup ignores case, so the new name finds top.txt itself; that must not count as a clash.
  EXPECT_TRUE(RenameNode(*a, Node(*a, "top.txt"), "TOP.TXT").Ok());
  EXPECT_EQ(a->Tree->Node(Node(*a, "top.txt")).Entry->Name, "TOP.TXT");
}

}  // namespace
