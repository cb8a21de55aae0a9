/* Preloaded into a child process to end it in the middle of its writes.
 *
 * KILL_AT_WRITE=N: the Nth call that changes a file (pwrite,
 * ftruncate, rename, unlink, an open that creates or empties one) raises
 * KILL_SIGNAL (SIGKILL unless set) before it runs; with KILL_TORN=1 a pwrite
 * first writes half of its bytes.
 * WRITE_COUNT_FILE=path: the number of such calls is written there at exit.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static long target = -1;
static int killSignal = SIGKILL;
static int torn = 0;
static std::atomic<long> calls;

__attribute__((constructor)) static void Setup(void) {
  const char* n = getenv("KILL_AT_WRITE");
  const char* s = getenv("KILL_SIGNAL");
  const char* t = getenv("KILL_TORN");
  if (n) target = atol(n);
  if (s) killSignal = atoi(s);
  torn = t && *t == '1';
}

__attribute__((destructor)) static void Report(void) {
  const char* path = getenv("WRITE_COUNT_FILE");
  if (!path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  fprintf(f, "%ld\n", (long)calls.load());
  fclose(f);
}

/* True when this call is the one to die at. */
static int Due(void) { return target > 0 && calls.fetch_add(1) + 1 == target; }
static void Count(void) {
  if (target <= 0) calls.fetch_add(1);
}

template <typename F>
static F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using TPositioned = ssize_t (*)(int, const void*, size_t, off_t);

static ssize_t Positioned(TPositioned real, int fd, const void* buf,
                          size_t n, off_t off) {
  Count();
  if (target > 0 && Due()) {
    if (torn && n > 1) real(fd, buf, n / 2, off);
    raise(killSignal);
  }
  return real(fd, buf, n, off);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static TPositioned real = Real<TPositioned>("pwrite");
  return Positioned(real, fd, buf, n, off);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  static TPositioned real = Real<TPositioned>("pwrite64");
  return Positioned(real, fd, buf, n, off);
}

static void Step(void) {
  Count();
  if (target > 0 && Due()) raise(killSignal);
}

extern "C" int ftruncate(int fd, off_t length) {
  static auto real = Real<int (*)(int, off_t)>("ftruncate");
  Step();
  return real(fd, length);
}

extern "C" int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  Step();
  return real(from, to);
}

extern "C" int unlink(const char* path) {
  static auto real = Real<int (*)(const char*)>("unlink");
  Step();
  return real(path);
}

using TOpen = int (*)(const char*, int, ...);

static int Opening(TOpen real, const char* path, int flags, va_list ap) {
  // The mode is there only when a file may be made.
  mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
  if (flags & (O_CREAT | O_TRUNC)) Step();
  return real(path, flags, mode);
}

extern "C" int open(const char* path, int flags, ...) {
  static TOpen real = Real<TOpen>("open");
  va_list ap;
  va_start(ap, flags);
  int fd = Opening(real, path, flags, ap);
  va_end(ap);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  static TOpen real = Real<TOpen>("open64");
  va_list ap;
  va_start(ap, flags);
  int fd = Opening(real, path, flags, ap);
  va_end(ap);
  return fd;
}
