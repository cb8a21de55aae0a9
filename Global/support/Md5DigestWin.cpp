// MD5 through Windows' CNG.
#include <windows.h>

#include <bcrypt.h>

#include "Md5Digest.h"

namespace vfs {

namespace {

// Both handles sit in one heap object because TMd5 holds a single untyped pointer.
struct TCngMd5 {
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;
};

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

TMd5::TMd5() : ctx_(nullptr) {
  auto* md5 = new TCngMd5;
  if (Succeeded(BCryptOpenAlgorithmProvider(&md5->Algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
      Succeeded(BCryptCreateHash(md5->Algorithm, &md5->Hash, nullptr, 0, nullptr, 0, 0))) {
    ctx_ = md5;
    return;
  }
  // The provider may have opened before the hash failed, so it is closed here; ctx_ stays null and
  // Valid returns false.
  if (md5->Algorithm) BCryptCloseAlgorithmProvider(md5->Algorithm, 0);
  delete md5;
}

TMd5::~TMd5() {
  auto* md5 = static_cast<TCngMd5*>(ctx_);
  if (!md5) return;
  // The hash goes before the provider it was created from.
  BCryptDestroyHash(md5->Hash);
  BCryptCloseAlgorithmProvider(md5->Algorithm, 0);
  delete md5;
}

bool TMd5::Update(const void* data, size_t count) {
  auto* md5 = static_cast<TCngMd5*>(ctx_);
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (count > 0) {
    // CNG takes a 32-bit length, so the data goes in pieces of at most 1 GiB: 2.5 GiB is hashed as
    // 1, 1 and 0.5.
    ULONG n = ULONG(count < (1u << 30) ? count : (1u << 30));
    if (!Succeeded(BCryptHashData(md5->Hash, bytes, n, 0))) return false;
    bytes += n;
    count -= n;
  }
  return true;
}

bool TMd5::Final(uint8_t digest[16]) {
  return Succeeded(BCryptFinishHash(static_cast<TCngMd5*>(ctx_)->Hash, digest, 16, 0));
}

}  // namespace vfs
