// Helpers for building and inspecting archives in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VFSFile.h"

namespace vfs::test {

// A fresh folder under the system temporary folder, removed on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct TGeometry {
  uint32_t ClusterSize = 4096;
  uint32_t NumClusters = 12800;
  int32_t RootEntries = 64;
  std::string IdString;
  // Bytes kept after IDString: AditionalInfoLength grows by their count.
  std::vector<uint8_t> AditionalInfo;
};

// Creates an empty archive as the New command does.
void CreateArchive(const std::string& path, const TGeometry& g = {});
// Opens an archive with its tree.
std::unique_ptr<TVFSFile> OpenArchive(const std::string& path,
                                      TAccess access = TAccess::ReadWrite);

std::vector<uint8_t> ReadBytes(const std::string& path);
// The whole archive as its open object sees it: with the change that is
// not yet committed, as the commit will write it.
std::vector<uint8_t> ViewBytes(TVFSFile& archive);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
// Overwrites bytes of a file at offset.
void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
void PatchU32(const std::string& path, uint64_t offset, uint32_t value);

// Bytes that zlib shrinks well / can't shrink at all.
std::vector<uint8_t> CompressibleBytes(size_t count, uint32_t seed = 1);
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed = 1);

// Compressed pieces framed as stored data holds them: each behind its
// 4-byte length.
std::vector<uint8_t> FramedPieces(const std::vector<std::vector<uint8_t>>& pieces);

// A text's lines, without their line ends.
std::vector<std::string> TextLines(const std::string& text);

// Bytes as upper-case hexadecimal digits, two per byte.
std::string Hex(const uint8_t* bytes, size_t count);

// The decoded contents of a stored file.
std::vector<uint8_t> StoredContents(TVFSFile& archive, const std::string& archivePath);

}  // namespace vfs::test
