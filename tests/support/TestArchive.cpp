/*
 * Tests get temporary folders, empty archives and repeatable sample data here, and ways to read or
 * alter files behind the engine's back. Archives are created and opened through TVFSFile, while
 * ReadBytes, WriteBytes and PatchBytes work on the file itself through plain streams. ViewBytes
 * reads through the archive's own handle instead, so the two views can differ while a change is
 * uncommitted.
 */
#include "TestArchive.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "Geometry.h"
#include "HostPath.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs::test {

TTempDir::TTempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, taken only when create_directory made it.
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("corvanta-test-" + std::to_string(rd()));
    // False means the folder already existed and may belong to another run, so another name is
    // tried.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvanta-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and tmpl then holds the
  // folder's real name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
#endif
}

TTempDir::~TTempDir() {
  // With an error code remove_all reports a failed removal without throwing, which would end the
  // program from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void CreateArchive(const std::string& path, const TGeometry& g) {
  TVFSFile a;
  a.FileName = path;
  SetNewArchiveHeader(a.Header, g.ClusterSize, g.NumClusters, g.RootEntries, g.IdString);
  // The length must agree with the bytes set next: 10 extra bytes give MinAditionalInfoLength +
  // 10. Both are set before CreateNew.
  a.Header.AditionalInfoLength = MinAditionalInfoLength + uint32_t(g.AditionalInfo.size());
  a.Header.AditionalInfo = g.AditionalInfo;
  a.CreateNew();
  a.Close();
}

std::unique_ptr<TVFSFile> OpenArchive(const std::string& path, TAccess access) {
  auto a = std::make_unique<TVFSFile>();
  a->Open(path, true, {}, access);
  // As the window does between requests: other opens of the file in the
  // same test must not wait for this one.
  a->HoldLock(TLockKind::None);
  return a;
}

// A missing file gives an empty result, just as an empty one does.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> ViewBytes(TVFSFile& archive) {
  std::vector<uint8_t> bytes(size_t(archive.File().Size()));
  // Cut to what was really read, in case ReadAt returns less than the size asked for.
  bytes.resize(archive.File().ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(PathFromUtf8(path).parent_path());
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both reading and writing keeps the other bytes; writing alone would empty the
  // file. The file must already exist.
  std::fstream f(PathFromUtf8(path), std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PatchU32(const std::string& path, uint64_t offset, uint32_t value) {
  std::vector<uint8_t> b(4);
  StoreU32(b.data(), value);
  PatchBytes(path, offset, b);
}

std::vector<uint8_t> CompressibleBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"vertex ", "normal ", "texture ", "0.5 ", "1.0 ", "\n", "map ", "level "};
  std::vector<uint8_t> out;
  out.reserve(count);
  while (out.size() < count) {
    const char* w = words[rng() % 8];
    // The last word is cut so the size is exact: for 10 bytes, "vertex " followed by "normal "
    // ends as "vertex nor".
    for (const char* p = w; *p && out.size() < count; ++p) out.push_back(uint8_t(*p));
  }
  return out;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every
  // platform.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(count);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // High half first: 0xA5 becomes "A5".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::vector<uint8_t> StoredContents(TVFSFile& archive, const std::string& archivePath) {
  uint32_t node = archive.Tree->FindPath(archivePath);
  // Throws so that a missing file can't pass for an empty one.
  if (node == NotFound) throw std::runtime_error("not stored: " + archivePath);
  std::vector<uint8_t> out;
  // Appends, since the contents may arrive in several parts.
  archive.ReadFileContents(node, [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
  return out;
}

// Pieces of 3 and 5 bytes give 4 + 3 + 4 + 5 = 16 bytes; an empty piece leaves just its length.
std::vector<uint8_t> FramedPieces(const std::vector<std::vector<uint8_t>>& pieces) {
  std::vector<uint8_t> framed;
  for (const auto& p : pieces) {
    uint8_t n[4];
    StoreU32(n, uint32_t(p.size()));
    framed.insert(framed.end(), n, n + 4);
    framed.insert(framed.end(), p.begin(), p.end());
  }
  return framed;
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vfs::test
