#include "AppGlobals.h"

#include <QApplication>
#include <QFileInfo>

#include <memory>

#include "FileAssociation.h"
#include "FormAbout.h"
#include "FormExtractTo.h"
#include "FormFileInfo.h"
#include "FormMessage.h"
#include "FormNewVFS.h"
#include "FormSelectDir.h"
#include "VFSAddForm.h"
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
}  // namespace

// The resources live in a static library and must be registered by name.
static void InitResources() { Q_INIT_RESOURCE(corvanta); }

void CreateForms(const QStringList& arguments, TFileTypeRegistry* registry) {
  InitResources();
  if (!registry) {
    if (!DesktopRegistry) DesktopRegistry = std::make_unique<TXdgFileTypeRegistry>();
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
  if (FrmMain) FrmMain->close();
  delete FrmMain;  // the dialogs are its children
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
  arguments.removeFirst();
  if (arguments.isEmpty()) RegisterFileType(QFileInfo(QApplication::applicationFilePath()).absoluteFilePath());
  QApplication::setApplicationName(QStringLiteral("Corvanta"));
  CreateForms(arguments);
  FrmMain->show();
  const int rc = app.exec();
  DestroyForms();
  return rc;
}
