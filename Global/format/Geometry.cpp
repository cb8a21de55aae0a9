/*
 * Fills in the header of a new archive and decides whether its geometry fits the length limit. The
 * check is made on the length with every cluster in use, so an accepted archive can fill up
 * without passing the limit.
 */
#include "Geometry.h"

#include "VfsTypes.h"

namespace vfs {

void SetNewArchiveHeader(TVFSHeader& h, uint32_t clusterSize, uint32_t numClusters,
                         int32_t maxRootFiles, const std::string& idString) {
  h.Act_Num_Clusters = 0;
  h.AditionalInfoLength = 256;
  h.AditionalInfo.clear();
  h.Cluster_Size = clusterSize;
  h.Compress_Window = 0;
  h.IDString = idString;
  h.Max_Filename_Length = 64;
  h.Max_Num_Root_Files = maxRootFiles;
  h.Num_Clusters = numClusters;
  h.Root_Dir_Size = 0;
  h.Version = 1.0f;
}

// For example, 10 clusters of 512 bytes with 4 root entries give 308 + 80 + 352 + 5120 = 5860
// bytes.
uint64_t FullArchiveLength(uint64_t clusterSize, uint64_t numClusters, uint64_t maxRootFiles) {
  return 308 + 8 * numClusters + 88 * maxRootFiles + numClusters * clusterSize;
}

std::string GeometryProblem(uint64_t clusterSize, uint64_t numClusters, uint64_t maxRootFiles) {
  // Zeros are turned away first, each with its own message.
  if (clusterSize == 0) return "the cluster size must be at least 1";
  if (numClusters == 0) return "the number of clusters must be at least 1";
  if (maxRootFiles == 0) return "the number of root entries must be at least 1";
  // Each number alone past the limit: the full length would wrap in 64 bits.
  if (clusterSize > MaxArchiveLength || numClusters > MaxArchiveLength ||
      maxRootFiles > MaxArchiveLength)
    return "an archive of " + std::to_string(numClusters) + " clusters of " +
           std::to_string(clusterSize) + " bytes with " + std::to_string(maxRootFiles) +
           " root entries can't fit in the 2147483647 bytes an archive can have";
  // Here each number is below 2^31, so the product stays below 2^62 and the sum can't wrap.
  if (FullArchiveLength(clusterSize, numClusters, maxRootFiles) > MaxArchiveLength)
    return "a full archive of " + std::to_string(numClusters) + " clusters of " +
           std::to_string(clusterSize) + " bytes with " + std::to_string(maxRootFiles) +
           " root entries would reach " +
           std::to_string(FullArchiveLength(clusterSize, numClusters, maxRootFiles)) +
           " bytes, more than the 2147483647 an archive can have";
  // The empty string means the geometry is usable.
  return {};
}

}  // namespace vfs
