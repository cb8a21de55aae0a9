// Folders held open on Windows. Each folder on the way down is held by a
// handle that doesn't share deleting, so it can't be renamed, removed or
// swapped for a junction while the work is under way; what lies inside is
// opened without following reparse points and refused when it is one.
#include <windows.h>

#include <filesystem>

#include "FolderHandle.h"
#include "HostPath.h"
#include "VfsErrors.h"
#include "WideText.h"
#include "WinFile.h"

namespace vfs {

std::string TFolderHandle::PathOf(const std::string& name) const {
  if (path_.empty() || path_.back() == '/' || path_.back() == '\\') return path_ + name;
  return path_ + "\\" + name;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A held folder: opened with FILE_FLAG_BACKUP_SEMANTICS, as folders must be.
HANDLE HoldFolder(const std::wstring& path, DWORD flags) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// CREATE_NEW never opens what stands at the name, so a link planted there
// is refused instead of followed.
HANDLE CreateNew(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool Exists(DWORD err) { return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS; }

// GetFileInformationByHandle would ask the volume for its serial number
// too, a second system call for every folder on every file's way down.
DWORD AttributesOf(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) ? info.FileAttributes
                                                                                  : INVALID_FILE_ATTRIBUTES;
}

class TWinFolder final : public TFolderHandle {
 public:
  // Files are handed out through filesThrough's Open when it is set, so a
  // file system that wraps Open (tests that count or fail writes) sees them.
  TWinFolder(std::string path, HANDLE h, TFileSystem* filesThrough)
      : TFolderHandle(std::move(path)), h_(h), filesThrough_(filesThrough) {}
  ~TWinFolder() override { CloseHandle(h_); }

  std::unique_ptr<TFolderHandle> Folder(const std::string& name) override {
    const std::wstring wide = SystemPath(PathOf(name));
    // A second try covers a folder made by a parallel extraction in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
      HANDLE h = HoldFolder(wide, FILE_FLAG_OPEN_REPARSE_POINT);
      if (h != INVALID_HANDLE_VALUE) {
        // The name's own attributes too: not every file system keeps
        // FILE_FLAG_OPEN_REPARSE_POINT from following a link. Held open, the
        // entry can't be swapped between the two looks.
        DWORD attributes = AttributesOf(h);
        DWORD named = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && named != INVALID_FILE_ATTRIBUTES)
          attributes |= named & FILE_ATTRIBUTE_REPARSE_POINT;
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
          return std::make_unique<TWinFolder>(PathOf(name), h, filesThrough_);
        CloseHandle(h);
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
          throw EVFSError(PathOf(name) + " is a link; links in the destination are not followed");
        throw EVFSError(PathOf(name) + " is not a folder");
      }
      DWORD err = GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
        throw EVFSIoError("Can't open the folder " + PathOf(name) + ": " + WinErrorText(err));
      if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw EVFSIoError("Can't create the folder " + PathOf(name) + ": " + WinErrorText(GetLastError()));
    }
    throw EVFSIoError("Can't open the folder " + PathOf(name) + ": it keeps disappearing");
  }

  std::unique_ptr<TFileHandle> NewTempFile(std::string* name) override {
    // CREATE_NEW: whatever stands at the name, a link planted there
    // included, makes the create fail instead of being followed.
    for (int attempt = 0; attempt < 4; ++attempt) {
      *name = TempName();
      HANDLE h = CreateFileW(SystemPath(PathOf(*name)).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
        throw EVFSIoError("Can't create a file in " + Path() + ": " + WinErrorText(err));
      }
      if (!filesThrough_) return AdoptWinFile(PathOf(*name), h);
      CloseHandle(h);
      return filesThrough_->Open(PathOf(*name), TOpenMode::ReadWrite);
    }
    throw EVFSError("Can't create a file in " + Path() + ": every name tried was taken");
  }

  void Rename(const std::string& from, const std::string& to) override {
    const std::wstring source = SystemPath(PathOf(from)), target = SystemPath(PathOf(to));
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
    DWORD err = GetLastError();
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A junction or a link to a folder is removed as the folder entry it
      // is, never through to what it points at; a real folder stays.
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !RemoveDirectoryW(target.c_str()))
        throw EVFSError(PathOf(to) + " is a folder, so no file can be written there");
      if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
      err = GetLastError();
    }
    throw EVFSIoError("Can't write " + PathOf(to) + ": " + WinErrorText(err));
  }

  bool RemoveFile(const std::string& name) override {
    const std::wstring wide = SystemPath(PathOf(name));
    // A junction or a link to a folder is removed as the folder entry it
    // is, never through to what it points at.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD err = GetLastError();
      return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return RemoveDirectoryW(wide.c_str()) != 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (DeleteFileW(wide.c_str())) return true;
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }

 private:
  HANDLE h_;
  TFileSystem* filesThrough_;
};

}  // namespace

std::unique_ptr<TFolderHandle> TFileSystem::OpenFolder(const std::string& path) {
  // The destination itself is the user's choice: junctions on its own path
  // are followed. Only what lies below it is reached without following.
  std::error_code ec;
  std::filesystem::create_directories(PathFromUtf8(path), ec);
  HANDLE h = HoldFolder(SystemPath(path), 0);
  if (h == INVALID_HANDLE_VALUE)
    throw EVFSIoError("Can't use " + path + " as a folder: " + WinErrorText(GetLastError()));
  return std::make_unique<TWinFolder>(path, h, this == &HostFileSystem() ? nullptr : this);
}

}  // namespace vfs
