/*
 * Finds the program that opens a type of file and turns its desktop entry into an argument list to
 * start. The base folder functions say where to look, TKeyFile parses what is found there, and
 * DefaultApplication goes from MIME type to entry id to FindDesktopEntry. An Exec value has two
 * layers: string escapes, undone by ReadDesktopEntry, and argument quoting, undone when ExpandExec
 * splits it. Writing one takes the reverse order, QuoteExecArgument before EscapeDesktopString.
 */
#include "XdgDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace {

// A relative path counts as unset, as the base directory rules ask; so does an empty or missing
// variable.
QString EnvPath(const char* name) {
  const QString value = qEnvironmentVariable(name);
  return QDir::isAbsolutePath(value) ? value : QString();
}

QStringList EnvList(const char* name, const QStringList& fallback) {
  QStringList out;
  // Relative parts are dropped one by one, "/a:b:/c" giving /a and /c; the fallback is used only
  // when nothing remains.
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
  // Cleared before the file is opened, so a failed Load leaves an empty object and not the
  // previous file's content.
  groups_.clear();
  head_.clear();
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&f);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      // Only the name is kept; Save rebuilds the brackets around it.
      groups_.push_back({trimmed.mid(1, trimmed.size() - 2), {}});
      continue;
    }
    TLine l;
    l.Text = line;
    const int eq = line.indexOf(QLatin1Char('='));
    // Text keeps the raw line so that Save writes it back unchanged, while Key is set only for
    // lines that Value may match. "Name[de]=Text" gets the key "Name[de]", so a translation isn't
    // taken for "Name".
    if (!trimmed.startsWith(QLatin1Char('#')) && eq > 0) l.Key = line.left(eq).trimmed();
    (groups_.isEmpty() ? head_ : groups_.back().Lines).push_back(l);
  }
  return true;
}

bool TKeyFile::Save(const QString& file) const {
  QDir().mkpath(QFileInfo(file).absolutePath());
  // The target is replaced only by commit, so an error on the way leaves the old file whole. The
  // stream is flushed first because it buffers text of its own.
  QSaveFile f(file);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  QTextStream out(&f);
  for (const TLine& l : head_) out << l.Text << '\n';
  for (const TGroup& g : groups_) {
    out << '[' << g.Name << "]\n";
    for (const TLine& l : g.Lines) out << l.Text << '\n';
  }
  out.flush();
  return f.commit();
}

// The first match wins, and the value starts after the first "=": "Exec=env A=1 app" yields "env
// A=1 app". A missing key and an empty value both come back as an empty string.
QString TKeyFile::Value(const QString& group, const QString& key) const {
  for (const TGroup& g : groups_)
    if (g.Name == group)
      for (const TLine& l : g.Lines)
        if (l.Key == key) return l.Text.mid(l.Text.indexOf(QLatin1Char('=')) + 1).trimmed();
  return QString();
}

void TKeyFile::SetValue(const QString& group, const QString& key, const QString& value) {
  const QString text = key + QLatin1Char('=') + value;
  for (TGroup& g : groups_) {
    // The first group of that name takes the change. Value searches in the same order, so it finds
    // the new text even if a later group of the same name has the key too.
    if (g.Name != group) continue;
    for (TLine& l : g.Lines)
      if (l.Key == key) {
        l.Text = text;
        return;
      }
    // New keys go after the group's last key, before trailing blank lines.
    int at = int(g.Lines.size());
    // With the lines "A=1", "", "", at goes from 3 to 1 and the new key lands right below A. A
    // comment line also stops the loop, so the key goes after a trailing comment.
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
  e.Terminal = kf.Value(group, QStringLiteral("Terminal")) == QLatin1String("true");
  // Hidden=true marks an entry as deleted, so it is reported like one that doesn't exist.
  if (kf.Value(group, QStringLiteral("Hidden")) == QLatin1String("true")) return std::nullopt;
  return e;
}

std::optional<TDesktopEntry> FindDesktopEntry(const QString& id) {
  // Ids come from list files; a slash would let one point outside the applications folders.
  if (id.isEmpty() || id.contains(QLatin1Char('/'))) return std::nullopt;
  QStringList candidates{id};
  // "vendor-app.desktop" may live in applications/vendor/app.desktop.
  for (int dash = id.indexOf(QLatin1Char('-')); dash > 0; dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
    QString sub = id;
    // One dash is replaced per candidate: "a-b-c.desktop" adds "a/b-c.desktop" and
    // "a-b/c.desktop".
    sub[dash] = QLatin1Char('/');
    candidates << sub;
  }
  const QStringList dirs = QStringList{XdgDataHome()} + XdgDataDirs();
  for (const QString& dir : dirs)
    for (const QString& c : candidates) {
      const QString file = dir + QStringLiteral("/applications/") + c;
      if (QFileInfo::exists(file)) {
        auto e = ReadDesktopEntry(file);
        // ReadDesktopEntry took the bare file name, which lacks the subfolder part of the id.
        if (e) e->Id = id;
        // Returns even when the entry was hidden or unreadable: a user's entry with Hidden=true
        // thereby masks the system's entry of the same id.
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
  for (const QString& dir : configDirs) {
    // Desktop-specific lists come before the general one of the same folder. With
    // XDG_CURRENT_DESKTOP "ubuntu:GNOME" the order is ubuntu-mimeapps.list, gnome-mimeapps.list,
    // mimeapps.list.
    for (const QString& d : desktops) lists << dir + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
    lists << dir + QStringLiteral("/mimeapps.list");
  }
  for (const QString& dir : dataDirs) {
    for (const QString& d : desktops)
      lists << dir + QStringLiteral("/applications/") + d + QStringLiteral("-mimeapps.list");
    lists << dir + QStringLiteral("/applications/mimeapps.list");
  }
  // The group is the outer loop, so a default in the last list still beats an added association in
  // the first.
  for (const char* group : {"Default Applications", "Added Associations"}) {
    for (const QString& list : lists) {
      TKeyFile kf;
      if (!kf.Load(list)) continue;
      // An id whose entry isn't installed is passed over and the next one tried.
      for (const QString& id : SplitList(kf.Value(QString::fromLatin1(group), mimeType)))
        if (auto e = FindDesktopEntry(id)) return e;
    }
  }
  // Last resort: the cache of installed entries by the types they declare, which expresses no
  // choice of the user.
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
    QImage img(nameOrPath);
    // Larger pictures are shrunk within the square, 64x32 becoming 32x16 for size 32; smaller ones
    // keep their size. An unreadable file gives a null image.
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
  // Quotes are added even where none are needed. The text a $5 100% becomes "a \$5 100%%"; the
  // doubled percent sign keeps ExpandExec from seeing a field code.
  QString out = QStringLiteral("\"");
  for (QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      out += QLatin1Char('\\');
    if (c == QLatin1Char('%')) out += QLatin1Char('%');
    out += c;
  }
  return out + QLatin1Char('"');
}

// Applied after QuoteExecArgument, it doubles the backslashes added there, so a quoted dollar sign
// is stored as \\$.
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
  // One pass over the characters, because successive replacements would misread \\n: it must yield
  // a backslash and an n, not a line break. A lone backslash at the end is kept.
  for (int i = 0; i < value.size(); ++i) {
    if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const QChar n = value[++i];
    switch (n.unicode()) {
      // EscapeDesktopString doesn't write this one, but entries may use it for a leading space,
      // which TKeyFile::Value would otherwise trim off.
      case 's': out += QLatin1Char(' '); break;
      case 'n': out += QLatin1Char('\n'); break;
      case 't': out += QLatin1Char('\t'); break;
      case 'r': out += QLatin1Char('\r'); break;
      case '\\': out += QLatin1Char('\\'); break;
      // Unknown escapes keep their backslash, so a \$ that was escaped only once still reaches the
      // Exec splitting intact.
      default: out += QLatin1Char('\\'); out += n;
    }
  }
  return out;
}

QStringList SplitExec(const QString& exec) {
  QStringList args;
  QString current;
  // inArg is kept apart from current so that "" counts as an empty argument. Quotes may also start
  // inside a word: a"b c"d gives the single argument ab cd.
  bool inArg = false, quoted = false;
  for (int i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (quoted) {
      // A backslash escapes the next character only inside quotes; outside it is an ordinary
      // character. A quote left open runs to the end of the value.
      if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == QLatin1Char('"')) {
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

namespace {

// One argument of an Exec value with, for each character, whether it stood
// inside double quotes.
struct TExecArgument {
  QString Text;
  // Runs parallel to Text, one flag per character; ExpandExec indexes both with the same position.
  QList<bool> Quoted;
};

// Follows the same rules as SplitExec, so a change to the quoting belongs in both.
QList<TExecArgument> SplitExecKeepingQuotes(const QString& exec) {
  QList<TExecArgument> args;
  TExecArgument current;
  bool inArg = false, quoted = false;
  auto add = [&](QChar c) {
    current.Text += c;
    current.Quoted << quoted;
  };
  for (int i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (quoted) {
      if (c == QLatin1Char('\\') && i + 1 < exec.size()) add(exec[++i]);
      else if (c == QLatin1Char('"')) quoted = false;
      else add(c);
    } else if (c == QLatin1Char('"')) {
      quoted = inArg = true;
    } else if (c.isSpace()) {
      if (inArg) args << current;
      current = {};
      inArg = false;
    } else {
      add(c);
      inArg = true;
    }
  }
  if (inArg) args << current;
  return args;
}

// A text as one word of a POSIX shell command.
QString ShellQuoted(const QString& text) {
  QString out = text;
  // A single quote can't be escaped inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: it's becomes 'it'\''s'.
  out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + out + QLatin1Char('\'');
}

}  // namespace

QStringList ExpandExec(const QString& exec, const QString& file, const QString& name,
                       const QString& icon, const QString& location) {
  const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
  QStringList out;
  bool fileGiven = false;
  // Splitting comes before expansion and the result isn't split again, so a file name with spaces
  // stays one argument.
  for (const TExecArgument& arg : SplitExecKeepingQuotes(exec)) {
    // A bare %i is the one code that yields two arguments, so it is handled before the loop;
    // without an icon it yields none.
    if (arg.Text == QLatin1String("%i") && !arg.Quoted[0] && !arg.Quoted[1]) {
      if (!icon.isEmpty()) out << QStringLiteral("--icon") << icon;
      continue;
    }
    QString expanded;
    bool kept = false;  // false while the argument held only codes that stand for nothing
    for (int i = 0; i < arg.Text.size(); ++i) {
      // A percent sign at the very end has no code letter and is taken literally.
      if (arg.Text[i] != QLatin1Char('%') || i + 1 == arg.Text.size()) {
        expanded += arg.Text[i];
        kept = true;
        continue;
      }
      // Field codes don't belong inside quotes; where one stands there
      // anyway, the name is quoted as a shell would need it, so that a
      // "sh -c" line can't run what a stored name spells.
      const bool quoted = arg.Quoted[i + 1];
      const QChar code = arg.Text[++i];
      switch (code.unicode()) {
        case '%': expanded += QLatin1Char('%'); kept = true; break;
        case 'f':
        case 'F': expanded += quoted ? ShellQuoted(file) : file; fileGiven = kept = true; break;
        case 'u':
        case 'U': expanded += quoted ? ShellQuoted(url) : url; fileGiven = kept = true; break;
        case 'c': expanded += name; kept = true; break;
        case 'k': expanded += location; kept = true; break;
        // kept stays as it was, so an argument that is only a quoted %i disappears when there is
        // no icon.
        case 'i': expanded += icon; break;
        default: break;  // %d %D %n %N %v %m and unknown codes
      }
    }
    // An argument of only %m is dropped, --x=%m becomes --x=, and an explicit "" is passed on as
    // an empty argument.
    if (kept || !expanded.isEmpty() || arg.Text.isEmpty()) out << expanded;
  }
  // Checked before the file is appended, or a value without a program would end up starting the
  // file itself.
  if (out.isEmpty() || out.first().isEmpty()) return {};
  if (!fileGiven) out << file;
  return out;
}

QStringList InTerminal(const QStringList& arguments) {
  // No command means no terminal, rather than one opened with nothing to run.
  if (arguments.isEmpty()) return {};
  // Both take the command as separate arguments, not as one shell line.
  if (!QStandardPaths::findExecutable(QStringLiteral("xdg-terminal-exec")).isEmpty())
    return QStringList{QStringLiteral("xdg-terminal-exec")} + arguments;
  if (!QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator")).isEmpty())
    return QStringList{QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")} + arguments;
  return {};
}
