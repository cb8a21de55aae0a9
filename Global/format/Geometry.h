// Which geometries a new archive may have.
#pragma once

#include <cstdint>
#include <string>

namespace vfs {

// Largest length an archive may reach: the digest pass measures the file
// with a signed 32-bit position.
constexpr uint64_t MaxArchiveLength = 0x7FFFFFFFull;

// Why a new archive of this geometry can't be used, or empty when it can.
std::string GeometryProblem(uint64_t clusterSize, uint64_t numClusters, uint64_t maxRootFiles);

struct TVFSHeader;

// The header of a new, empty archive as the New command sets it.
void SetNewArchiveHeader(TVFSHeader& header, uint32_t clusterSize, uint32_t numClusters,
                         int32_t maxRootFiles, const std::string& idString);

// Length of the archive once every cluster is in use.
uint64_t FullArchiveLength(uint64_t clusterSize, uint64_t numClusters, uint64_t maxRootFiles);

}  // namespace vfs
