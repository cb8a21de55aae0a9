// Makes the desktop open ".vfs" files with this program: a MIME type of our
// own for *.vfs, a desktop entry that runs the program on the file, and that
// entry made the type's default. Every failure is ignored.
//
// That is for runs from a build folder. An installed program leaves it to
// its package, which installs the same MIME type under the same names.
#pragma once

#include <QString>
#include <QStringList>

inline const char* VfsMimeType() { return "application/x-corvanta-vfs"; }
inline const char* VfsDesktopId() { return "corvanta.desktop"; }

// programPath: the program's own absolute path.
void RegisterFileType(const QString& programPath);

// The desktop entry the package puts in the data folder of the layout that
// holds programDir, as though the program were installed there.
QString InstalledDesktopEntry(const QString& programDir);
// A run with no arguments registers the type, unless its package did.
bool RegistersFileTypeAtStart(const QString& programPath, const QStringList& arguments);
