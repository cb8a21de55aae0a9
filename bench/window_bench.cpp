// Times the window's own requests, offscreen: the main window opens an
// archive and runs Extract Here (everything, into a folder named after the
// archive beside it) or Defragment, the code paths of those menu commands,
// gauge and all. Prints "open SECONDS" and "extract SECONDS" or
// "defrag SECONDS" on stdout. A message box a request ends with is noted on
// stderr and answered, so a run never waits for a user.
//
// Usage: corvanta_window_bench extract|defrag ARCHIVE
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "AppGlobals.h"
#include "FileTypes.h"
#include "Zarvik1.h"

namespace {

// No desktop look-ups: the listing's type names don't matter here.
class TNoFileTypes : public TFileTypeRegistry {
 public:
  std::optional<TExtensionKey> OpenExtension(const QString&) override { return std::nullopt; }
  std::optional<QString> ClassName(const QString&) override { return std::nullopt; }
  std::optional<TIconLocation> IconLocation(const QString&) override { return std::nullopt; }
  std::optional<TOpenCommand> OpenCommand(const QString&) override { return std::nullopt; }
};

void AnswerMessageBoxes(QObject* owner) {
  auto* poll = new QTimer(owner);
  QObject::connect(poll, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    std::fprintf(stderr, "window_bench: %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
    box->done(QMessageBox::Ok);
  });
  poll->start(50);
}

double Seconds(const std::function<void()>& run) {
  QElapsedTimer clock;
  clock.start();
  run();
  return double(clock.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "extract") != 0 && std::strcmp(argv[1], "defrag") != 0)) {
    std::fprintf(stderr, "usage: corvanta_window_bench extract|defrag ARCHIVE\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The user's remembered folders and listing stay as they are.
  QTemporaryDir settings;
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

  TNoFileTypes types;
  CreateForms({}, &types);
  AnswerMessageBoxes(FrmMain);
  FrmMain->show();
  const QString archive = QString::fromLocal8Bit(argv[2]);
  const double open = Seconds([&] { FrmMain->InitOpen(archive); });
  if (!FrmMain->Archive()) {
    std::fprintf(stderr, "window_bench: %s could not be opened\n", argv[2]);
    return 1;
  }
  std::printf("open %.3f\n", open);
  const bool extract = std::strcmp(argv[1], "extract") == 0;
  const double run = Seconds([&] {
    if (extract) FrmMain->ExtractHereClick();
    else FrmMain->Defragment1Click();
  });
  std::printf("%s %.3f\n", argv[1], run);
  DestroyForms();
  return 0;
}
