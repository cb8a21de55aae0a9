/*
 * Turns a list of replacements into message boxes and collects the stored paths the user wants
 * left as they are. Directories are asked about first, one box each; the files are then grouped by
 * parent folder and asked about one box a group. Cancel in either round drops the answers given so
 * far and returns nothing, which a caller must tell apart from an empty list: that one means go
 * ahead and keep nothing back.
 */
#include "AddReplaceQuestions.h"

#include <algorithm>

#include <QMessageBox>
#include <QStringList>

#include "ModalFrames.h"
#include "corvanta/Names.h"

namespace {

constexpr int kNamesListed = 10;

struct TFolderFiles {
  std::string Folder;  // stored path, "" for the top level
  std::vector<std::string> Paths;
};

// Stored paths are split at backslashes: "maps\town\a.txt" gives "maps\town", and a name without a
// backslash gives "".
std::string ParentOf(const std::string& storedPath) {
  const size_t cut = storedPath.rfind('\\');
  return cut == std::string::npos ? std::string() : storedPath.substr(0, cut);
}

QString Shown(const std::string& storedPath) { return QString::fromStdString(corvanta::ShownPath(storedPath)); }

// The replaced files by folder, folders in the order first met.
std::vector<TFolderFiles> FilesByFolder(const std::vector<corvanta::Replacement>& replaces) {
  std::vector<TFolderFiles> folders;
  for (const corvanta::Replacement& r : replaces) {
    if (r.Directory) continue;
    const std::string folder = ParentOf(r.Path);
    // Folders are compared byte for byte, so two spellings that differ in case make two groups and
    // two questions.
    auto it = std::find_if(folders.begin(), folders.end(), [&](const TFolderFiles& f) { return f.Folder == folder; });
    if (it == folders.end()) it = folders.insert(folders.end(), TFolderFiles{folder, {}});
    it->Paths.push_back(r.Path);
  }
  return folders;
}

QMessageBox::StandardButton Ask(const QString& text, QMessageBox::StandardButtons buttons) {
  TMessageBox ask(QMessageBox::Warning, QStringLiteral("Replace"), text, buttons);
  // Enter on an untouched box answers No and so replaces nothing; Escape or closing the box counts
  // as Cancel.
  ask.setDefaultButton(QMessageBox::No);
  ask.setEscapeButton(QMessageBox::Cancel);
  return QMessageBox::StandardButton(ask.exec());
}

}  // namespace

QString FilesReplaceQuestion(const std::string& folder, const std::vector<std::string>& names) {
  const int count = int(names.size());
  const QString where = folder.empty() ? QStringLiteral("at the top level") : QStringLiteral("in ") + Shown(folder);
  QStringList listed;
  for (int i = 0; i < count && i < kNamesListed; ++i) listed << Shown(names[size_t(i)]).section('/', -1);
  // With 12 names the first 10 are listed, followed by "and 2 more".
  if (count > kNamesListed) listed << QStringLiteral("and %1 more").arg(count - kNamesListed);
  // One arg() call fills all four places in a single pass, so a "%1" inside a file name isn't
  // taken for a place to fill.
  return QStringLiteral("Replace %1 stored %2 %3?\n\n%4")
      .arg(QString::number(count), count == 1 ? QStringLiteral("file") : QStringLiteral("files"), where,
           listed.join(QLatin1Char('\n')));
}

QString DirectoryReplaceQuestion(const corvanta::Replacement& directory) {
  const uint64_t below = directory.EntriesBelow;
  return QStringLiteral("Replace the directory %1 and the %2 %3 below it with a file?")
      .arg(Shown(directory.Path), QString::number(below),
           below == 1 ? QStringLiteral("entry") : QStringLiteral("entries"));
}

std::optional<std::vector<std::string>> AskAboutReplaces(const std::vector<corvanta::Replacement>& replaces) {
  std::vector<std::string> keep;
  for (const corvanta::Replacement& r : replaces) {
    if (!r.Directory) continue;
    const auto answer = Ask(DirectoryReplaceQuestion(r), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return std::nullopt;
    // Cancel has already returned, so what is left besides Yes is No.
    if (answer != QMessageBox::Yes) keep.push_back(r.Path);
  }
  bool yesToAll = false;
  for (const TFolderFiles& files : FilesByFolder(replaces)) {
    // Yes to All skips only the groups still to come; groups already answered No stay in keep.
    if (yesToAll) break;
    const auto answer = Ask(FilesReplaceQuestion(files.Folder, files.Paths),
                            QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return std::nullopt;
    if (answer == QMessageBox::YesToAll) yesToAll = true;
    if (answer == QMessageBox::No) keep.insert(keep.end(), files.Paths.begin(), files.Paths.end());
  }
  return keep;
}
