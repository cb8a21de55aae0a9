/*
 * Lists a folder tree once, depth first, and keeps it as nodes whose children are sorted by a
 * folded name. FilesInOrder later flattens that tree without touching the disk, so the list of
 * files and a walk over the nodes agree on the order. A folder that can't be listed keeps its
 * error in its node, and the rest of the tree is still read.
 */
#include "SourceWalk.h"

#include <algorithm>

#include "Codepage1252.h"
#include "HostPath.h"
#include "VfsErrors.h"

namespace vfs {

namespace {

std::string FoldedKey(const std::string& utf8) {
  // A name with no Windows-1252 form is folded from its UTF-8 bytes instead, so it still has a
  // place in the order.
  std::string key = Utf8ToCp1252(utf8).value_or(utf8);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return key;
}

std::string ChildPath(const std::string& folder, const std::string& name) {
  return Utf8Of(PathFromUtf8(folder) / PathFromUtf8(name));
}

void CollectFiles(const TSourceNode& folder, std::vector<std::string>& out) {
  for (const TSourceNode& item : folder.Children) {
    if (item.Kind == TListedKind::Folder) CollectFiles(item, out);
    else if (item.Kind == TListedKind::File) out.push_back(item.Path);
  }
}

}  // namespace

std::string SkipReason(TListedKind kind) {
  switch (kind) {
    case TListedKind::LinkToFolder: return "links to folders are not followed";
    case TListedKind::DanglingLink: return "the link points nowhere";
    case TListedKind::Other: return "not a regular file or folder";
    default: return {};
  }
}

bool SourceNameBefore(const std::string& a, const std::string& b) {
  const std::string ka = FoldedKey(a), kb = FoldedKey(b);
  if (ka != kb) return ka < kb;
  return a < b;
}

TSourceWalk::TSourceWalk(TFileSystem& fs, const std::string& folder) {
  root_.Path = folder;
  root_.Kind = TListedKind::Folder;
  ListInto(fs, root_);
}

void TSourceWalk::ListInto(TFileSystem& fs, TSourceNode& folder) {
  std::vector<TListedEntry> entries;
  try {
    entries = fs.List(folder.Path);
  } catch (const EVFSError& e) {
    folder.Error = e.what();
    return;
  }
  std::vector<std::pair<std::string, TListedEntry*>> keyed;
  keyed.reserve(entries.size());
  // Each key is worked out once here rather than in every comparison. The names b, a and A get the
  // keys B, A and A, and the tie puts A before a. The pointers hold because entries doesn't change
  // any more.
  for (TListedEntry& e : entries) keyed.emplace_back(FoldedKey(e.Name), &e);
  std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : x.second->Name < y.second->Name;
  });
  folder.Children.reserve(keyed.size());
  for (const auto& [key, e] : keyed) {
    TSourceNode& item = folder.Children.emplace_back();
    item.Path = ChildPath(folder.Path, e->Name);
    item.Kind = e->Kind;
    item.Error = e->Error;
    if (item.Kind == TListedKind::Folder) ListInto(fs, item);
    else if (item.Kind == TListedKind::File) ++files_;
  }
}

std::vector<std::string> TSourceWalk::FilesInOrder() const {
  std::vector<std::string> files;
  files.reserve(files_);
  CollectFiles(root_, files);
  return files;
}

}  // namespace vfs
