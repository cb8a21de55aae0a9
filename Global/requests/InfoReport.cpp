/*
 * Builds the report purely from values already in memory: the archive's header and the space
 * figures the caller passes in. The figures are printed as given, so they have to be worked out
 * before this is called.
 */
#include "InfoReport.h"

#include <cstdio>

#include "SpaceMap.h"
#include "TextFormat.h"
#include "VFSFile.h"

namespace vfs {

std::vector<std::string> ArchiveInfoLines(const TVFSFile& archive, const TSpaceFigures& f,
                                          char decimalSeparator) {
  const TVFSHeader& h = archive.Header;
  // The tab count is picked per label by its length: with eight-column tabs, "Version" (7
  // characters) takes three to reach column 24, while "Max_Num_Root_Files" (18) takes one.
  auto line = [](const std::string& label, int tabs, const std::string& value) {
    return label + std::string(size_t(tabs), '\t') + ": " + value;
  };
  std::string md5;
  for (uint8_t b : h.MD5Sum) {
    // Room for two digits and the terminating zero. The padding keeps leading zeros, so a byte of
    // 10 gives "0A" and each byte fills exactly two characters.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    md5 += hex;
  }
  return {
      "-- Header --",
      line("Version", 3, FormatVersion(h.Version, decimalSeparator)),
      line("Cluster_Size", 2, std::to_string(h.Cluster_Size)),
      line("Num_Clusters", 2, std::to_string(h.Num_Clusters)),
      line("Max_Num_Root_Files", 1, std::to_string(h.Max_Num_Root_Files)),
      line("Root_Dir_Size", 2, std::to_string(h.Root_Dir_Size)),
      line("Max_Filename_Length", 1, std::to_string(h.Max_Filename_Length)),
      line("Compress_Window", 2, std::to_string(h.Compress_Window)),
      line("MD5Sum", 3, md5),
      line("AditionalInfoLength", 2, std::to_string(h.AditionalInfoLength)),
      line("IDString", 3, NameFromField(h.IDString)),
      line("Act_Num_Clusters", 2, std::to_string(h.Act_Num_Clusters)),
      "",
      "-- Fragmentation --",
      line("Fragmented Files", 2, std::to_string(f.FragFiles)),
      line("Un-Fragmented Files", 1, std::to_string(f.UnFragFiles)),
      "",
      line("Fragmented Clusters", 1, std::to_string(f.FragClusters)),
      line("Un-Fragmented Clusters", 1, std::to_string(f.UnFragClusters)),
      line("Free Clusters", 2, std::to_string(f.FreeClusters)),
  };
}

}  // namespace vfs
