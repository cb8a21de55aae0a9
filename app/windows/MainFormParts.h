// What the files of the main form share: the headers its commands use and
// a few small helpers. Each command group's file defines TFrmMain's
// members for that group.
#pragma once

#include "Zarvik1.h"

#include <QFontMetrics>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "AddReplaceQuestions.h"
#include "AppGlobals.h"
#include "FormAbout.h"
#include "FormExtractTo.h"
#include "FormFileInfo.h"
#include "FormMessage.h"
#include "FolderTree.h"
#include "FormNewVFS.h"
#include "FormSelectDir.h"
#include "ModalFrames.h"
#include "NameCommands.h"
#include "PreviewDock.h"
#include "ProgressRelay.h"
#include "corvanta/Requests.h"
#include "Settings.h"
#include "SpaceStrip.h"
#include "WindowFlags.h"
#include "corvanta/Names.h"
#include "corvanta/Text.h"
#include "UiText.h"
#include "VFSAddForm.h"
#include "corvanta/Archive.h"
#include "corvanta/Error.h"
#include "XdgDesktop.h"
#include "Zarvik_Thread.h"
#include "DetailsPanel.h"
#include "DragFileList.h"

using corvanta::HasAttr;
using corvanta::NoEntry;
using corvanta::AttrDirectory;
using corvanta::AttrFile;

namespace mainform {

// --version and About give the whole version.
inline const QString kTitle = QStringLiteral(" Corvanta v" CORVANTA_VERSION_SHORT);

// Returns only once the box is closed. Meanwhile exec() runs an event loop of its own, so timers
// and queued calls are still handled; a caller that relies on state read before the box should
// read it again afterwards. It creates a widget, so it may run only in the GUI thread.
inline void Box(QMessageBox::Icon icon, const QString& caption, const QString& text) {
  TMessageBox box(icon, caption, text, QMessageBox::Ok);
  box.exec();
}

// Gives the decimal point of the default locale as a single char, for code that takes no QString.
// The length is tested before the first character is read, and only ASCII is let through, so the
// cast loses nothing. A comma comes back as ','; the Arabic separator U+066B is 1643, not below
// 128, and so becomes '.', as does any point longer than one character.
inline char DecimalPoint() {
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
}

}  // namespace mainform

using mainform::Box;
using mainform::DecimalPoint;
using mainform::kTitle;
