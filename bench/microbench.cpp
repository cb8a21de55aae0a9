// Micro-benchmarks of the engine's hot paths: piece compression and
// decompression, and the free-cluster index.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "FreeClusterIndex.h"
#include "PieceCodec.h"
#include "VfsTypes.h"

namespace {

// Text-like runs mixed with noise, so deflate has real work on both kinds.
std::vector<uint8_t> MixedBytes(size_t count, uint32_t seed) {
  static const char* words[] = {"vertex ", "normal ", "texture ", "0.5 ", "1.0 ", "\n", "map ", "level "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(count);
  while (out.size() < count) {
    if (rng() % 16 == 0) {
      for (int i = 0; i < 32 && out.size() < count; ++i) out.push_back(uint8_t(rng()));
    } else {
      for (const char* p = words[rng() % 8]; *p && out.size() < count; ++p) out.push_back(uint8_t(*p));
    }
  }
  return out;
}

void BM_CompressPiece(benchmark::State& state) {
  const auto data = MixedBytes(vfs::PieceInputSize, 1);
  size_t compressed = 0;
  for (auto _ : state) {
    auto out = vfs::CompressPiece(data.data(), data.size());
    compressed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["ratio"] = double(compressed) / double(data.size());
}
BENCHMARK(BM_CompressPiece);

// Many 50000-byte pieces at once, on all cores.
void BM_CompressPieces(benchmark::State& state) {
  const auto data = MixedBytes(size_t(state.range(0)) * vfs::PieceInputSize, 2);
  for (auto _ : state) {
    auto out = vfs::CompressPieces(data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["threads"] = double(vfs::CompressionThreads());
}
BENCHMARK(BM_CompressPieces)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DecompressPiece(benchmark::State& state) {
  const auto data = MixedBytes(vfs::PieceInputSize, 3);
  const auto piece = vfs::CompressPiece(data.data(), data.size());
  for (auto _ : state) {
    auto out = vfs::DecompressPiece(piece.data(), piece.size(), vfs::PieceInputSize);
    if (!out || out->size() != data.size()) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DecompressPiece);

// A whole compressed file's framed pieces decoded in order.
void BM_DecodePieces(benchmark::State& state) {
  const auto data = MixedBytes(size_t(state.range(0)) * vfs::PieceInputSize, 4);
  const auto framed = vfs::InternalCompressFile(data.data(), data.size());
  if (!framed) {
    state.SkipWithError("test data did not compress");
    return;
  }
  for (auto _ : state) {
    size_t total = 0;
    std::string error = vfs::DecodePieces(framed->data(), framed->size(), vfs::PieceInputSize,
                                          [&](const uint8_t*, size_t n) { total += n; });
    if (!error.empty() || total != data.size()) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DecodePieces)->Arg(16)->Unit(benchmark::kMillisecond);

// Filling a table lowest-free-first, as new chains do.
void BM_FreeIndexAllocateAll(benchmark::State& state) {
  const uint32_t rows = uint32_t(state.range(0));
  vfs::TFreeClusterIndex index;
  for (auto _ : state) {
    state.PauseTiming();
    index.Reset(rows);
    for (uint32_t r = 0; r < rows; ++r) index.MarkFree(r);
    state.ResumeTiming();
    for (uint32_t r = index.Lowest(); r != vfs::NotFound; r = index.FirstFreeFrom(r)) index.MarkUsed(r);
    benchmark::DoNotOptimize(index.Count());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * rows);
}
BENCHMARK(BM_FreeIndexAllocateAll)->Arg(12800)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The lowest free row of a nearly full table whose only free rows lie at
// the far end: the case a linear rescan is slowest at.
void BM_FreeIndexLowestSparse(benchmark::State& state) {
  const uint32_t rows = uint32_t(state.range(0));
  vfs::TFreeClusterIndex index;
  index.Reset(rows);
  for (uint32_t r = rows - 8; r < rows; ++r) index.MarkFree(r);
  for (auto _ : state) benchmark::DoNotOptimize(index.Lowest());
}
BENCHMARK(BM_FreeIndexLowestSparse)->Arg(12800)->Arg(1 << 20)->Arg(1 << 24);

// Freeing and taking rows at random, as deletes and adds in a fragmented
// archive do.
void BM_FreeIndexChurn(benchmark::State& state) {
  const uint32_t rows = uint32_t(state.range(0));
  vfs::TFreeClusterIndex index;
  index.Reset(rows);
  std::mt19937 rng(5);
  for (uint32_t r = 0; r < rows; ++r)
    if (rng() % 2) index.MarkFree(r);
  std::vector<uint32_t> picks(4096);
  for (auto& p : picks) p = rng() % rows;
  size_t k = 0;
  for (auto _ : state) {
    uint32_t r = picks[k++ & 4095];
    index.MarkFree(r);
    uint32_t lowest = index.FirstFreeFrom(r / 2);
    if (lowest != vfs::NotFound) index.MarkUsed(lowest);
    benchmark::DoNotOptimize(lowest);
  }
}
BENCHMARK(BM_FreeIndexChurn)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
