// Writes the seed corpus of the fuzz targets: small sound archives made
// through the engine (a deep tree among them), damaged copies of them,
// compressed data that lies about its length (bombs), and framed pieces.
//
//   fuzz_make_corpus CORPUS_DIR
//
// fills CORPUS_DIR/archive (inputs of fuzz_archive, fuzz_defrag and fuzz_edit) and
// CORPUS_DIR/pieces (inputs of fuzz_pieces).
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "PieceCodec.h"
#include "TestArchive.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "VfsTypes.h"

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<uint8_t>;

TBytes ReadAll(const fs::path& path) {
  // A file that can't be opened gives no bytes rather than an error.
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("can't write " + path.string());
}

TBytes Compressible(size_t count, uint32_t seed) {
  static const char* words[] = {"vertex ", "normal ", "texture ", "0.5 ", "1.0 ", "\n", "map ", "level "};
  std::mt19937 rng(seed);
  TBytes out;
  out.reserve(count);
  // The inner loop checks the count too, so the last word is cut where needed and exactly count
  // bytes come out. The standard fixes what mt19937 yields for a seed, so the corpus content is
  // the same on every run.
  while (out.size() < count)
    for (const char* p = words[rng() % 8]; *p && out.size() < count; ++p) out.push_back(uint8_t(*p));
  return out;
}

TBytes Random(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  TBytes out(count);
  // Each draw gives one byte, its low eight bits: noise that hardly compresses, unlike the output
  // of Compressible().
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

using vfs::test::TGeometry;

// A seed archive's geometry; extraInfo bytes of AditionalInfo follow IDString.
TGeometry Seed(uint32_t clusterSize, uint32_t clusters, int32_t rootEntries, uint32_t extraInfo = 0) {
  return {clusterSize, clusters, rootEntries, "fuzz seed", TBytes(extraInfo, 0xA5)};
}

// Creates an archive, lets fill add content to it, and writes the header.
fs::path Build(const fs::path& work, const std::string& name, const TGeometry& g,
               const std::function<void(vfs::TVFSFile&, const fs::path& sources)>& fill) {
  fs::path archive = work / (name + ".vfs");
  fs::path sources = work / (name + "-src");
  fs::create_directories(sources);
  vfs::test::CreateArchive(archive.string(), g);
  vfs::TVFSFile a;
  a.Open(archive.string(), true);
  // fill runs between Open() and WriteHeader(), and the archive is closed before its path is
  // returned, because callers then copy the file or read it back from disk.
  fill(a, sources);
  a.WriteHeader(false);
  a.Close();
  return archive;
}

fs::path Source(const fs::path& folder, const std::string& name, const TBytes& bytes) {
  fs::path p = folder / name;
  // The name may hold folders, as "deep/floor.tga" does, so the parent is made first.
  fs::create_directories(p.parent_path());
  WriteAll(p, bytes);
  return p;
}

void PutU32(TBytes& bytes, uint64_t offset, uint32_t value) {
  // A field that would cross the end of the image is silently left unwritten: in 100 bytes, offset
  // 96 is written and 97 is not. A wrong offset therefore yields an unchanged copy, not an error.
  if (offset + 4 <= bytes.size()) vfs::StoreU32(bytes.data() + offset, value);
}

// Where things lie in a sound archive, read back through the engine.
struct TLayout {
  // Absolute byte offsets into the archive file, so they also index an image of it loaded by
  // ReadAll().
  uint64_t ClusterTable = 0, EntryTable = 0, Data = 0;
  uint32_t ClusterSize = 0, NumClusters = 0;
  struct TItem {
    std::string Path;
    uint32_t RootSlot;            // NestedRootSlot for nested entries
    vfs::TVFSEntry Entry;
    std::vector<uint32_t> Chain;  // 0-based rows
  };
  std::vector<TItem> Items;

  // Gives the first match in tree order, or null. The pointer leads into Items and holds only
  // while the layout lives and Items isn't changed.
  const TItem* Find(const std::function<bool(const TItem&)>& pred) const {
    for (const auto& i : Items)
      if (pred(i)) return &i;
    return nullptr;
  }
  // A row is 8 bytes with its link in the second half: row 2 has its link at ClusterTable + 20.
  // Rows are counted from 0 here, but the links stored in the file count from 1, hence the + 1
  // wherever a row number is written.
  uint64_t NextField(uint32_t row) const { return ClusterTable + 8ull * row + 4; }
  // Root rows are 88 bytes long. The offsets used below are 68 for the attributes, 76 for the
  // first cluster, 80 for the size and 84 for the uncompressed size. Only an entry in the root has
  // such a row; NestedRootSlot is not a slot to pass here.
  uint64_t RootField(uint32_t slot, uint32_t offset) const { return EntryTable + 88ull * slot + offset; }
  // The row is widened before multiplying, so the product can't wrap at 32 bits.
  uint64_t ClusterAt(uint32_t row) const { return Data + uint64_t(row) * ClusterSize; }
};

TLayout LayoutOf(const fs::path& archive) {
  vfs::TVFSFile a;
  // Opened read-only: the offsets must go on matching the image that the caller reads from the
  // same file.
  a.Open(archive.string(), true, {}, vfs::TAccess::ReadOnly);
  TLayout l;
  l.ClusterTable = a.ClusterTableOffset;
  l.EntryTable = a.EntryTableOffset;
  l.Data = a.DataOffset;
  l.ClusterSize = a.Header.Cluster_Size;
  l.NumClusters = a.Header.Num_Clusters;
  for (uint32_t i = 0; i < a.Tree->Count(); ++i) {
    const vfs::TTreeFileInfo& n = a.Tree->Node(i);
    if (!n.IsLive()) continue;
    // The entry is copied, so the layout stays usable after the archive object is gone.
    l.Items.push_back({n.Path, n.RootSlot, *n.Entry, a.ChainOf(*n.Entry)});
  }
  return l;
}

// The image with a stored file's chain holding framed pieces instead, the
// entry marked compressed with uncompSize recorded.
TBytes WithPieces(TBytes image, const TLayout& l, const TLayout::TItem& item, const TBytes& framed,
                  uint32_t uncompSize) {
  // The chain is neither lengthened nor relinked, so the pieces have to fit the clusters the file
  // already has.
  if (framed.size() > uint64_t(item.Chain.size()) * l.ClusterSize)
    throw std::runtime_error("the pieces don't fit " + item.Path + "'s chain");
  // The clusters of a chain needn't be neighbours, so each block goes to its own place. With
  // 4096-byte clusters, 9000 framed bytes are copied as 4096, 4096 and 808; what follows in the
  // last cluster keeps its old bytes, beyond the recorded size.
  for (size_t k = 0; k * l.ClusterSize < framed.size(); ++k) {
    size_t n = std::min<size_t>(l.ClusterSize, framed.size() - k * l.ClusterSize);
    std::copy_n(framed.begin() + long(k * l.ClusterSize), n, image.begin() + long(l.ClusterAt(item.Chain[k])));
  }
  PutU32(image, l.RootField(item.RootSlot, 68), vfs::vfaFile | vfs::vfaCompressed);
  PutU32(image, l.RootField(item.RootSlot, 80), uint32_t(framed.size()));
  PutU32(image, l.RootField(item.RootSlot, 84), uncompSize);
  return image;
}

TBytes Framed(const std::vector<TBytes>& plainPieces) {
  TBytes out;
  for (const auto& plain : plainPieces) {
    // Each plain piece is compressed whole, whatever its size, which lets callers build layouts
    // that InternalCompressFile() wouldn't be asked for. The length put in front counts the
    // compressed bytes, not the plain ones.
    TBytes piece = vfs::CompressPiece(plain.data(), plain.size());
    TBytes length(4);
    vfs::StoreU32(length.data(), uint32_t(piece.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

// Compressed data that lies about its length or breaks the piece rules,
// over the chain of one raw root file big enough to hold it.
void WritePieceSeeds(const fs::path& work, const fs::path& archives) {
  // The 40000 random bytes take ten clusters of 4096, so up to 40960 bytes of framed pieces fit. A
  // seed that needs more makes WithPieces() throw and ends the whole run.
  const fs::path base = Build(work, "pieces", Seed(4096, 16, 4), [](vfs::TVFSFile& a, const fs::path& src) {
    a.Tree->AddFile(-1, Source(src, "holder.bin", Random(40000, 22)).string());
  });
  const TBytes pristine = ReadAll(base);
  const TLayout l = LayoutOf(base);
  const TLayout::TItem& holder = l.Items.at(0);
  auto seed = [&](const std::string& name, const std::vector<TBytes>& plain, uint32_t uncompSize) {
    WriteAll(archives / (name + ".vfs"), WithPieces(pristine, l, holder, Framed(plain), uncompSize));
  };
  // 16 MiB of zeros behind a file that records 10 bytes.
  seed("bomb-lies", {TBytes(16u << 20, 0)}, 10);
  // One piece that truly stands for 4 MiB: decoded in chunks.
  seed("bomb-honest", {TBytes(4u << 20, 0)}, 4u << 20);
  // Readable, but not as the format lays pieces out.
  seed("pieces-odd", {Compressible(60000, 23), Compressible(45000, 24)}, 105000);
  // The pieces decode to 70000 bytes while the entry records 120000, so the data ends 50000 bytes
  // early. In "pieces-odd" the sum is right, 60000 + 45000 = 105000, and only the split is
  // unusual.
  seed("pieces-short", {Compressible(50000, 25), Compressible(20000, 26)}, 120000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS_DIR\n";
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path archives = out / "archive", pieces = out / "pieces";
  fs::create_directories(archives);
  fs::create_directories(pieces);

  std::string tmpl = (fs::temp_directory_path() / "fuzz-corpus-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  // Archives and their source files are built here; only finished seeds go to the corpus folder.
  const fs::path work = tmpl;
  int status = 0;
  try {
    std::vector<fs::path> sound;
    sound.push_back(Build(work, "empty", Seed(64, 16, 4), [](vfs::TVFSFile&, const fs::path&) {}));

    // Clusters of 256 bytes: the 10-byte file fits in one, 700 bytes of noise need three, and one
    // file has no bytes at all.
    sound.push_back(Build(work, "flat", Seed(256, 32, 8), [](vfs::TVFSFile& a, const fs::path& src) {
      a.Tree->AddFile(-1, Source(src, "a.txt", TBytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}).string());
      a.Tree->AddFile(-1, Source(src, "noise.bin", Random(700, 3)).string());
      a.Tree->AddFile(-1, Source(src, "empty.dat", {}).string());
      a.Tree->AddFile(-1, Source(src, "words.txt", Compressible(3000, 4)).string());
    }));

    // The damaged copies below are made from this archive, so it must keep a root file, a root
    // directory, a compressed entry and a chain of at least three clusters; otherwise the run
    // stops with an error.
    sound.push_back(Build(work, "nested", Seed(512, 64, 8), [](vfs::TVFSFile& a, const fs::path& src) {
      uint32_t maps = a.Tree->FindOrCreateDir(-1, "maps");
      a.Tree->AddFile(int32_t(maps), Source(src, "level1.map", Compressible(2000, 5)).string());
      a.Tree->AddFile(int32_t(maps), Source(src, "level2.map", Random(1500, 6)).string());
      a.Tree->FindOrCreateDir(int32_t(maps), "empty");
      // Two pieces: 50000 bytes, then the rest.
      a.Tree->AddFile(-1, Source(src, "big.txt", Compressible(60000, 7)).string());
      fs::path folder = src / "textures";
      Source(folder, "wall.tga", Random(600, 8));
      Source(folder, "deep/floor.tga", Compressible(900, 9));
      uint32_t tex = a.Tree->FindOrCreateDir(-1, "textures");
      a.Tree->AddDirectory(int32_t(tex), folder.string());
    }));

    sound.push_back(Build(work, "extrainfo", Seed(128, 24, 4, 44), [](vfs::TVFSFile& a, const fs::path& src) {
      // This name has 73 characters, more than the 68 bytes that lie before the attributes in a
      // root row. The next one has accented letters that take two bytes each in UTF-8.
      a.Tree->AddFile(-1, Source(src, std::string(65, 'n') + "-cut.txt", Compressible(400, 10)).string());
      a.Tree->AddFile(-1, Source(src, "\xc3\xa9t\xc3\xa9.txt", Random(130, 11)).string());
    }));

    // More root rows than an 8-bit slot number can name.
    sound.push_back(Build(work, "wideroot", Seed(16, 300, 260), [](vfs::TVFSFile& a, const fs::path& src) {
      // 258 entries are two more than eight bits can tell apart. The content byte wraps as well:
      // "f256" holds 0, just like "f0".
      for (int i = 0; i < 258; ++i)
        a.Tree->AddFile(-1, Source(src, "f" + std::to_string(i), TBytes{uint8_t(i)}).string());
    }));

    // Fragmented: chains stored into the gaps that deletions left, in a
    // root file and in a nested directory.
    sound.push_back(Build(work, "fragmented", Seed(64, 96, 6), [](vfs::TVFSFile& a, const fs::path& src) {
      uint32_t x = a.Tree->AddFile(-1, Source(src, "x.bin", Random(150, 16)).string());
      uint32_t dir = a.Tree->FindOrCreateDir(-1, "old");
      a.Tree->AddFile(int32_t(dir), Source(src, "keep.bin", Random(200, 17)).string());
      uint32_t y = a.Tree->AddFile(-1, Source(src, "y.bin", Random(100, 18)).string());
      a.Tree->AddFile(-1, Source(src, "z.bin", Random(130, 19)).string());
      // y and dir are used after this deletion, so the code relies on node numbers not shifting
      // when a node goes.
      a.Tree->DeleteNode(x, false);
      a.Tree->DeleteNode(y, false);
      // 400 bytes need seven clusters of 64, while x.bin held three and y.bin two, so neither gap
      // can take the file alone.
      a.Tree->AddFile(int32_t(dir), Source(src, "spread.bin", Random(400, 20)).string());
      a.Tree->AddFile(-1, Source(src, "late.txt", Compressible(700, 21)).string());
    }));

    // A tree 250 directories deep with one file at the bottom.
    sound.push_back(Build(work, "deep", Seed(128, 300, 4), [](vfs::TVFSFile& a, const fs::path& src) {
      int32_t dir = -1;
      // Each new directory becomes the parent of the next. The 300 clusters have to hold the data
      // of these directories as well as the leaf, so a deeper tree needs a larger Seed().
      for (int level = 0; level < 250; ++level) dir = int32_t(a.Tree->FindOrCreateDir(dir, "d"));
      a.Tree->AddFile(dir, Source(src, "leaf.txt", Compressible(300, 27)).string());
    }));

    // Without overwrite_existing, a second run into the same corpus folder would throw at the
    // first file already there.
    for (const auto& p : sound) fs::copy_file(p, archives / p.filename(), fs::copy_options::overwrite_existing);

    WritePieceSeeds(work, archives);

    // Damaged copies of the nested archive, one fault each.
    const fs::path base = work / "nested.vfs";
    const TBytes pristine = ReadAll(base);
    const TLayout l = LayoutOf(base);
    // Three clusters at least, so that the first, the second and the last are different rows in
    // the link variants below.
    auto multi = l.Find([](const TLayout::TItem& i) { return i.Chain.size() >= 3; });
    auto rootFile = l.Find([](const TLayout::TItem& i) {
      // Nested entries are ruled out because the variants patch this entry through RootField(),
      // which needs a real root slot.
      return i.RootSlot != vfs::NestedRootSlot && vfs::HasAttr(i.Entry.Attribs, vfs::vfaFile);
    });
    auto rootDir = l.Find([](const TLayout::TItem& i) {
      return i.RootSlot != vfs::NestedRootSlot && vfs::HasAttr(i.Entry.Attribs, vfs::vfaDirectory);
    });
    auto compressed = l.Find([](const TLayout::TItem& i) {
      return vfs::HasAttr(i.Entry.Attribs, vfs::vfaCompressed);
    });
    if (!multi || !rootFile || !rootDir || !compressed)
      throw std::runtime_error("the nested archive lacks the entries the damaged copies need");

    auto variant = [&](const std::string& name, const std::function<void(TBytes&)>& damage) {
      // Every variant starts from a fresh copy, so faults never add up.
      TBytes b = pristine;
      damage(b);
      WriteAll(archives / ("damaged-" + name + ".vfs"), b);
    };
    // Links run from 1 to NumClusters; with 64 clusters this one says 71.
    variant("next-out-of-range", [&](TBytes& b) { PutU32(b, l.NextField(multi->Chain[0]), l.NumClusters + 7); });
    variant("next-zero", [&](TBytes& b) { PutU32(b, l.NextField(multi->Chain[1]), 0); });
    // For row 5 this stores 6, which is row 5 again, since links count from 1.
    variant("loop-self", [&](TBytes& b) { PutU32(b, l.NextField(multi->Chain[1]), multi->Chain[1] + 1); });
    // The last cluster leads back to the first, so the loop only shows after the whole chain has
    // been walked.
    variant("loop-long", [&](TBytes& b) { PutU32(b, l.NextField(multi->Chain.back()), multi->Chain[0] + 1); });
    // The chain now ends after one cluster while the entry's size still asks for more.
    variant("chain-short", [&](TBytes& b) { PutU32(b, l.NextField(multi->Chain[0]), vfs::ChainEnd); });
    variant("cross-link", [&](TBytes& b) {
      PutU32(b, l.NextField(multi->Chain[0]), rootFile->Chain.front() + 1);
    });
    variant("shared-first", [&](TBytes& b) {
      // The file now starts at the directory's first cluster, so two entries claim the same data.
      PutU32(b, l.RootField(rootFile->RootSlot, 76), rootDir->Chain.front() + 1);
    });
    variant("first-out-of-range", [&](TBytes& b) {
      PutU32(b, l.RootField(rootFile->RootSlot, 76), l.NumClusters + 1);
    });
    variant("size-huge", [&](TBytes& b) { PutU32(b, l.RootField(rootFile->RootSlot, 80), 0xFFFFFFF0u); });
    // Directory data comes in rows of 88 bytes, so 89 leaves one byte over.
    variant("dir-size-odd", [&](TBytes& b) { PutU32(b, l.RootField(rootDir->RootSlot, 80), 89); });
    variant("dir-size-huge", [&](TBytes& b) { PutU32(b, l.RootField(rootDir->RootSlot, 80), 0x7FFFFFF0u); });
    variant("dir-is-file", [&](TBytes& b) { PutU32(b, l.RootField(rootDir->RootSlot, 68), vfs::vfaFile); });
    variant("file-is-dir", [&](TBytes& b) { PutU32(b, l.RootField(rootFile->RootSlot, 68), vfs::vfaDirectory); });
    // The first four bytes of a compressed file's data are the length of its first piece, as in
    // Framed().
    variant("piece-length", [&](TBytes& b) { PutU32(b, l.ClusterAt(compressed->Chain[0]), 0x7FFFFFFFu); });
    variant("piece-stream", [&](TBytes& b) {
      // Six bytes in is past the length field and the first two bytes of the piece, so the length
      // stays true and only the compressed stream is hit. XOR with a value other than zero changes
      // each byte it touches.
      uint64_t o = l.ClusterAt(compressed->Chain[0]) + 6;
      for (uint64_t k = o; k < o + 8 && k < b.size(); ++k) b[k] ^= 0x5A;
    });
    variant("short-data", [&](TBytes& b) { b.resize(l.Data + (b.size() - l.Data) / 2); });
    // The cut falls 10 bytes into the first 88-byte root row.
    variant("short-tables", [&](TBytes& b) { b.resize(l.EntryTable + 10); });
    // This and the next three variants patch fixed header offsets rather than going through
    // TLayout, so they have to be changed by hand if the header's layout changes.
    variant("header-info-small", [&](TBytes& b) { PutU32(b, 44, 100); });
    variant("header-no-clusters", [&](TBytes& b) { PutU32(b, 8, 0); });
    variant("header-cluster-size-huge", [&](TBytes& b) { PutU32(b, 4, 0x80000000u); });
    variant("header-act-huge", [&](TBytes& b) { PutU32(b, 48 + 256, 0xFFFFFFFFu); });

    // Framed pieces; the first byte picks the decoder's output bound.
    auto piece = [&](const std::string& name, uint8_t mode, const TBytes& plain) {
      auto framed = vfs::InternalCompressFile(plain.data(), plain.size());
      TBytes b{mode};
      // When the compressor gives no result, the seed is the mode byte alone.
      if (framed) b.insert(b.end(), framed->begin(), framed->end());
      WriteAll(pieces / name, b);
    };
    piece("one-piece", 2, Compressible(3000, 12));
    piece("two-pieces", 3, Compressible(60000, 13));
    piece("small-bound", 1, Compressible(500, 14));
    TBytes plain = Compressible(2000, 15);
    plain.insert(plain.begin(), uint8_t(4));  // round trip of the plain bytes
    WriteAll(pieces / "roundtrip", plain);
    // The braces matter: this is one byte of value 3, where TBytes(3) would be three zeros.
    WriteAll(pieces / "empty", TBytes{3});
    // The file decoder: mode 8, then the length the file records.
    auto file = [&](const std::string& name, uint32_t expected, const TBytes& framed) {
      // The length takes three bytes, lowest first, so it can't exceed 16777215: 300000 is written
      // as E0 93 04.
      TBytes b{8, uint8_t(expected), uint8_t(expected >> 8), uint8_t(expected >> 16)};
      b.insert(b.end(), framed.begin(), framed.end());
      WriteAll(pieces / name, b);
    };
    // A megabyte of zeros against a recorded length of 10; the next seed's pieces add up to
    // exactly the 60000 it records.
    file("file-bomb", 10, Framed({TBytes(1u << 20, 0)}));
    file("file-exact", 60000, Framed({Compressible(50000, 28), Compressible(10000, 29)}));
    // One piece of 300000 bytes, more than the 262144 that decoding hands out at once.
    file("file-big-piece", 300000, Framed({TBytes(300000, 'x')}));
  } catch (const std::exception& e) {
    std::cerr << "fuzz_make_corpus: " << e.what() << "\n";
    status = 1;
  }
  std::error_code ec;
  // Reached after a failure too, so the work folder goes either way; seeds already written to the
  // corpus folder stay.
  fs::remove_all(work, ec);
  if (status == 0) std::cout << "seed corpus written to " << out.string() << "\n";
  return status;
}
