/*
 * Creates an archive with default settings and checks file size, table offsets, free clusters and
 * the empty tree, pinning the default layout.
 */
#include <gtest/gtest.h>

#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;

TEST(DefaultArchive, HasTheDocumentedLayout) {
  TTempDir dir;
  CreateArchive(dir / "a.vfs");
  auto bytes = ReadBytes(dir / "a.vfs");
  ASSERT_EQ(bytes.size(), 108340u);
  auto a = OpenArchive(dir / "a.vfs");
  // The offsets add up: 12800 clusters at 8 bytes make 102400, and 308 + 102400 = 102708. Data
  // starts at the file's end while nothing is stored.
  EXPECT_EQ(a->ClusterTableOffset, 308u);
  EXPECT_EQ(a->EntryTableOffset, 102708u);
  EXPECT_EQ(a->DataOffset, 108340u);
  EXPECT_EQ(a->FreeClusterCount(), 12800u);
  EXPECT_EQ(a->Tree->Count(), 0u);
}
