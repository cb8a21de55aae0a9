#include "MountPrefetch.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "MountArchive.h"
#include "corvanta/Names.h"

namespace cli {

namespace {

// Larger files are read as the program asks: the kernel reads them ahead itself.
constexpr uint64_t kLargestFile = 128 * 1024;
// What one listing may bring into the page cache.
constexpr uint64_t kFolderBudget = 16 * 1024 * 1024;
// A folder listed again this soon is still cached.
constexpr auto kStillCached = std::chrono::seconds(10);
// Files read under one hold of the archive's lock.
constexpr size_t kFilesALock = 32;
// Listings waiting beyond this are dropped, the oldest first.
constexpr size_t kLongestQueue = 64;

std::string ChildPath(const std::string& folderPath, const std::string& name) {
  return (folderPath == "/" ? "" : folderPath) + "/" + name;
}

}  // namespace

TMountPrefetch::TMountPrefetch(TMountedArchive& m, fuse_session* session, std::string mountPoint)
    : m_(m), session_(session), mountPoint_(std::move(mountPoint)) {
  thread_ = ThreadWithoutSignals([this] { Run(); });
}

TMountPrefetch::~TMountPrefetch() {
  Stop();
  thread_.join();
}

void TMountPrefetch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_one();
}

bool TMountPrefetch::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void TMountPrefetch::Listed(const std::string& folderPath) {
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto& last = lastRead_[FoldedMountPath(folderPath)];
    if (last != std::chrono::steady_clock::time_point{} && now - last < kStillCached) return;
    last = now;
    if (queue_.size() >= kLongestQueue) queue_.pop_front();
    queue_.push_back(folderPath);
  }
  wanted_.notify_one();
}

void TMountPrefetch::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wanted_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::string folder = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      ReadAhead(folder);
    } catch (const std::exception&) {
      // A read of its own then tells what went wrong.
    }
    lock.lock();
  }
}

void TMountPrefetch::ReadAhead(const std::string& folderPath) {
  const std::vector<TSmallFile> files = SmallFilesIn(folderPath);
  std::vector<std::vector<uint8_t>> bytes(kFilesALock);
  for (size_t first = 0; first < files.size() && !Stopping(); first += kFilesALock) {
    const size_t count = std::min(kFilesALock, files.size() - first);
    std::vector<bool> read(count);
    long readAt;
    {
      // A few files a lock: a writer waiting gets its turn between.
      TMountedArchive::TReading reading(m_);
      readAt = m_.OutsideChanges();
      for (size_t i = 0; i < count; ++i) read[i] = ReadWhole(files[first + i], bytes[i]);
    }
    // Not while holding the lock: telling the node number may ask the mount.
    // Bytes read before another program's change are not handed on.
    for (size_t i = 0; i < count; ++i)
      if (read[i] && m_.OutsideChanges() == readAt) Store(files[first + i], bytes[i]);
  }
}

// Under a TReading.
bool TMountPrefetch::ReadWhole(const TSmallFile& file, std::vector<uint8_t>& bytes) {
  const uint32_t node = m_.Resolve(file.MountPath);
  if (node == corvanta::NoEntry || m_.IsFolder(node)) return false;
  corvanta::StoredFile& stored = m_.FileOf(node);
  if (stored.Size() != file.Size) return false;  // changed since the listing
  bytes.resize(size_t(file.Size));
  return stored.Read(0, bytes.data(), bytes.size()) == bytes.size();
}

std::vector<TMountPrefetch::TSmallFile> TMountPrefetch::SmallFilesIn(const std::string& folderPath) {
  TMountedArchive::TReading reading(m_);
  std::vector<TSmallFile> files;
  const uint32_t folder = m_.Resolve(folderPath);
  if (folder == corvanta::NoEntry || !m_.IsFolder(folder)) return files;
  uint64_t budget = kFolderBudget;
  for (uint32_t child : m_.ShownChildren(folder)) {
    if (m_.IsFolder(child)) continue;
    const corvanta::Entry e = m_.Archive().Node(child);
    const uint64_t size = e.Size();
    if (size == 0 || size > kLargestFile || size > budget) continue;
    budget -= size;
    files.push_back({ChildPath(folderPath, corvanta::Cp1252ToUtf8(e.Name())), size});
  }
  return files;
}

void TMountPrefetch::Store(const TSmallFile& file, std::vector<uint8_t>& bytes) {
  // The kernel's node number for the file; the listing has cached it, so
  // this seldom asks the mount.
  struct stat st;
  if (stat((mountPoint_ + file.MountPath).c_str(), &st) != 0 || uint64_t(st.st_size) != file.Size) return;
  fuse_bufvec buffer = FUSE_BUFVEC_INIT(bytes.size());
  buffer.buf[0].mem = bytes.data();
  std::lock_guard lock(mutex_);
  if (!stopping_) fuse_lowlevel_notify_store(session_, st.st_ino, 0, &buffer, fuse_buf_copy_flags(0));
}

}  // namespace cli
