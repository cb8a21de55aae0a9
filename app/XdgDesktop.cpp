/*
 * Finds directories, desktop entries, default applications and icons by the freedesktop
 * conventions, and reads and writes the key files behind them. DefaultApplication searches the
 * association lists through TKeyFile, and FindDesktopEntry turns the ids it finds there into
 * entries. The user's own directory comes before the system's in each search, so personal settings
 * win. TKeyFile keeps the text of each line, so comments and unknown lines survive a Load,
 * SetValue and Save.
 */
#include "XdgDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QSaveFile>
#include <QTextStream>

namespace {

// An unset, empty or relative value gives an empty string, which makes the callers use their
// default.
QString EnvPath(const char* name) {
  const QString value = qEnvironmentVariable(name);
  return QDir::isAbsolutePath(value) ? value : QString();
}

// Relative parts are dropped one by one, and the fallback counts only when nothing is left:
// "/a:b:/c" gives /a and /c.
QStringList EnvList(const char* name, const QStringList& fallback) {
  QStringList out;
  for (const QString& part : qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(part)) out << part;
  return out.isEmpty() ? fallback : out;
}

QStringList SplitList(const QString& value) {
  return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

}  // namespace

QString XdgDataHome() {
  const QString v = EnvPath("XDG_DATA_HOME");
  return v.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : v;
}

QString XdgConfigHome() {
  const QString v = EnvPath("XDG_CONFIG_HOME");
  return v.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : v;
}

QStringList XdgDataDirs() {
  return EnvList("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QStringList XdgConfigDirs() { return EnvList("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")}); }

// ---------------------------------------------------------------------------
// Key files

bool TKeyFile::Load(const QString& file) {
  // Cleared before the file is opened, so a failed Load leaves the object empty instead of holding
  // the previous file.
  groups_.clear();
  head_.clear();
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&f);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      groups_.push_back({trimmed.mid(1, trimmed.size() - 2), {}});
      continue;
    }
    TLine l;
    l.Text = line;
    const int eq = line.indexOf(QLatin1Char('='));
    // Comments, lines without "=" and lines that begin with it get no key and are kept for their
    // text alone. "Name = X" gets the key "Name".
    if (!trimmed.startsWith(QLatin1Char('#')) && eq > 0) l.Key = line.left(eq).trimmed();
    (groups_.isEmpty() ? head_ : groups_.back().Lines).push_back(l);
  }
  return true;
}

bool TKeyFile::Save(const QString& file) const {
  QDir().mkpath(QFileInfo(file).absolutePath());
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
  // write leaves the old file whole.
  QSaveFile f(file);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  QTextStream out(&f);
  for (const TLine& l : head_) out << l.Text << '\n';
  for (const TGroup& g : groups_) {
    out << '[' << g.Name << "]\n";
    for (const TLine& l : g.Lines) out << l.Text << '\n';
  }
  // The stream buffers text of its own, which has to reach the file before commit().
  out.flush();
  return f.commit();
}

// The first match wins, and only the first "=" splits the line: "Exec=a --x=1" gives "a --x=1".
// The text is still escaped, and a missing key looks the same as an empty value.
QString TKeyFile::Value(const QString& group, const QString& key) const {
  for (const TGroup& g : groups_)
    if (g.Name == group)
      for (const TLine& l : g.Lines)
        if (l.Key == key) return l.Text.mid(l.Text.indexOf(QLatin1Char('=')) + 1).trimmed();
  return QString();
}

// Changes only the first group of that name. Value searches the groups in the same order, so it
// finds the new line even if a later group repeats the key.
void TKeyFile::SetValue(const QString& group, const QString& key, const QString& value) {
  const QString text = key + QLatin1Char('=') + value;
  for (TGroup& g : groups_) {
    if (g.Name != group) continue;
    for (TLine& l : g.Lines)
      if (l.Key == key) {
        l.Text = text;
        return;
      }
    // New keys go after the group's last key, before trailing blank lines.
    int at = int(g.Lines.size());
    // With the lines "A=1", "", "" the position goes from 3 back to 1, so the new key lands right
    // below "A=1". A comment has text and stops the walk.
    while (at > 0 && g.Lines[at - 1].Key.isEmpty() && g.Lines[at - 1].Text.trimmed().isEmpty())
      --at;
    g.Lines.insert(at, {key, text});
    return;
  }
  groups_.push_back({group, {{key, text}}});
}

// ---------------------------------------------------------------------------
// Desktop entries

std::optional<TDesktopEntry> ReadDesktopEntry(const QString& file) {
  TKeyFile kf;
  if (!kf.Load(file)) return std::nullopt;
  const QString group = QStringLiteral("Desktop Entry");
  TDesktopEntry e;
  e.File = file;
  e.Id = QFileInfo(file).fileName();
  e.Name = UnescapeDesktopString(kf.Value(group, QStringLiteral("Name")));
  e.Exec = UnescapeDesktopString(kf.Value(group, QStringLiteral("Exec")));
  e.Icon = UnescapeDesktopString(kf.Value(group, QStringLiteral("Icon")));
  // Hidden=true marks an entry as deleted, so it is reported like a file that can't be read.
  if (kf.Value(group, QStringLiteral("Hidden")) == QLatin1String("true")) return std::nullopt;
  return e;
}

std::optional<TDesktopEntry> FindDesktopEntry(const QString& id) {
  // Ids are bare file names; the slashes for subfolders are put in below.
  if (id.isEmpty() || id.contains(QLatin1Char('/'))) return std::nullopt;
  QStringList candidates{id};
  // "vendor-app.desktop" may live in applications/vendor/app.desktop.
  for (int dash = id.indexOf(QLatin1Char('-')); dash > 0; dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
    QString sub = id;
    sub[dash] = QLatin1Char('/');
    candidates << sub;
  }
  const QStringList dirs = QStringList{XdgDataHome()} + XdgDataDirs();
  for (const QString& dir : dirs)
    for (const QString& c : candidates) {
      const QString file = dir + QStringLiteral("/applications/") + c;
      if (QFileInfo::exists(file)) {
        // The first file that exists ends the search even if it yields no entry, so a hidden entry
        // in the user's folder masks the system's entry of the same id.
        auto e = ReadDesktopEntry(file);
        // ReadDesktopEntry sets the bare file name, which lacks the subfolder part of the id.
        if (e) e->Id = id;
        return e;
      }
    }
  return std::nullopt;
}

std::optional<TDesktopEntry> DefaultApplication(const QString& mimeType) {
  if (mimeType.isEmpty()) return std::nullopt;
  QStringList lists;
  const QStringList desktops =
      qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
  const QStringList configDirs = QStringList{XdgConfigHome()} + XdgConfigDirs();
  const QStringList dataDirs = QStringList{XdgDataHome()} + XdgDataDirs();
  // Within a directory the desktop's own lists go first: "ubuntu:GNOME" gives
  // ubuntu-mimeapps.list, gnome-mimeapps.list, then mimeapps.list.
  for (const QString& dir : configDirs) {
    for (const QString& d : desktops) lists << dir + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
    lists << dir + QStringLiteral("/mimeapps.list");
  }
  for (const QString& dir : dataDirs) {
    for (const QString& d : desktops)
      lists << dir + QStringLiteral("/applications/") + d + QStringLiteral("-mimeapps.list");
    lists << dir + QStringLiteral("/applications/mimeapps.list");
  }
  // The groups form the outer loop, so a default in the last list still beats an added association
  // in the first. Ids that lead to no usable entry are passed over.
  for (const char* group : {"Default Applications", "Added Associations"}) {
    for (const QString& list : lists) {
      TKeyFile kf;
      if (!kf.Load(list)) continue;
      for (const QString& id : SplitList(kf.Value(QString::fromLatin1(group), mimeType)))
        if (auto e = FindDesktopEntry(id)) return e;
    }
  }
  // Reached only when no list names a usable program; the cache merely records which programs
  // declare the type, not a preference.
  for (const QString& dir : dataDirs) {
    TKeyFile kf;
    if (!kf.Load(dir + QStringLiteral("/applications/mimeinfo.cache"))) continue;
    for (const QString& id : SplitList(kf.Value(QStringLiteral("MIME Cache"), mimeType)))
      if (auto e = FindDesktopEntry(id)) return e;
  }
  return std::nullopt;
}

QImage IconImage(const QString& nameOrPath, int size) {
  if (nameOrPath.isEmpty()) return {};
  if (QDir::isAbsolutePath(nameOrPath)) {
    // Images are only ever scaled down, keeping their proportions: for size 32, 64 x 48 becomes 32
    // x 24 and 16 x 16 stays. An unreadable file gives a null image.
    QImage img(nameOrPath);
    if (!img.isNull() && (img.width() > size || img.height() > size))
      img = img.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return img;
  }
  if (!QIcon::hasThemeIcon(nameOrPath)) return {};
  return QIcon::fromTheme(nameOrPath).pixmap(size, size).toImage();
}

// ---------------------------------------------------------------------------
// Exec quoting

QString QuoteExecArgument(const QString& argument) {
  QString out = QStringLiteral("\"");
  for (QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      out += QLatin1Char('\\');
    // Exec lines use "%" for field codes such as %f, so a literal one is doubled: 5% of $x becomes
    // "5%% of \$x", quotes included.
    if (c == QLatin1Char('%')) out += QLatin1Char('%');
    out += c;
  }
  return out + QLatin1Char('"');
}

// Line breaks become two-character escapes, because a value in a key file must stay on one line.
// UnescapeDesktopString reverses this.
QString EscapeDesktopString(const QString& value) {
  QString out;
  for (QChar c : value) {
    switch (c.unicode()) {
      case '\\': out += QStringLiteral("\\\\"); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      default: out += c;
    }
  }
  return out;
}

QString UnescapeDesktopString(const QString& value) {
  QString out;
  for (int i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const QChar n = value[++i];
    switch (n.unicode()) {
      case 's': out += QLatin1Char(' '); break;
      case 'n': out += QLatin1Char('\n'); break;
      case 't': out += QLatin1Char('\t'); break;
      case 'r': out += QLatin1Char('\r'); break;
      case '\\': out += QLatin1Char('\\'); break;
      // Unknown escapes keep their backslash, so the "\$" of a quoted Exec argument is still there
      // for SplitExec to resolve.
      default: out += QLatin1Char('\\'); out += n;
    }
  }
  return out;
}

// Splits at white space outside double quotes; a backslash escapes only inside them, and field
// codes stay in the result. Adjoining parts join, so a"b c"d gives the one argument "ab cd". An
// unclosed quote runs to the end.
QStringList SplitExec(const QString& exec) {
  QStringList args;
  QString current;
  bool inArg = false, quoted = false;
  for (int i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (quoted) {
      if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == QLatin1Char('"')) {
      // inArg is set by the quote itself, so "" yields an empty argument instead of none.
      quoted = inArg = true;
    } else if (c.isSpace()) {
      if (inArg) args << current;
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args << current;
  return args;
}
