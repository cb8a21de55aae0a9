// Reading an archive file's bytes by the layout alone, and the bytes the
// format says a stored file must have, worked out with zlib itself: the
// expectations of the change tests, independent of the engine's own code.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TestArchive.h"
#include "VfsTypes.h"

namespace vfs::test::bytes {

// ---------------------------------------------------------------------------
// Reading archive bytes straight from the file, by the layout alone.

struct TRawRow {
  std::string Name;
  uint32_t Attribs = 0;
  int32_t Date = 0;
  // Clusters are numbered from 1, so a FirstCluster of 0 gives an empty chain.
  uint32_t FirstCluster = 0;
  // Bytes held in the clusters; Stored cuts the chain's last cluster to this length.
  uint32_t Size = 0;
  uint32_t UnCompSize = 0;
};

// Needs 88 readable bytes at p. The name ends at the first zero byte or after 65 bytes, whichever
// comes first; the number fields start at offset 68 and each take four bytes.
inline TRawRow ParseRow(const uint8_t* p) {
  TRawRow r;
  size_t n = 0;
  while (n < 65 && p[n] != 0) ++n;
  r.Name.assign(reinterpret_cast<const char*>(p), n);
  r.Attribs = LoadU32(p + 68);
  r.Date = int32_t(LoadU32(p + 72));
  r.FirstCluster = LoadU32(p + 76);
  r.Size = LoadU32(p + 80);
  r.UnCompSize = LoadU32(p + 84);
  return r;
}

class TRawView {
 public:
  // Derives every table position from four header fields, since the tables follow one another
  // without gaps. With L = 256, C = 64 and R = 8, the cluster table starts at 308, the entry table
  // at 308 + 512 = 820 and the data at 820 + 704 = 1524.
  explicit TRawView(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {
    S = U32(4);
    C = U32(8);
    R = U32(12);
    L = U32(44);
    ClusterTable = 52ull + L;
    EntryTable = ClusterTable + 8ull * C;
    Data = EntryTable + 88ull * R;
  }
  explicit TRawView(const std::string& path) : TRawView(ReadBytes(path)) {}

  // Reads past the end give 0 instead of failing, so a view of a shortened file can still be
  // built.
  uint32_t U32(uint64_t at) const { return at + 4 <= b_.size() ? LoadU32(&b_[at]) : 0; }
  // The result has exactly count bytes, with zeros standing in for whatever lies beyond the end of
  // the file. ParseRow relies on this to get its full 88 bytes.
  std::vector<uint8_t> Slice(uint64_t at, uint64_t count) const {
    std::vector<uint8_t> out(count, 0);
    for (uint64_t i = 0; i < count && at + i < b_.size(); ++i) out[i] = b_[at + i];
    return out;
  }
  const std::vector<uint8_t>& Bytes() const { return b_; }

  // Row of cluster number n (from 1): Used, Next.
  std::pair<uint32_t, uint32_t> Row(uint32_t n) const {
    uint64_t at = ClusterTable + 8ull * (n - 1);
    return {U32(at), U32(at + 4)};
  }
  uint64_t RootRowOffset(uint32_t slot) const { return EntryTable + 88ull * slot; }
  std::vector<uint8_t> RootRowBytes(uint32_t slot) const { return Slice(RootRowOffset(slot), 88); }
  TRawRow Root(uint32_t slot) const { return ParseRow(RootRowBytes(slot).data()); }
  // Cluster 1 lies right at Data. The widening to 64 bits comes before the multiplication, so
  // large archives don't wrap at 4 GiB.
  uint64_t ClusterOffset(uint32_t n) const { return Data + uint64_t(n - 1) * S; }
  std::vector<uint8_t> Cluster(uint32_t n) const { return Slice(ClusterOffset(n), S); }
  // The count sits in the four bytes just before the cluster table, which starts at 52 + L.
  uint32_t ActNumClusters() const { return U32(48 + L); }

  // Follows Next from first and returns the cluster numbers in chain order. A number outside 1 to
  // C ends the walk, and the limit of C entries stops a chain that loops.
  std::vector<uint32_t> Chain(uint32_t first) const {
    std::vector<uint32_t> chain;
    uint32_t n = first;
    while (n >= 1 && n <= C && chain.size() < C) {
      chain.push_back(n);
      uint32_t next = Row(n).second;
      if (next == 0xFFFFFFFFu || next == 0) break;
      n = next;
    }
    return chain;
  }
  // Joins the chain's clusters and trims the last one. A Size of 1200 with 512-byte clusters takes
  // 512, 512 and 176 bytes. If the chain ends early, the result is shorter than Size.
  std::vector<uint8_t> Stored(const TRawRow& e) const {
    std::vector<uint8_t> out;
    for (uint32_t n : Chain(e.FirstCluster)) {
      auto c = Cluster(n);
      size_t take = std::min<size_t>(S, e.Size - out.size());
      out.insert(out.end(), c.begin(), c.begin() + long(take));
      if (out.size() == e.Size) break;
    }
    return out;
  }
  // A directory's stored bytes are a run of 88-byte rows; a remainder shorter than one row is
  // ignored.
  std::vector<TRawRow> Children(const TRawRow& dir) const {
    std::vector<uint8_t> data = Stored(dir);
    std::vector<TRawRow> rows;
    for (size_t at = 0; at + 88 <= data.size(); at += 88) rows.push_back(ParseRow(&data[at]));
    return rows;
  }
  std::vector<std::string> ChildNames(const TRawRow& dir) const {
    std::vector<std::string> names;
    for (const auto& r : Children(dir)) names.push_back(r.Name);
    return names;
  }
  // Counts by Next alone: a row whose Next is 0 is taken as free, whatever its Used field says.
  uint32_t UsedRows() const {
    uint32_t n = 0;
    for (uint32_t i = 1; i <= C; ++i)
      if (Row(i).second != 0) ++n;
    return n;
  }

  uint32_t S = 0, C = 0, R = 0, L = 0;
  uint64_t ClusterTable = 0, EntryTable = 0, Data = 0;

 private:
  std::vector<uint8_t> b_;
};

// ---------------------------------------------------------------------------
// What the format says a file's stored bytes must be, worked out with zlib.

inline std::vector<uint8_t> ZlibLevel9(const uint8_t* data, size_t count) {
  std::vector<uint8_t> out(compressBound(uLong(count)));
  // Passed in as the buffer's capacity; compress2 replaces it with the length really written, to
  // which the buffer is then cut.
  uLongf len = uLongf(out.size());
  EXPECT_EQ(compress2(out.data(), &len, data, uLong(count), 9), Z_OK);
  out.resize(len);
  return out;
}

struct TExpected {
  bool Compressed = false;
  std::vector<uint8_t> Stored;
  // Counts the pieces framed so far, so it can be above 0 even when Compressed is false.
  size_t Pieces = 0;
};

// Each 50000 bytes of input become one piece, a four-byte length followed by its zlib stream:
// 120000 bytes give pieces for 50000, 50000 and 20000. Empty input is stored as nothing and
// uncompressed.
inline TExpected ExpectedStorage(const std::vector<uint8_t>& data) {
  TExpected x;
  if (data.empty()) return x;
  std::vector<uint8_t> framed;
  for (size_t p = 0; p < data.size(); p += 50000) {
    auto piece = ZlibLevel9(data.data() + p, std::min<size_t>(50000, data.size() - p));
    // As soon as the framed form would outgrow the input, the whole file is stored raw, including
    // the pieces that had already shrunk. An equal size still counts as compressed.
    if (framed.size() + 4 + piece.size() > data.size()) {
      x.Stored = data;
      return x;
    }
    uint8_t n[4];
    StoreU32(n, uint32_t(piece.size()));
    framed.insert(framed.end(), n, n + 4);
    framed.insert(framed.end(), piece.begin(), piece.end());
    ++x.Pieces;
  }
  x.Compressed = true;
  x.Stored = std::move(framed);
  return x;
}

// The input lengths the pieces of framed data stand for, decoded with zlib.
inline std::vector<size_t> PieceLengths(const std::vector<uint8_t>& framed,
                                        std::vector<uint8_t>* whole) {
  std::vector<size_t> lengths;
  size_t at = 0;
  while (at + 4 <= framed.size()) {
    uint32_t n = LoadU32(&framed[at]);
    std::vector<uint8_t> out(50000);
    // Going in, this is the room for one piece, so a piece that decodes to more than 50000 bytes
    // fails the check below; coming out, it is the decoded length.
    uLongf outLen = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &outLen, &framed[at + 4], n), Z_OK);
    lengths.push_back(outLen);
    if (whole) whole->insert(whole->end(), out.begin(), out.begin() + long(outLen));
    at += 4 + n;
  }
  // Fails when one to three bytes are left over, too few for another length field.
  EXPECT_EQ(at, framed.size());
  return lengths;
}

// Packs the local date as a DOS date and time: years since 1980 from bit 25, month from bit 21,
// day from bit 16, and the time bits below left zero. A tm_year of 124, tm_mon of 2 and tm_mday of
// 5 give 44 << 25 | 3 << 21 | 5 << 16 = 1483014144.
inline int32_t TodayAtMidnight() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
#ifdef _WIN32
  localtime_s(&lt, &t);
#else
  localtime_r(&t, &lt);
#endif
  return int32_t(uint32_t(lt.tm_year + 1900 - 1980) << 25 | uint32_t(lt.tm_mon + 1) << 21 |
                 uint32_t(lt.tm_mday) << 16);
}

// The first offsets at which two images differ, for the failure message.
inline std::string FirstDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::string out;
  int shown = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) && shown < 8; ++i) {
    // Past the end of the shorter image the value is -1, which no byte equals, so the longer
    // image's extra offsets count as differences.
    int x = i < a.size() ? a[i] : -1, y = i < b.size() ? b[i] : -1;
    if (x != y) {
      out += " @" + std::to_string(i);
      ++shown;
    }
  }
  return out.empty() ? " none" : out;
}

// Every offset at which the images differ lies inside one of the ranges.
inline void ExpectChangesOnlyWithin(const std::vector<uint8_t>& before,
                                    const std::vector<uint8_t>& after,
                                    const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  // Stops here on unequal sizes, because the loop indexes both images by the length of before.
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    // Each range is an offset and a length, not an offset and an end.
    bool allowed = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
      return i >= r.first && i < r.first + r.second;
    });
    ASSERT_TRUE(allowed) << "byte " << i << " changed outside the expected places";
  }
}

// The whole numbers an error message gives, apart from those in the archive's path.
inline std::vector<uint64_t> NumbersIn(std::string text, const std::string& archivePath) {
  // The path goes first, so digits in a directory or file name aren't taken for numbers the
  // message gives.
  for (size_t at; (at = text.find(archivePath)) != std::string::npos;)
    text.erase(at, archivePath.size());
  std::vector<uint64_t> numbers;
  for (size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // Any run of 19 digits fits in 64 bits. Longer runs become UINT64_MAX, since stoull would
    // throw on those that don't fit.
    numbers.push_back(j - i < 20 ? std::stoull(text.substr(i, j - i)) : UINT64_MAX);
    i = j;
  }
  return numbers;
}

inline bool Gives(const std::vector<uint64_t>& numbers, uint64_t n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

// The sdbm string hash: h = h * 65599 + byte, modulo 2^32.
inline uint32_t Sdbm(const std::string& key) {
  uint32_t h = 0;
  // Bytes are taken as unsigned, so characters above 127 add 128 to 255 rather than a negative
  // value. "ab" gives 97 * 65599 + 98 = 6363201.
  for (unsigned char b : key) h = h * 65599u + b;
  return h;
}

// Two different six-letter lower-case names with the same sdbm hash. Equal
// lengths matter: then every common prefix keeps them colliding. Brute
// force over the letter differences of each half, meeting in the middle.
inline std::pair<std::string, std::string> CollidingNames() {
  // kSpan is the distance from 'a' to 'z', the largest difference two lower-case letters can have.
  constexpr int kLength = 6, kHalf = 3, kSpan = 25;
  uint32_t weight[kLength];
  weight[kLength - 1] = 1;
  // weight[i] is the factor by which letter i enters the hash, 65599 to the power 5 - i modulo
  // 2^32. Two names collide exactly when their letter differences, times these weights, sum to 0.
  for (int i = kLength - 2; i >= 0; --i) weight[i] = weight[i + 1] * 65599u;
  auto sum = [&](const int* d, int from) {
    uint32_t v = 0;
    for (int i = 0; i < kHalf; ++i) v += uint32_t(d[i]) * weight[from + i];
    return v;
  };
  // Maps the weighted sum of the first three differences to those differences. Where several
  // triples share a sum, emplace keeps the first.
  std::unordered_map<uint32_t, std::vector<int>> left;
  int d[kHalf];
  for (d[0] = -kSpan; d[0] <= kSpan; ++d[0])
    for (d[1] = -kSpan; d[1] <= kSpan; ++d[1])
      for (d[2] = -kSpan; d[2] <= kSpan; ++d[2])
        left.emplace(sum(d, 0), std::vector<int>(d, d + kHalf));
  for (d[0] = -kSpan; d[0] <= kSpan; ++d[0])
    for (d[1] = -kSpan; d[1] <= kSpan; ++d[1])
      for (d[2] = -kSpan; d[2] <= kSpan; ++d[2]) {
        // Looks for a first half that cancels this second half modulo 2^32, which avoids trying
        // all 51^6 combinations.
        auto it = left.find(uint32_t(0) - sum(d, kHalf));
        if (it == left.end()) continue;
        std::vector<int> delta = it->second;
        delta.insert(delta.end(), d, d + kHalf);
        // All differences zero would mean the same name twice.
        if (std::all_of(delta.begin(), delta.end(), [](int x) { return x == 0; })) continue;
        std::string a, b;
        for (int x : delta) {
          // Picks the lowest letter for b that keeps both in range: a difference of -3 gives b 'd'
          // and a 'a', and 4 gives b 'a' and a 'e'.
          char low = char('a' + std::max(0, -x));
          a += char(low + x);
          b += low;
        }
        return {a, b};
      }
  return {};
}

}  // namespace vfs::test::bytes
