// Times the window's own requests, offscreen: the main window opens an
// archive and runs Extract Here (everything, into a folder named after the
// archive beside it) or Defragment, the code paths of those menu commands,
// gauge and all. Prints "open SECONDS" and "extract SECONDS" or
// "defrag SECONDS" on stdout. A message box a request ends with is noted on
// stderr and answered, so a run never waits for a user.
// "browse" instead turns to List View, types a filter into the filter box a keystroke at a time
// and scrolls the listing page by page, and prints "resident MB" after the
// open, "keystroke SECONDS" (the slowest) and "scroll SECONDS" (the slowest
// page, painted).
//
// Usage: corvanta_window_bench extract|defrag|browse ARCHIVE
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTreeView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "AppGlobals.h"
#include "ArchiveModel.h"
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

// The process's resident memory in megabytes, from the kernel's status.
double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// Each keystroke's time runs until the listing has been painted again:
// typed one character at a time, then taken back one at a time.
double SlowestKeystroke(const QString& typed) {
  auto* edit = FrmMain->findChild<QLineEdit*>(QStringLiteral("FilterEdit"));
  QStringList texts;
  for (int n = 1; n <= typed.size(); ++n) texts << typed.left(n);
  for (int n = int(typed.size()) - 1; n >= 0; --n) texts << typed.left(n);
  double slowest = 0;
  for (const QString& text : texts)
    slowest = std::max(slowest, Seconds([&] {
      if (edit) edit->setText(text);
      else FrmMain->Model->SetFilter(text);
      FrmMain->LstReport->viewport()->repaint();
    }));
  return slowest;
}

double SlowestPage(int pages) {
  QScrollBar* bar = FrmMain->LstReport->verticalScrollBar();
  double slowest = 0;
  for (int k = 0; k < pages; ++k) {
    const int to = bar->maximum() * k / std::max(1, pages - 1);
    slowest = std::max(slowest, Seconds([&] {
      bar->setValue(to);
      FrmMain->LstReport->viewport()->repaint();
    }));
  }
  return slowest;
}

// In List View, where every stored file is a row.
void Browse() {
  std::printf("list-view %.3f\n", Seconds([] { FrmMain->Report1Click(); }));
  std::printf("resident %.0f\n", ResidentMegabytes());
  std::printf("rows %d\n", FrmMain->LstReport->model()->rowCount(FrmMain->LstReport->rootIndex()));
  std::printf("scroll %.3f\n", SlowestPage(50));
  std::printf("keystroke %.3f\n", SlowestKeystroke(QStringLiteral("f000123")));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 3 ? argv[1] : "";
  if (kind != "extract" && kind != "defrag" && kind != "browse") {
    std::fprintf(stderr, "usage: corvanta_window_bench extract|defrag|browse ARCHIVE\n");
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
  if (kind == "browse") {
    Browse();
    DestroyForms();
    return 0;
  }
  const bool extract = std::strcmp(argv[1], "extract") == 0;
  const double run = Seconds([&] {
    if (extract) FrmMain->ExtractHereClick();
    else FrmMain->Defragment1Click();
  });
  std::printf("%s %.3f\n", argv[1], run);
  DestroyForms();
  return 0;
}
