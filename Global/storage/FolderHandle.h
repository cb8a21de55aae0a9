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
  // A new empty file under a name of its own in this folder, told through
  // *name, open for reading and writing. It is made exclusively, so nothing
  // standing there, link or file, is ever opened or followed.
  virtual std::unique_ptr<TFileHandle> NewTempFile(std::string* name) = 0;
  // Renames the file called from to to, in one step. A file or link
  // standing at to is replaced (a link itself, never what it points at).
  // Throws EVFSError when a folder stands at to, EVFSIoError otherwise.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Removes the file or link called name; true when it is gone afterwards.
  virtual bool RemoveFile(const std::string& name) = 0;
  // Path of the folder as it was reached, for messages.
  const std::string& Path() const { return path_; }
  // Path of an entry of this folder, for messages.
  std::string PathOf(const std::string& name) const;
  // A name for a file being written, unlike any other this process asked for.
  static std::string TempName();

 protected:
  explicit TFolderHandle(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

}  // namespace vfs
