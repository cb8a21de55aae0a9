// Makes the desktop open ".vfs" files with this program: a MIME type of our
// own for *.vfs, a desktop entry that runs the program on the file, and that
// entry made the type's default. Every failure is ignored.
#pragma once

#include <QString>

inline const char* VfsMimeType() { return "application/x-corvanta-vfs"; }
inline const char* VfsDesktopId() { return "corvanta.desktop"; }

// programPath: the program's own absolute path.
void RegisterFileType(const QString& programPath);
