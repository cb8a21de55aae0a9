// The program-wide objects: the worker, the temporary folder and the one
// instance of each window, created at start-up and kept until exit.
#pragma once

#include <QString>
#include <QStringList>

#include "CorvantaVersion.h"

class TZarvikThread;
class TFrmMain;
class TFrmExtractTo;
class TFrmMessage;
class TFrmAddFile;
class TFrmFileInfo;
class TFrmSelectDir;
class TFrmNewVFS;
class TFrmAbout;
class TFileTypeRegistry;

// The version the title bar and About show.
inline constexpr const char* kProgramVersion = CORVANTA_VERSION;

extern TZarvikThread* Worker;
extern QString TempFolder;  // ends with "/"

extern TFrmMain* FrmMain;
extern TFrmExtractTo* FrmExtractTo;
extern TFrmMessage* FrmMessage;
extern TFrmAddFile* FrmAddFile;
extern TFrmFileInfo* FrmFileInfo;
extern TFrmSelectDir* FrmSelectDir;
extern TFrmNewVFS* FrmNewVFS;
extern TFrmAbout* FrmAbout;

// Creates the windows in start-up order, the main window first. arguments
// are the command-line arguments after the program name; registry answers
// the file-type look-ups (the desktop's own when null).
void CreateForms(const QStringList& arguments, TFileTypeRegistry* registry = nullptr);
// Destroys what CreateForms made (the main window closes first).
void DestroyForms();

// The program: association, application title, windows, message loop.
int RunProgram(int argc, char** argv);
