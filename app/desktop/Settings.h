// What the window remembers between runs, through QSettings: the last
// folders of the file and folder choosers, the archives opened last, and
// the listing's look and the preview pane.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace settings {

// The choosers whose last folder is remembered.
enum class TFolder { Open, Add, Extract };
// The folder last used by the chooser; the home folder before any use or
// when that folder is gone.
QString LastFolder(TFolder chooser);
void SetLastFolder(TFolder chooser, const QString& folder);

constexpr int kRecentArchives = 8;
// The archives opened last, the newest first.
QStringList RecentArchives();
// Puts the archive first, once; the oldest beyond the limit drop off.
void AddRecentArchive(const QString& path);
void RemoveRecentArchive(const QString& path);

// The listing: the view, the sort and the List View header's widths.
struct TListing {
  bool ListView = false;
  int SortColumn = 0;
  bool SortAscending = true;
  QByteArray HeaderState;
};
TListing Listing();
void SetListing(const TListing& listing);

// The preview pane beside the listing: shown or not, and the splitter's
// sizes; and whether Explorer View shows stored pictures small.
struct TPreview {
  bool Shown = false;
  QByteArray SplitterState;
  bool Thumbnails = false;
};
TPreview Preview();
void SetPreview(const TPreview& preview);

// The main window's size and place, as Qt saves them.
QByteArray WindowGeometry();
void SetWindowGeometry(const QByteArray& geometry);

}  // namespace settings
