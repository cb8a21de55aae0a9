// The folders an add or an update stores, listed once through the file
// interface and held as a tree, each folder's entries in one fixed order on
// every platform: by their Windows-1252 bytes with a to z taken as A to Z,
// ties broken by the raw bytes. The host's own listing order differs
// between systems and file systems, so archives made from the same folder
// would differ too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FileInterface.h"

namespace vfs {

struct TSourceNode {
  std::string Path;  // host path, UTF-8
  TListedKind Kind = TListedKind::Other;
  std::string Error;                  // why the kind, or the folder's listing, could not be read
  std::vector<TSourceNode> Children;  // a folder's entries, in the fixed order
};

// Why an add passes an entry of this kind over (a link, a device), or
// empty for the kinds it stores or fails on.
std::string SkipReason(TListedKind kind);

// True when a (a name, UTF-8) comes before b in the fixed order.
bool SourceNameBefore(const std::string& a, const std::string& b);

class TSourceWalk {
 public:
  // Lists folder and every folder below it; links to folders are not followed.
  TSourceWalk(TFileSystem& fs, const std::string& folder);
  const TSourceNode& Root() const { return root_; }
  uint64_t FileCount() const { return files_; }
  // The files an add stores, in the order it stores them.
  std::vector<std::string> FilesInOrder() const;

 private:
  void ListInto(TFileSystem& fs, TSourceNode& folder);
  TSourceNode root_;
  uint64_t files_ = 0;
};

}  // namespace vfs
