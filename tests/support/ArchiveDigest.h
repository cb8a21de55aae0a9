// The archive digest worked out with OpenSSL, apart from the engine's own
// MD5 code, so that a test can tell whether the header carries the right one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vfs::test {

using TDigest = std::array<uint8_t, 16>;

TDigest Md5Of(const uint8_t* data, size_t count);
// What a request's last write leaves in the header: MD5 of the whole file
// from offset 44 on.
TDigest ArchiveDigest(const std::vector<uint8_t>& file);
// What a new archive carries: MD5 of its header alone, from offset 44 to
// the end of Act_Num_Clusters.
TDigest HeaderDigest(const std::vector<uint8_t>& file);
// The 16 bytes the header holds at offset 28.
TDigest StoredDigest(const std::vector<uint8_t>& file);

}  // namespace vfs::test
