/*
 * Works out how an archive's clusters are used, for a strip of columns and a few texts.
 * WorkOutSpaceFigures first counts free clusters from the table, then walks the chain of each live
 * entry and books its clusters as fragmented or not. The colour and text functions only read the
 * finished figures.
 */
#include "SpaceMap.h"

#include <algorithm>

#include "ChainRuns.h"
#include "ChainWalk.h"
#include "TextFormat.h"
#include "VFSFile.h"
#include "VFSTree.h"

namespace vfs {

TColumnColour TSpaceFigures::ColourOf(size_t column) const {
  const TSpaceColumn& c = Columns[column];
  // Background wins unless Free is below one of the other two counts. A tie between those is
  // green: Free 2, Frag 3, UnFrag 3.
  if (c.Free < c.Frag || c.Free < c.UnFrag)
    return c.Frag > c.UnFrag ? TColumnColour::Red : TColumnColour::Green;
  return TColumnColour::Background;
}

namespace {

// Fragmented unless the chain is one run of consecutive clusters up to its
// end mark. A chain that starts outside the table is no chain at all.
bool IsFragmentedWalk(const TChainWalk& walk) {
  if (walk.Rows.empty()) return false;
  return RunLengthAt(walk.Rows, 0) < walk.Rows.size() || walk.End != TChainEnd::EndMark;
}

}  // namespace

bool IsFragmented(const TVFSFile& archive, const TVFSEntry& entry) {
  return IsFragmentedWalk(WalkChain(archive.ClusterRows(), entry.FirstCluster));
}

TSpaceFigures WorkOutSpaceFigures(const TVFSFile& archive) {
  TSpaceFigures f;
  const uint32_t C = archive.Header.Num_Clusters;
  // Never more columns than clusters, so scale is at least 1. With 544 clusters scale is 2 and
  // cluster 5 falls into column 2.
  const uint32_t W = std::min<uint32_t>(272, C);
  f.Columns.assign(W, {});
  if (W == 0) return f;
  const long double scale = (long double)C / (long double)W;
  auto columnOf = [&](uint32_t k) { return uint64_t((long double)k / scale); };
  const auto& rows = archive.ClusterRows();
  for (uint32_t k = 0; k < C; ++k) {
    if (rows[k].Next != 0) continue;
    uint64_t col = columnOf(k);
    if (col >= W) continue;
    ++f.Columns[col].Free;
    ++f.FreeClusters;
  }
  const TVFSTree& tree = *archive.Tree;
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& node = tree.Node(i);
    if (!node.IsLive()) continue;
    const TChainWalk walk = WalkChain(rows, node.Entry->FirstCluster);
    // Decided for the whole file: one break in the chain books all its clusters as fragmented.
    const bool frag = IsFragmentedWalk(walk);
    bool first = true;
    for (uint32_t k : walk.Rows) {
      // Counted for each chain that reaches the cluster, so one shared by two chains counts twice.
      ++f.UsedClusters;
      uint64_t col = columnOf(k);
      if (col < W) {
        (frag ? f.Columns[col].Frag : f.Columns[col].UnFrag)++;
        // Counts the file once, at its first cluster; an entry whose walk is empty is in neither
        // count.
        if (first) (frag ? f.FragFiles : f.UnFragFiles)++;
        (frag ? f.FragClusters : f.UnFragClusters)++;
      }
      first = false;
    }
  }
  return f;
}

std::string SpaceUsedText(const TVFSFile& archive, const TSpaceFigures& figures) {
  return "Used: " + FormatSize(uint64_t(archive.Header.Cluster_Size) * figures.UsedClusters);
}

std::string SpaceUnusedText(const TVFSFile& archive, const TSpaceFigures& figures) {
  // UsedClusters can exceed the table when chains share clusters; the test keeps the unsigned
  // difference from wrapping.
  uint64_t unused = archive.Header.Num_Clusters > figures.UsedClusters
                        ? archive.Header.Num_Clusters - figures.UsedClusters
                        : 0;
  return "UnUsed: " + FormatSize(unused * archive.Header.Cluster_Size);
}

std::string SpaceHintText(const TSpaceFigures& f) {
  return "Fragmented Files: " + std::to_string(f.FragFiles) +
         " UnFragmented Files: " + std::to_string(f.UnFragFiles) +
         " Free Clusters: " + std::to_string(f.FreeClusters);
}

}  // namespace vfs
