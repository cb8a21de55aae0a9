// The freedesktop.org pieces the program reads and writes: base folders,
// desktop entries, default applications and Exec quoting.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

QString XdgDataHome();
QString XdgConfigHome();
QStringList XdgDataDirs();
QStringList XdgConfigDirs();

struct TDesktopEntry {
  QString Id;    // e.g. "org.example.Editor.desktop"
  QString File;  // where it was found
  QString Name;
  QString Exec;  // as stored, string escapes undone
  QString Icon;
  bool Terminal = false;  // the program runs in a terminal
};

// Reads the [Desktop Entry] group of a .desktop file.
std::optional<TDesktopEntry> ReadDesktopEntry(const QString& file);
// Finds an installed desktop entry by its id.
std::optional<TDesktopEntry> FindDesktopEntry(const QString& id);
// The default application of a MIME type, from the mimeapps.list files in
// their order of precedence, then the installed entries that list the type.
std::optional<TDesktopEntry> DefaultApplication(const QString& mimeType);

// An icon named by a desktop entry or a MIME type: a theme name or an
// absolute file. A null image when neither yields one.
QImage IconImage(const QString& nameOrPath, int size);

// One argument quoted for an Exec key (quotes, with \" \` \$ \\ escaped and
// "%" doubled), before the string-value escaping.
QString QuoteExecArgument(const QString& argument);
// The string-value escaping of a desktop entry value.
QString EscapeDesktopString(const QString& value);
// Undoes EscapeDesktopString.
QString UnescapeDesktopString(const QString& value);
// Splits an Exec value (string escapes already undone) into arguments by the
// quoting rules, field codes left as they are.
QStringList SplitExec(const QString& exec);
// The argument list (program first) that opens one local file with an Exec
// value (string escapes undone), its field codes expanded: %f and %F the
// file's path, %u and %U its file: URL, %i "--icon" and the icon when there
// is one, %c the name, %k the entry's location, %% a percent sign. The
// deprecated codes and unknown ones are dropped. A value without a file code
// gets the path appended. Empty when no program is left to start.
QStringList ExpandExec(const QString& exec, const QString& file, const QString& name = {},
                       const QString& icon = {}, const QString& location = {});
// An argument list run inside the user's terminal emulator (xdg-terminal-exec,
// else Debian's x-terminal-emulator -e); empty when there is none.
QStringList InTerminal(const QStringList& arguments);

// Reads and writes the groups of an .ini-like freedesktop file, keeping the
// order of groups, keys and comment lines.
class TKeyFile {
 public:
  bool Load(const QString& file);
  bool Save(const QString& file) const;
  QString Value(const QString& group, const QString& key) const;
  void SetValue(const QString& group, const QString& key, const QString& value);

 private:
  struct TLine {
    QString Key;  // empty for comments and blank lines
    QString Text;
  };
  struct TGroup {
    QString Name;
    QList<TLine> Lines;
  };
  QList<TGroup> groups_;
  QList<TLine> head_;  // lines before the first group
};
