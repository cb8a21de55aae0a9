/*
 * Computes an MD5 digest through one OpenSSL context: the constructor starts it, Update feeds it
 * in as many pieces as needed, and Final ends it.
 */
#include "Md5Digest.h"

#include <openssl/evp.h>

namespace vfs {

TMd5::TMd5() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // OpenSSL may refuse MD5; ctx_ then ends up null, which Valid reports.
  if (ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  ctx_ = ctx;
}

TMd5::~TMd5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

bool TMd5::Update(const void* data, size_t count) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, count) == 1;
}

bool TMd5::Final(uint8_t digest[16]) {
  unsigned int len = 0;
  return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len) == 1 && len == 16;
}

}  // namespace vfs
