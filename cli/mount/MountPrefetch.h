// The small files of a folder a program has just listed, read ahead by a
// thread of their own and handed to the kernel's page cache: cp -r, tar and
// the like then read them without a round trip through the mount each.
// Read-only mounts only, where opening a file keeps what the kernel caches.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse_lowlevel.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

class TMountedArchive;

class TMountPrefetch {
 public:
  // mountPoint is absolute: the kernel tells a file's node number by it.
  TMountPrefetch(TMountedArchive& m, fuse_session* session, std::string mountPoint);
  ~TMountPrefetch();  // stops and waits for the thread
  TMountPrefetch(const TMountPrefetch&) = delete;
  TMountPrefetch& operator=(const TMountPrefetch&) = delete;

  // A program began to list the folder at a mount path ("/" or "/a/b").
  void Listed(const std::string& folderPath);
  // Nothing is handed to the kernel after this returns: the mount's
  // connection may be closed.
  void Stop();

 private:
  struct TSmallFile {
    std::string MountPath;
    uint64_t Size;
  };

  void Run();
  bool Stopping();
  void ReadAhead(const std::string& folderPath);
  std::vector<TSmallFile> SmallFilesIn(const std::string& folderPath);
  bool ReadWhole(const TSmallFile& file, std::vector<uint8_t>& bytes);
  void Store(const TSmallFile& file, std::vector<uint8_t>& bytes);

  TMountedArchive& m_;
  fuse_session* session_;
  std::string mountPoint_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::deque<std::string> queue_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastRead_;  // by folded folder path
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cli
