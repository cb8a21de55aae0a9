/*
 * Computes the MD5 digests expected of an archive held in memory and reads back the one stored in
 * it. The functions that take a file check its length first and throw std::out_of_range when it is
 * too short. Hashing starts where the stored 16 bytes end (28 + 16 = 44), so writing the digest
 * into the header doesn't alter the result.
 */
#include "ArchiveDigest.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "VfsTypes.h"

namespace vfs::test {

namespace {

constexpr size_t kDigestOffset = 28;

void RequireLength(const std::vector<uint8_t>& file, size_t length) {
  if (file.size() < length) throw std::out_of_range("the file is shorter than an archive header");
}

}  // namespace

TDigest Md5Of(const uint8_t* data, size_t count) {
  TDigest digest{};
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool done = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, data, count) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
  EVP_MD_CTX_free(ctx);
  if (!done) throw std::runtime_error("EVP MD5 failed");
  return digest;
}

TDigest ArchiveDigest(const std::vector<uint8_t>& file) {
  RequireLength(file, FixedHeaderLength);
  return Md5Of(file.data() + FixedHeaderLength, file.size() - FixedHeaderLength);
}

TDigest HeaderDigest(const std::vector<uint8_t>& file) {
  RequireLength(file, FixedHeaderLength + 4);
  // The first check makes this length field readable, the second bounds the end it gives: a length
  // of 256 ends at 308, so 264 bytes are hashed.
  const size_t end = 52 + size_t(LoadU32(&file[FixedHeaderLength]));
  RequireLength(file, end);
  return Md5Of(file.data() + FixedHeaderLength, end - FixedHeaderLength);
}

TDigest StoredDigest(const std::vector<uint8_t>& file) {
  RequireLength(file, kDigestOffset + 16);
  TDigest digest{};
  std::memcpy(digest.data(), &file[kDigestOffset], digest.size());
  return digest;
}

}  // namespace vfs::test
