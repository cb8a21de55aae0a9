// The information report as it must read, written out once from the
// figures alone; the defaults are those of a new archive made with the
// default geometry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfs::test {

struct TFragmentationFigures {
  uint32_t FragmentedFiles = 0;
  uint32_t UnFragmentedFiles = 0;
  uint32_t FragmentedClusters = 0;
  uint32_t UnFragmentedClusters = 0;
  uint32_t FreeClusters = 12800;
};

struct TReportFigures {
  uint32_t ClusterSize = 4096;
  uint32_t NumClusters = 12800;
  int32_t RootEntries = 64;
  std::string Digest;  // 32 upper-case hexadecimal digits
  std::string IdString;
  uint32_t ActNumClusters = 0;
  TFragmentationFigures Fragmentation;
};

// The report's last seven lines, from "-- Fragmentation --" on.
std::vector<std::string> ExpectedFragmentationLines(const TFragmentationFigures& f);
// All twenty lines.
std::vector<std::string> ExpectedReport(const TReportFigures& r);

}  // namespace vfs::test
