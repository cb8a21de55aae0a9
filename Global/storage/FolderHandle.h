// Folders held open by descriptor. Whatever is made below a destination is
// reached from the destination's own descriptor one name at a time, so a
// link or a file planted on the way is refused instead of followed, even
// when it appears while the work is under way.
#pragma once

#include <memory>
#include <string>

#include "FileInterface.h"

namespace vfs {

class TFolderHandle {
 public:
  virtual ~TFolderHandle() = default;
  // The folder called name inside this one, made when missing. Throws
  // EVFSError when a link or anything but a folder stands there (the link
  // is left alone, never followed), EVFSIoError when it can't be made.
  virtual std::unique_ptr<TFolderHandle> Folder(const std::string& name) = 0;
  // A new empty file called name, open for reading and writing. A file or
  // link standing there is removed first, so a link is replaced, never
  // written through. Throws EVFSError when a folder stands there.
  virtual std::unique_ptr<TFileHandle> NewFile(const std::string& name) = 0;
  // Removes the file or link called name; true when it is gone afterwards.
  virtual bool RemoveFile(const std::string& name) = 0;
  // Path of the folder as it was reached, for messages.
  const std::string& Path() const { return path_; }
  // Path of an entry of this folder, for messages.
  std::string PathOf(const std::string& name) const;

 protected:
  explicit TFolderHandle(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

}  // namespace vfs
