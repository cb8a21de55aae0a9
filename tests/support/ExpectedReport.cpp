/*
 * Builds the expected report as a list of lines from plain figures, with the fragmentation block
 * made by its own function and appended to the header block. Tabs and label spellings are part of
 * the expected text.
 */
#include "ExpectedReport.h"

namespace vfs::test {

std::vector<std::string> ExpectedFragmentationLines(const TFragmentationFigures& f) {
  return {
      "-- Fragmentation --",
      "Fragmented Files\t\t: " + std::to_string(f.FragmentedFiles),
      "Un-Fragmented Files\t: " + std::to_string(f.UnFragmentedFiles),
      "",
      "Fragmented Clusters\t: " + std::to_string(f.FragmentedClusters),
      "Un-Fragmented Clusters\t: " + std::to_string(f.UnFragmentedClusters),
      "Free Clusters\t\t: " + std::to_string(f.FreeClusters),
  };
}

std::vector<std::string> ExpectedReport(const TReportFigures& r) {
  // Thirteen lines here and seven appended make the twenty. Figures are printed as given, not
  // cross-checked: a caller that changes NumClusters must also set FreeClusters, or it stays
  // 12800.
  std::vector<std::string> lines = {
      "-- Header --",
      "Version\t\t\t: 1.0",
      "Cluster_Size\t\t: " + std::to_string(r.ClusterSize),
      "Num_Clusters\t\t: " + std::to_string(r.NumClusters),
      "Max_Num_Root_Files\t: " + std::to_string(r.RootEntries),
      "Root_Dir_Size\t\t: 0",
      "Max_Filename_Length\t: 64",
      "Compress_Window\t\t: 0",
      "MD5Sum\t\t\t: " + r.Digest,
      "AditionalInfoLength\t\t: 256",
      "IDString\t\t\t: " + r.IdString,
      "Act_Num_Clusters\t\t: " + std::to_string(r.ActNumClusters),
      "",
  };
  const auto fragmentation = ExpectedFragmentationLines(r.Fragmentation);
  lines.insert(lines.end(), fragmentation.begin(), fragmentation.end());
  return lines;
}

}  // namespace vfs::test
