/*
 * Builds and tears down the program's windows and runs the Qt event loop in between. RunProgram
 * creates the QApplication, CreateForms then fills the global window pointers, and DestroyForms
 * empties them again. The main window is the parent of the dialogs, so it is made first and its
 * deletion takes them along. A registry made here, when the caller passes none, is kept after
 * DestroyForms and reused by a later CreateForms.
 */
#include "AppGlobals.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <memory>

#include "FileAssociation.h"
#include "FormAbout.h"
#include "FormExtractTo.h"
#include "FormFileInfo.h"
#include "FormMessage.h"
#include "FormNewVFS.h"
#include "FormSelectDir.h"
#include "ModalFrames.h"
#include "VFSAddForm.h"
#include "XdgDesktop.h"
#include "XdgFileTypes.h"
#include "Zarvik1.h"
#include "Zarvik_Thread.h"

TZarvikThread* Worker = nullptr;
QString TempFolder;

TFrmMain* FrmMain = nullptr;
TFrmExtractTo* FrmExtractTo = nullptr;
TFrmMessage* FrmMessage = nullptr;
TFrmAddFile* FrmAddFile = nullptr;
TFrmFileInfo* FrmFileInfo = nullptr;
TFrmSelectDir* FrmSelectDir = nullptr;
TFrmNewVFS* FrmNewVFS = nullptr;
TFrmAbout* FrmAbout = nullptr;

namespace {
std::unique_ptr<TFileTypeRegistry> DesktopRegistry;

// Without a desktop environment Qt may know no icon theme, or only hicolor,
// which holds no MIME type icons; take an installed full theme then.
void ChooseIconTheme() {
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& dir : QStringList{XdgDataHome()} + XdgDataDirs())
    if (!paths.contains(dir + QStringLiteral("/icons"))) paths << dir + QStringLiteral("/icons");
  QIcon::setThemeSearchPaths(paths);
  const QString current = QIcon::themeName();
  if (!current.isEmpty() && current != QLatin1String("hicolor")) return;
  // The first name wins that has an index.theme in one of the data directories; with none found,
  // the theme stays as it was.
  for (const char* name : {"Adwaita", "breeze", "gnome", "oxygen", "Tango"})
    for (const QString& dir : QStringList{XdgDataHome()} + XdgDataDirs())
      if (QFileInfo::exists(dir + QStringLiteral("/icons/") + QLatin1String(name) +
                            QStringLiteral("/index.theme"))) {
        QIcon::setThemeName(QLatin1String(name));
        return;
      }
}
}  // namespace

// The resources live in a static library and must be registered by name.
static void InitResources() { Q_INIT_RESOURCE(corvanta); }

void CreateForms(const QStringList& arguments, TFileTypeRegistry* registry) {
  InitResources();
  TModalFrameGuard::Install();
  // ChooseIconTheme runs only on this path, so a caller with its own registry leaves the icon
  // theme untouched.
  if (!registry) {
    if (!DesktopRegistry) {
      ChooseIconTheme();
      DesktopRegistry = std::make_unique<TXdgFileTypeRegistry>();
    }
    registry = DesktopRegistry.get();
  }
  FrmMain = new TFrmMain(arguments, registry);
  FrmExtractTo = new TFrmExtractTo(FrmMain);
  FrmMessage = new TFrmMessage(FrmMain);
  FrmAddFile = new TFrmAddFile(FrmMain);
  FrmFileInfo = new TFrmFileInfo(FrmMain);
  FrmSelectDir = new TFrmSelectDir(FrmMain);
  FrmNewVFS = new TFrmNewVFS(FrmMain);
  FrmAbout = new TFrmAbout(FrmMain);
}

void DestroyForms() {
  // Deleting a widget sends it no close event, so the window is closed first to let its close
  // handling run.
  if (FrmMain) FrmMain->close();
  delete FrmMain;  // the dialogs are its children
  // Deleting the main window left all these pointers dangling; once they are null, a second call
  // does nothing.
  FrmMain = nullptr;
  FrmExtractTo = nullptr;
  FrmMessage = nullptr;
  FrmAddFile = nullptr;
  FrmFileInfo = nullptr;
  FrmSelectDir = nullptr;
  FrmNewVFS = nullptr;
  FrmAbout = nullptr;
}

int RunProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList arguments = QApplication::arguments();
  // Drops the program name, so that only real arguments reach the main window.
  arguments.removeFirst();
  const QString program = QFileInfo(QApplication::applicationFilePath()).absoluteFilePath();
  if (RegistersFileTypeAtStart(program, arguments)) RegisterFileType(program);
  QApplication::setApplicationName(QStringLiteral("Corvanta"));
  CreateForms(arguments);
  FrmMain->show();
  const int rc = app.exec();
  DestroyForms();
  return rc;
}
