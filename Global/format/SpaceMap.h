// How an archive's clusters are used: the fragmentation counters, the
// columns of the space strip and their texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VfsTypes.h"

namespace vfs {

class TVFSFile;

struct TSpaceColumn {
  uint32_t Free = 0;
  uint32_t Frag = 0;
  uint32_t UnFrag = 0;
};

enum class TColumnColour { Background, Red, Green };

struct TSpaceFigures {
  uint32_t FragFiles = 0;
  uint32_t UnFragFiles = 0;
  uint32_t FragClusters = 0;
  uint32_t UnFragClusters = 0;
  uint32_t FreeClusters = 0;
  uint64_t UsedClusters = 0;  // every cluster walked, whatever its column
  std::vector<TSpaceColumn> Columns;

  TColumnColour ColourOf(size_t column) const;
};

// True when some cluster of the entry's chain is followed by one other than
// the physically next.
bool IsFragmented(const TVFSFile& archive, const TVFSEntry& entry);

TSpaceFigures WorkOutSpaceFigures(const TVFSFile& archive);

// "Used: ..." and "UnUsed: ..." with the products in 64 bits.
std::string SpaceUsedText(const TVFSFile& archive, const TSpaceFigures& figures);
std::string SpaceUnusedText(const TVFSFile& archive, const TSpaceFigures& figures);
std::string SpaceHintText(const TSpaceFigures& figures);

}  // namespace vfs
