// Opening stored files in their editor with the change watch, and files
// dragged onto the list and out of it, driven offscreen.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QListView>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "AddReplaceQuestions.h"
#include "AppGlobals.h"
#include "FormMessage.h"
#include "GuiTestSupport.h"
#include "VFSAddForm.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "XdgDesktop.h"
#include "XdgFileTypes.h"
#include "UiText.h"
#include "Zarvik1.h"

using namespace guitest;

namespace {

using TArgv = QStringList;

// A double-click as the view makes it: the item is selected first.
void DoubleClick(const QString& stored) {
  // Stored paths use backslashes between names. DisplayPath turns maps\Town\A.dat into the caption
  // maps/Town/A.dat, which both the selection and the row lookup need.
  const QString caption = DisplayPath(stored);  // the list shows "/" between names
  SelectRows({caption});
  FrmMain->LstItemDblClick(RowOf(caption));
}

// What one lookup in an archive gave. Found stays false and Name and Data stay empty when the path
// is not stored.
struct TStoredEntry {
  bool Found = false;
  QString Name;
  QByteArray Data;
};

// Opens the archive afresh and read-only for each call, so a test sees what was written to disk
// and not what the window holds in memory.
TStoredEntry Stored(const QString& archive, const QString& path) {
  vfs::TVFSFile a;
  a.Open(archive.toStdString(), true, {}, vfs::TAccess::ReadOnly);
  TStoredEntry out;
  // The lookup ignores case: "readme.txt" finds an entry stored as Readme.TXT. Name is therefore
  // returned as well, so a test can tell which spelling the archive holds.
  const uint32_t node = a.Tree->FindPath(path.toStdString());
  if (node == vfs::NotFound) return out;
  out.Found = true;
  out.Name = QString::fromStdString(a.Tree->Node(node).Entry->Name);
  // Appending keeps the contents whole if the reader hands them over in several pieces.
  a.ReadFileContents(node, [&](const uint8_t* d, size_t n) {
    out.Data.append(reinterpret_cast<const char*>(d), qsizetype(n));
  });
  return out;
}

// Counts files only, not directories. The fixture gives 5, and dropping a tree of four files in
// two new directories raises that to 9.
uint32_t StoredFileCount(const QString& archive) {
  vfs::TVFSFile a;
  a.Open(archive.toStdString(), true, {}, vfs::TAccess::ReadOnly);
  return a.Tree->FileCount();
}

// Modification time in nanoseconds since the epoch, or 0 when the file cannot be examined.
int64_t MTimeNs(const QString& path) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  // The seconds are widened before the multiplication, so the product is worked out in 64 bits
  // whatever the size of time_t.
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Gives a file an exact modification time, to the nanosecond.
void SetMTimeNs(const QString& path, int64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The first slot is the access time, which UTIME_OMIT leaves as it is. Only the modification
  // time in the second slot changes.
  times[0].tv_nsec = UTIME_OMIT;
  // Splits the count into whole seconds and the rest: 5000001000 ns becomes 5 s and 1000 ns.
  times[1].tv_sec = time_t(ns / 1000000000);
  times[1].tv_nsec = long(ns % 1000000000);
  QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Answers every message box with one button while it lives, noting each;
// the caption "File Changed" marks the change questions.
class TQuestions {
 public:
  // A modal box runs its own event loop inside the call that opened it. The timer ticks in that
  // loop, so boxes raised by a direct call such as HasFilesChanged are answered while that call is
  // still waiting.
  explicit TQuestions(QMessageBox::StandardButton answer) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The property marks a box that has already been noted, so a later tick that still finds it
      // on screen neither counts nor answers it twice.
      if (!box || !box->isVisible() || box->property("seen").toBool()) return;
      box->setProperty("seen", true);
      Titles << box->windowTitle();
      Texts << box->text();
      // Taken before the click, while the question is still up, so it shows whether the main
      // window was blocked at that moment.
      WindowEnabled << FrmMain->isEnabled();
      const bool question = box->windowTitle() == QLatin1String("File Changed");
      // Boxes other than the change question get Ok. One that lacks the wanted button is closed
      // through done(), since a box left open would keep the test waiting.
      if (QAbstractButton* b = box->button(question ? answer : QMessageBox::Ok))
        b->click();
      else
        box->done(answer);
    });
    timer_.start();
  }
  // Counts change questions only, while the lists also hold other boxes, such as errors. The count
  // is therefore no index into them: an answered question followed by an error gives a count of 1
  // and two titles.
  int Count() const { return int(Titles.count(QStringLiteral("File Changed"))); }
  // Titles, Texts and WindowEnabled grow together, one entry a box, so the same index in each
  // belongs to the same box.
  QStringList Titles, Texts;
  QList<bool> WindowEnabled;

 private:
  // Declared after the lists, so it is destroyed before them and its connection, which writes to
  // them, ends first.
  QTimer timer_;
};

}  // namespace

// Each test calls Start to build the forms over a fake file type registry, then drives the main
// window and reads the result back from the archive on disk. Programs the editor code would launch
// are recorded in started_ instead, as init puts a recorder in place of TEditWatch::StartDetached
// and cleanup takes it out again.
class TEditDropTests : public TArchiveSuite {
  Q_OBJECT

  QList<TArgv> started_;
  // The real launcher, kept from before the first test. cleanup puts it back after each test, and
  // editorStartsWithoutAShell uses it to run a program for real.
  std::function<bool(const QString&, const QStringList&)> realStart_;

  // Settings are cleared before the forms are made, so nothing saved by an earlier test shapes
  // them. Without an archive the window stays empty, which the refused drop and terminal tests
  // use. A failed check in here ends only this helper, though the test is still marked as failed.
  void Start(const QString& archive = {}) {
    ClearSettings();
    CreateForms({}, &registry_);
    // The slash at the end belongs to the value: tests build paths by putting a name straight
    // after TempFolder.
    TempFolder = Folder(QStringLiteral("temp")) + QLatin1Char('/');
    FrmMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FrmMain));
    if (!archive.isEmpty()) {
      FrmMain->InitOpen(archive);
      QVERIFY(FrmMain->Archive());
    }
  }
  // The copy a double-click on the stored file opens.
  QString Copy(const QString& path) const { return TEditWatch::CopyPathOf(path); }
  // Two ticks of the change watch: enough for a changed copy that stays put
  // to be asked about, or for the watch of a vanished copy to end.
  static void TwoTicks() {
    FrmMain->HasFilesChanged();
    FrmMain->HasFilesChanged();
  }

  // Leaves Terminal at its default. A test that needs a terminal program sets that field on the
  // result.
  static TFileTypeRegistry::TOpenCommand Command(const QString& exec, const QString& name = {},
                                                 const QString& icon = {},
                                                 const QString& location = {}) {
    return {exec, name, icon, location};
  }
  // Uses one string as both program id and content type, so the entry for ".txt" leads to the
  // command stored under "text/plain".
  TFakeRegistry::TType Type(const QString& program) {
    TFakeRegistry::TType t;
    t.ProgramId = program;
    t.ContentType = program;
    return t;
  }

  // Item views receive mouse and drag events on their viewport, so events must be sent there and
  // to whichever of the two views is showing.
  QWidget* ShownViewport() const {
    return FrmMain->ListViewMode ? FrmMain->LstReport->viewport() : FrmMain->LstIcons->viewport();
  }

  // The events of a drag that enters the list, moves over it and is let
  // go there, as the platform delivers them.
  struct TDropResult {
    // The defaults mean refused, so a stage counts as accepted only after its event said so.
    bool EnterAccepted = false, MoveAccepted = false, DropAccepted = false;
    Qt::DropAction EnterAction = Qt::IgnoreAction, DropAction = Qt::IgnoreAction;
  };
  // Sends all three events even when the first is refused, so a test can check each stage by
  // itself. sendEvent returns after the handlers have run, so the accepted flag and the action can
  // be read straight away.
  TDropResult DragAndDrop(const QMimeData& data) {
    TDropResult r;
    QWidget* target = ShownViewport();
    const QPoint at(10, 10);
    // Copy, move and link are all on offer, so a copy in the result is the list's own choice and
    // not the only one it had.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    r.EnterAccepted = enter.isAccepted();
    r.EnterAction = enter.dropAction();
    QDragMoveEvent move(at + QPoint(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    r.MoveAccepted = move.isAccepted();
    QDropEvent drop(at + QPoint(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    r.DropAccepted = drop.isAccepted();
    r.DropAction = drop.dropAction();
    return r;
  }

  // Answers the next message boxes in turn with answers; the texts they
  // showed. Each must offer No as its default.
  static std::shared_ptr<QStringList> AnswerInTurn(const QList<QMessageBox::StandardButton>& answers) {
    // Shared because the boxes open after this function has returned. The caller keeps the list
    // and reads it once the command is done, while the waiting handlers add to it.
    auto texts = std::make_shared<QStringList>();
    AnswerNext(texts, answers);
    return texts;
  }
  static void AnswerNext(std::shared_ptr<QStringList> texts, QList<QMessageBox::StandardButton> answers) {
    if (answers.isEmpty()) return;
    // Takes one answer off the list and hands the rest on, so the chain ends when the list is
    // empty. A question beyond the given answers gets no handler from here.
    const QMessageBox::StandardButton button = answers.takeFirst();
    // Captures by value, as the handler runs after this call has ended and its locals are gone.
    WhenModal<QMessageBox>([=](QMessageBox* box) {
      *texts << box->text();
      QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
      // The handler for the next box is set up before the click, because the click lets the
      // command go on and it may open its next question at once.
      AnswerNext(texts, answers);
      box->button(button)->click();
    }, 5000);
  }

  // The caller owns the result and keeps it alive through the drag. Paths are passed on as given,
  // so a folder written with a slash at the end keeps it in its address.
  static QMimeData* FileList(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
  }

 private slots:
  void initTestCase() {
    // cleanup destroys the windows after each test. Without this line, closing the last one could
    // ask the application to quit while more tests are to come.
    QApplication::setQuitOnLastWindowClosed(false);
    // Fixes the locale so that formatted text does not depend on the machine running the tests.
    QLocale::setDefault(QLocale::c());
    realStart_ = TEditWatch::StartDetached;
    // The fixture holds five files, which show as four items at the root: Readme.TXT, maps, notes
    // and sounds. Upper case in Readme.TXT, Town and A.dat lets tests tell a stored name from a
    // lowered one.
    game_ = tmp_.filePath(QStringLiteral("game.vfs"));
    MakeArchive(game_, {{QStringLiteral("Readme.TXT"), QByteArray("hello from the archive")},
                        {QStringLiteral("maps\\Town\\A.dat"), Incompressible(1024, 2)},
                        {QStringLiteral("maps\\level1.map"), Compressible(120000)},
                        {QStringLiteral("notes"), QByteArray("no extension")},
                        {QStringLiteral("sounds\\beep.wav"), Incompressible(3072, 4)}});
  }

  // Builds the registry anew for each test, since several change or remove commands. No type is
  // given for .wav, and files without an extension have none either, so both depend on the
  // fallbacks.
  void init() {
    registry_ = TFakeRegistry();
    registry_.Types[".txt"] = Type("text/plain");
    registry_.Types[".dat"] = Type("application/x-game-data");
    registry_.Types[".map"] = Type("application/x-game-map");  // no program of its own
    registry_.Commands["text/plain"] = Command("fake-text-editor --new-window %F");
    // Covers several rules in one line: a quoted program with a space in its path, an icon code
    // that becomes two arguments, a name inside an argument, and the file given as an address.
    registry_.Commands["application/x-game-data"] =
        Command("\"/opt/Data Tools/dataedit\" %i --title=%c %U", "Data Edit", "dataedit",
                "/usr/share/applications/dataedit.desktop");
    started_.clear();
    // Notes the program and its arguments as one list and reports success without starting
    // anything.
    TEditWatch::StartDetached = [this](const QString& program, const QStringList& arguments) {
      started_ << (TArgv{program} + arguments);
      return true;
    };
  }

  void cleanup() {
    // The forms go first, while the recorder is still in place, so nothing they do on the way out
    // can start a program.
    DestroyForms();
    TEditWatch::StartDetached = realStart_;
  }

  // --- the editor -----------------------------------------------------------------

  void execFieldCodes_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<TArgv>("expected");
    // The path has a space and an apostrophe, so a wrong split or missing quoting shows. In the
    // address form only the space is encoded, as %20.
    const QString f = "/tmp/x y/it's.txt";
    const QString u = "file:///tmp/x%20y/it's.txt";
    QTest::newRow("%f") << "ed %f" << "" << TArgv{"ed", f};
    QTest::newRow("%F") << "ed --multi %F" << "" << TArgv{"ed", "--multi", f};
    QTest::newRow("%u") << "ed %u" << "" << TArgv{"ed", u};
    QTest::newRow("%U") << "ed %U" << "" << TArgv{"ed", u};
    // A command with no file code still gets the file, as its last argument.
    QTest::newRow("no file code: appended") << "ed --new" << "" << TArgv{"ed", "--new", f};
    QTest::newRow("%c and %k inside arguments")
        << "ed --title=%c --from %k %f" << "" << TArgv{"ed", "--title=Editor", "--from", "/e.desktop", f};
    // With an icon, %i becomes two arguments, --icon and the icon's name. Without one it leaves no
    // argument at all, not even an empty one.
    QTest::newRow("%i with an icon") << "ed %i %f" << "ic" << TArgv{"ed", "--icon", "ic", f};
    QTest::newRow("%i without an icon") << "ed %i %f" << "" << TArgv{"ed", f};
    QTest::newRow("deprecated codes dropped") << "ed %d %D %n %N %v %m %f" << "" << TArgv{"ed", f};
    QTest::newRow("%% is a percent sign") << "ed --zoom=100%% %f" << "" << TArgv{"ed", "--zoom=100%", f};
    QTest::newRow("quoted program") << "\"/opt/My Editor/ed\" %f" << "" << TArgv{"/opt/My Editor/ed", f};
    // An argument written as "" is kept, unlike a code that expands to nothing, which disappears.
    QTest::newRow("empty quoted argument kept") << "ed \"\" %f" << "" << TArgv{"ed", "", f};
    // A code inside quotes is no argument of its own; a shell line gets
    // the name as one quoted word.
    QTest::newRow("code inside a shell line")
        << "sh -c \"cat %f\"" << "" << TArgv{"sh", "-c", "cat '/tmp/x y/it'\\''s.txt'"};
    // Once %m is dropped no program is left. The file is not appended then, since it would itself
    // stand in the program's place.
    QTest::newRow("nothing to start") << "%m" << "" << TArgv{};
    QTest::newRow("empty") << "" << "" << TArgv{};
  }

  void execFieldCodes() {
    QFETCH(QString, exec);
    QFETCH(QString, icon);
    QFETCH(TArgv, expected);
    QCOMPARE(ExpandExec(exec, "/tmp/x y/it's.txt", "Editor", icon, "/e.desktop"), expected);
  }

  void terminalProgramsRunInATerminal_data() {
    QTest::addColumn<QStringList>("tools");  // what the search path holds
    QTest::addColumn<TArgv>("expected");
    const QString f = "/tmp/notes.txt";
    // With both tools present the first one wins. It takes the program directly, while
    // x-terminal-emulator needs -e before it.
    QTest::newRow("xdg-terminal-exec first")
        << QStringList{"xdg-terminal-exec", "x-terminal-emulator"} << TArgv{"xdg-terminal-exec", "vi", f};
    QTest::newRow("x-terminal-emulator -e")
        << QStringList{"x-terminal-emulator"} << TArgv{"x-terminal-emulator", "-e", "vi", f};
    // No terminal: the program is passed over, as if none were registered.
    QTest::newRow("no terminal") << QStringList{} << TArgv{"xdg-open", f};
  }

  // Replaces the search path with a folder of stub scripts, so terminals installed on the machine
  // cannot affect the result. Only the argument list is worked out and nothing is started.
  void terminalProgramsRunInATerminal() {
    QFETCH(QStringList, tools);
    QFETCH(TArgv, expected);
    const QString bin = Folder("bin");
    for (const QString& tool : tools) {
      WriteFile(bin + "/" + tool, "#!/bin/sh\n");
      // A search along PATH passes over files that may not be executed, so the stubs need the
      // owner's execute permission.
      QFile::setPermissions(bin + "/" + tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8());
    auto command = Command("vi %F");
    command.Terminal = true;
    registry_.Commands["text/plain"] = command;
    Start();
    // The first argument is the name whose extension picks the program, and the second is the path
    // put into the command.
    const TArgv arguments = FrmMain->EditWatch->EditorArguments("notes.txt", "/tmp/notes.txt");
    // Put back before the comparison: a failed QCOMPARE leaves the test at once and would
    // otherwise pass the changed path on to later tests.
    qputenv("PATH", path);
    QCOMPARE(arguments, expected);
  }

  // Uses the real registry on desktop files written to a temporary folder that the XDG variables
  // point at. All lookups come before the variables are restored and all checks after, so a failed
  // check cannot leave them changed.
  void desktopEditorLookup() {
    QTemporaryDir dir;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    // Whether the system already names a program for the log type decides
    // whether its parent's default can show.
    const bool logTaken = DefaultApplication("text/x-log").has_value();
    WriteFile(dir.filePath("data/applications/acme-c.desktop"),
              "[Desktop Entry]\nType=Application\nName=Acme C\nIcon=acme\nExec=acme-c --line=1 %f\n");
    WriteFile(dir.filePath("data/applications/plain.desktop"),
              "[Desktop Entry]\nType=Application\nName=Plain\nExec=plain-edit %U\nTerminal=true\n");
    WriteFile(dir.filePath("config/mimeapps.list"),
              "[Default Applications]\ntext/x-csrc=acme-c.desktop\ntext/plain=plain.desktop\n");
    TXdgFileTypeRegistry registry;
    const auto key = registry.OpenExtension(".c");
    // Looks up the command only when the extension was found. A missing key then shows as a failed
    // check below instead of being dereferenced here.
    const auto c = key ? registry.OpenCommand(key->ProgramId) : std::nullopt;
    const auto text = registry.OpenCommand("text/plain");
    const auto log = registry.OpenCommand("text/x-log");
    // A variable that was not set comes back as an empty one, which the XDG base directory rules
    // treat alike.
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_CONFIG_HOME", oldConfig);

    QVERIFY(key.has_value());
    QCOMPARE(key->ProgramId, QStringLiteral("text/x-csrc"));
    QVERIFY(c.has_value());
    QCOMPARE(c->Exec, QStringLiteral("acme-c --line=1 %f"));
    QCOMPARE(c->Name, QStringLiteral("Acme C"));
    QCOMPARE(c->Icon, QStringLiteral("acme"));
    QCOMPARE(c->Location, dir.filePath("data/applications/acme-c.desktop"));
    QVERIFY(!c->Terminal);
    QVERIFY(text.has_value() && text->Terminal);
    // A type with no default of its own is opened as its parent type is.
    if (!logTaken) {
      QVERIFY(log.has_value());
      // text/x-log is a kind of text/plain, so it gets the command of plain.desktop, which
      // mimeapps.list names for plain text.
      QCOMPARE(log->Exec, QStringLiteral("plain-edit %U"));
    }
  }

  void doubleClickStartsTheEditor_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("copyName");
    QTest::addColumn<QString>("program");
    QTest::newRow("type's own program, name lower case") << "Readme.TXT" << "readme.txt" << "text";
    // Only the file's own name is put in lower case. The directories keep their spelling, so Town
    // stays as it is while A.dat becomes a.dat.
    QTest::newRow("program with field codes") << "maps\\Town\\A.dat" << "maps/Town/a.dat" << "data";
    QTest::newRow("type without a program: plain text's") << "maps\\level1.map" << "maps/level1.map"
                                                          << "text";
    QTest::newRow("no extension: plain text's") << "notes" << "notes" << "text";
    QTest::newRow("nothing registered: xdg-open") << "sounds\\beep.wav" << "sounds/beep.wav"
                                                 << "xdg-open";
  }

  void doubleClickStartsTheEditor() {
    QFETCH(QString, stored);
    QFETCH(QString, copyName);
    QFETCH(QString, program);
    // The .wav file has no type and would fall back to the plain text program. With that removed
    // as well, xdg-open is what remains.
    if (program == "xdg-open") registry_.Commands.remove("text/plain");
    Start(Game());
    // List View shows stored files from every directory by their path, so a nested file can be
    // selected without entering its directories.
    FrmMain->Report1Click();
    DoubleClick(stored);
    const QString copy = TempFolder + copyName;
    QCOMPARE(Copy(stored), copy);
    TArgv expected;
    if (program == "text") expected = {"fake-text-editor", "--new-window", copy};
    else if (program == "data")
      expected = {"/opt/Data Tools/dataedit", "--icon", "dataedit", "--title=Data Edit",
                  QUrl::fromLocalFile(copy).toString(QUrl::FullyEncoded)};
    else expected = {"xdg-open", copy};
    QCOMPARE(started_, QList<TArgv>{expected});
    QCOMPARE(ReadFile(copy), Stored(game_, stored).Data);
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 1);
    QVERIFY(FrmMain->EditWatch->Watching);
    QVERIFY(FrmMain->EditWatch->FileWatch->isActive());
    // The watch keeps the stored path in lower case, in line with lookups that ignore case.
    QCOMPARE(FrmMain->EditWatch->FileMonitorList[0].ArchivePath, stored.toLower());
    // Only the stored file's own folder below the temporary folder.
    QVERIFY(QFileInfo(copy).absolutePath().startsWith(QDir(TempFolder).absolutePath()));
  }

  // Sends the four events of a real double-click and expects exactly one start, so neither the
  // first click nor the last release may open the file too.
  void doubleClickWithTheMouse() {
    Start(Game());
    FrmMain->Report1Click();
    const int row = RowOf("Readme.TXT");
    const QRect rect = FrmMain->LstReport->visualRect(FrmMain->Model->index(row, 0));
    QWidget* viewport = FrmMain->LstReport->viewport();
    const QPoint at = rect.center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      // The buttons argument of a mouse event tells what is held after it, so a release carries
      // none.
      const bool down = type != QEvent::MouseButtonRelease;
      QMouseEvent e(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &e);
    }
    QCOMPARE(started_.size(), 1);
    QCOMPARE(started_[0].last(), TempFolder + "readme.txt");
  }

  void editorStartsWithoutAShell() {
    // The stored name reads as commands to a shell; cp gets it as one argument.
    const QString archive = tmp_.filePath("odd.vfs");
    // If a shell read this name, it would run touch and leave a file called pwned. The checks
    // below look for it in the current folder and in the temporary one.
    const QString name = "it's $(touch pwned); `x`.txt";
    MakeArchive(archive, {{name, QByteArray("odd name")}});
    const QString seen = Folder("seen") + "/seen copy.txt";
    // cp stands in for an editor: it copies the file it was given to a place the test can read.
    // That place has a space in its path, so it is quoted to stay one argument.
    registry_.Commands["text/plain"] = Command("cp %f " + QuoteExecArgument(seen));
    TEditWatch::StartDetached = realStart_;
    Start(archive);
    FrmMain->Report1Click();
    DoubleClick(name);
    // The program runs detached from the test, so its result has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(seen), QByteArray("odd name"), 20000);
    QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
    QVERIFY(!QFile::exists(TempFolder + "pwned"));
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 1);
  }

  void temporaryFolderIsPrivate() {
    Start(Game());
    FrmMain->Report1Click();
    // A folder someone else could enter is closed; a link in its place is
    // not followed.
    const QString open = Folder("open");
    // Qt keeps permissions as hexadecimal digits for owner, user, group and others. 7777 gives
    // read, write and execute to them all.
    QFile::setPermissions(open, QFileDevice::Permissions(0x7777));
    TempFolder = open + "/";
    // A real folder stays in use and only loses the access of others, so TempFolder must be
    // unchanged afterwards.
    QVERIFY(TEditWatch::EnsureTempFolder());
    QCOMPARE(TempFolder, open + "/");
    QCOMPARE(QFileInfo(open).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                              QFileDevice::WriteOther),
             QFileDevice::Permissions());

    const QString elsewhere = Folder("elsewhere");
    const QString link = tmp_.filePath("link" + QString::number(++serial_));
    QVERIFY(QFile::link(elsewhere, link));
    TempFolder = link + "/";
    QVERIFY(TEditWatch::EnsureTempFolder());
    // Still succeeds for a link, but by moving TempFolder to another folder.
    QVERIFY(TempFolder != link + "/");
    // The slash at the end is cut off for the link test, because a path ending in a slash names
    // what the link leads to and not the link itself.
    QVERIFY(QFileInfo(TempFolder).isDir() && !QFileInfo(TempFolder.chopped(1)).isSymLink());
    DoubleClick("Readme.TXT");
    QVERIFY(QFile::exists(TempFolder + "readme.txt"));
    QVERIFY(QDir(elsewhere).isEmpty());
    // The replacement lies at a place EnsureTempFolder chose, so the test removes it itself.
    QDir(TempFolder).removeRecursively();
  }

  void failedExtractionOpensNothing() {
    // A stored name that would climb out of the temporary folder.
    const QString archive = tmp_.filePath("unsafe.vfs");
    MakeArchive(archive, {{QStringLiteral("evil.txt"), QByteArray("evil")}});
    // The name is changed inside the finished archive. Joined to the temporary folder, ../evil
    // would name a file next to that folder instead of in it.
    QVERIFY(RenameRootEntry(archive, "evil.txt", "../evil"));

    Start(archive);
    FrmMain->Report1Click();
    TQuestions boxes(QMessageBox::Ok);
    DoubleClick("../evil");
    // The list holds each box that appeared, so this also shows that one message was given and
    // nothing more was asked.
    QCOMPARE(boxes.Titles, QStringList{"Extract"});
    QVERIFY(started_.isEmpty());
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 0);
    QVERIFY(!FrmMain->EditWatch->FileWatch->isActive());
    QVERIFY(!QFile::exists(QFileInfo(TempFolder + "../evil").absoluteFilePath()));
  }

  // --- the change watch -------------------------------------------------------------

  void changedCopyIsOfferedBack_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes stores it") << true;
    QTest::newRow("No leaves both") << false;
  }

  void changedCopyIsOfferedBack() {
    QFETCH(bool, yes);
    const QString archive = Game();
    Start(archive);
    FrmMain->Report1Click();
    DoubleClick("Readme.TXT");
    const QString copy = Copy("Readme.TXT");
    const int64_t age = MTimeNs(copy);
    WriteFile(copy, "edited in the editor");
    // The time is moved on by a full second, so the change shows even where the file system keeps
    // coarse times.
    SetMTimeNs(copy, age + 1000000000);

    TQuestions questions(yes ? QMessageBox::Yes : QMessageBox::No);
    FrmMain->HasFilesChanged();  // seen once: it may still be being written
    QCOMPARE(questions.Count(), 0);
    FrmMain->HasFilesChanged();
    QCOMPARE(questions.Count(), 1);
    QCOMPARE(questions.Texts[0], QStringLiteral("readme.txt was changed. Re-add to VFS?"));
    QCOMPARE(questions.WindowEnabled[0], false);
    QVERIFY(FrmMain->isEnabled());
    // The watch ends with either answer, which is why the later save at the end of this test
    // brings no second question.
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 0);
    QVERIFY(!FrmMain->EditWatch->Watching);
    QVERIFY(!FrmMain->EditWatch->FileWatch->isActive());

    // The lower case path finds the entry in both cases. After Yes the entry has taken the copy's
    // name, readme.txt, and after No it is still Readme.TXT.
    const TStoredEntry stored = Stored(archive, "readme.txt");
    QVERIFY(stored.Found);
    // Still five: the edited copy takes the place of the stored file and is not added beside it.
    QCOMPARE(StoredFileCount(archive), 5u);
    if (yes) {
      QCOMPARE(stored.Data, QByteArray("edited in the editor"));
      QCOMPARE(stored.Name, QStringLiteral("readme.txt"));
      QVERIFY(Captions().contains("readme.txt"));
      QVERIFY(!QFile::exists(copy));
    } else {
      QCOMPARE(stored.Data, QByteArray("hello from the archive"));
      QCOMPARE(stored.Name, QStringLiteral("Readme.TXT"));
      QCOMPARE(ReadFile(copy), QByteArray("edited in the editor"));
    }

    // One question per opening: a later save asks nothing.
    WriteFile(copy, "saved once more");
    SetMTimeNs(copy, age + 2000000000);
    TwoTicks();
    QCOMPARE(questions.Count(), 1);
  }

  void savesTheOldClockMissed_data() {
    QTest::addColumn<QString>("save");
    QTest::addColumn<bool>("asked");
    QTest::newRow("same size, a microsecond later") << "later" << true;
    QTest::newRow("other size, time put back") << "resized" << true;
    QTest::newRow("new file renamed over it, same size and time") << "renamed" << true;
    QTest::newRow("untouched") << "none" << false;
  }

  // Each kind of save leaves something unchanged that a simple check might rely on: the size, the
  // time or, for the renamed file, both. In that last case only the file's identity tells the two
  // apart.
  void savesTheOldClockMissed() {
    QFETCH(QString, save);
    QFETCH(bool, asked);
    Start(Game());
    FrmMain->Report1Click();
    DoubleClick("Readme.TXT");
    const QString copy = Copy("Readme.TXT");
    const QByteArray before = ReadFile(copy);
    const int64_t age = MTimeNs(copy);
    // As long as the original but with other bytes, so the size gives no hint of the change.
    QByteArray same(before.size(), 'x');
    if (save == "later") {
      WriteFile(copy, same);
      SetMTimeNs(copy, age + 1000);
    } else if (save == "resized") {
      WriteFile(copy, before + "!");
      SetMTimeNs(copy, age);
    } else if (save == "renamed") {
      const QString fresh = copy + ".new";
      WriteFile(fresh, same);
      SetMTimeNs(fresh, age);
      // std::rename replaces an existing target, as editors do when they save. QFile::rename would
      // refuse because the copy is still there.
      QCOMPARE(std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(copy).constData()),
               0);
    }
    TQuestions questions(QMessageBox::No);
    TwoTicks();
    QCOMPARE(questions.Count(), asked ? 1 : 0);
    // A question ends the watch, so one is left only where nothing was asked.
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), asked ? 0 : 1);
  }

  void copyIsAskedAboutOnceSettled() {
    Start(Game());
    FrmMain->Report1Click();
    TQuestions questions(QMessageBox::No);

    // Still growing between two ticks: no question until it stays put.
    DoubleClick("Readme.TXT");
    const QString copy = Copy("Readme.TXT");
    const int64_t age = MTimeNs(copy);
    // The first tick notes "part", the second finds a different state and starts over, and only
    // the third sees the same state twice and asks.
    WriteFile(copy, "part");
    SetMTimeNs(copy, age + 1000000000);
    FrmMain->HasFilesChanged();
    WriteFile(copy, "part and the rest");
    SetMTimeNs(copy, age + 2000000000);
    FrmMain->HasFilesChanged();
    QCOMPARE(questions.Count(), 0);
    FrmMain->HasFilesChanged();
    QCOMPARE(questions.Count(), 1);

    // Moved aside for a tick while the editor writes the new copy.
    DoubleClick("Readme.TXT");
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 1);
    // One tick without the copy does not end the watch. The new file then needs two ticks of its
    // own before the question comes.
    QVERIFY(QFile::rename(copy, copy + "~"));
    FrmMain->HasFilesChanged();
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 1);
    WriteFile(copy, "written anew");
    TwoTicks();
    QCOMPARE(questions.Count(), 2);

    // Gone for good: the watch ends without a question.
    DoubleClick("Readme.TXT");
    QVERIFY(QFile::remove(copy));
    // Two ticks in a row without the copy are taken as a removal.
    TwoTicks();
    QCOMPARE(questions.Count(), 2);
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 0);
    QVERIFY(!FrmMain->EditWatch->FileWatch->isActive());
  }

  void saveWithinASecondIsCaughtByTheTimer() {
    Start(Game());
    FrmMain->Report1Click();
    TQuestions questions(QMessageBox::No);
    DoubleClick("maps\\Town\\A.dat");
    const QString copy = Copy("maps\\Town\\A.dat");
    const int64_t age = MTimeNs(copy);
    WriteFile(copy, Incompressible(1024, 99));  // the same size
    SetMTimeNs(copy, age + 1000000);            // a millisecond after the extraction
    // No tick is made by hand here, so the question can come only from the running FileWatch
    // timer.
    QTRY_COMPARE_WITH_TIMEOUT(questions.Count(), 1, 20000);
    QCOMPARE(questions.Texts[0], QStringLiteral("a.dat was changed. Re-add to VFS?"));
    QVERIFY(!FrmMain->EditWatch->FileWatch->isActive());
  }

  void watchesSkipWhileTheWindowIsBusy() {
    Start(Game());
    FrmMain->Report1Click();
    DoubleClick("Readme.TXT");
    const QString copy = Copy("Readme.TXT");
    // The new text has another length than the stored 22 bytes, so the change is seen without
    // setting the time.
    WriteFile(copy, "changed");
    TQuestions questions(QMessageBox::No);
    FrmMain->setEnabled(false);
    // Ticks while the window is disabled are skipped and the change is not lost: two ticks after
    // enabling bring the question.
    TwoTicks();
    QCOMPARE(questions.Count(), 0);
    FrmMain->setEnabled(true);
    TwoTicks();
    QCOMPARE(questions.Count(), 1);
  }

  void reopeningRestartsTheWatch() {
    Start(Game());
    FrmMain->Report1Click();
    TQuestions questions(QMessageBox::No);
    DoubleClick("Readme.TXT");
    const QString copy = Copy("Readme.TXT");
    const int64_t age = MTimeNs(copy);
    WriteFile(copy, "edited, then opened again");
    SetMTimeNs(copy, age + 1000000000);
    // This tick notes the edit, so one more would ask about it. Opening the file again has to
    // forget that as well as write the stored contents over the edit.
    FrmMain->HasFilesChanged();

    DoubleClick("Readme.TXT");
    QCOMPARE(started_.size(), 2);
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 1);
    QCOMPARE(ReadFile(copy), QByteArray("hello from the archive"));
    TwoTicks();
    QCOMPARE(questions.Count(), 0);

    WriteFile(copy, "edited after the reopening");
    // Counted from the time the new write gave the file, so the result differs from what the
    // second opening recorded.
    SetMTimeNs(copy, MTimeNs(copy) + 1000000000);
    TwoTicks();
    QCOMPARE(questions.Count(), 1);
  }

  void openingAnotherArchiveEndsAllWatches() {
    Start(Game());
    FrmMain->Report1Click();
    DoubleClick("Readme.TXT");
    DoubleClick("maps\\Town\\A.dat");
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 2);
    const QString first = Copy("Readme.TXT"), second = Copy("maps\\Town\\A.dat");
    WriteFile(first, "changed before the other archive opened");

    // The changed copy would be asked about at the next ticks. Its watch has to end here, as it
    // belongs to the archive that was open before, but both copies stay on disk.
    FrmMain->InitOpen(Game());
    QCOMPARE(FrmMain->EditWatch->ActiveWatchCount(), 0);
    QVERIFY(FrmMain->EditWatch->FileMonitorList.empty());
    QVERIFY(!FrmMain->EditWatch->Watching);
    QVERIFY(!FrmMain->EditWatch->FileWatch->isActive());
    QVERIFY(QFile::exists(first) && QFile::exists(second));
    TQuestions questions(QMessageBox::No);
    TwoTicks();
    QCOMPARE(questions.Count(), 0);
  }

  void reAddOfARemovedEntryStoresNothing() {
    const QString archive = Game();
    Start(archive);
    FrmMain->Report1Click();
    DoubleClick("notes");
    const QString copy = Copy("notes");
    // The stored file goes while its copy is watched.
    SelectRows({"notes"});
    // Set up before the command, which asks its question and waits for the answer before it
    // returns.
    AnswerBox(QMessageBox::Yes);
    FrmMain->DeleteFile1Click();
    WriteFile(copy, "edited after the delete");
    // Made after the delete, so its lists hold only what the change watch brings up.
    TQuestions questions(QMessageBox::Yes);
    TwoTicks();
    QCOMPARE(questions.Count(), 1);
    QVERIFY(!Stored(archive, "notes").Found);
    QCOMPARE(StoredFileCount(archive), 4u);
    // Nothing stored the edits, so the user is told and the copy stays.
    const qsizetype error = questions.Titles.indexOf("Error");
    QVERIFY2(error >= 0 && questions.Texts[error].contains("no longer stored"), qPrintable(questions.Texts.join('|')));
    QCOMPARE(ReadFile(copy), QByteArray("edited after the delete"));
  }

  void failedReAddKeepsTheCopy() {
    // An archive with no room for the edited copy.
    const QString archive = tmp_.filePath("tiny.vfs");
    TGeometry g;
    // Four clusters of 512 bytes hold 2048 bytes, while the edit has 8000 that compression cannot
    // shrink to fit.
    g.ClusterSize = 512;
    g.NumClusters = 4;
    MakeArchive(archive, {{QStringLiteral("small.txt"), QByteArray("small")}}, {}, g);
    Start(archive);
    FrmMain->Report1Click();
    DoubleClick("small.txt");
    const QString copy = Copy("small.txt");
    WriteFile(copy, Incompressible(8000));
    TQuestions questions(QMessageBox::Yes);
    TwoTicks();
    QCOMPARE(questions.Count(), 1);
    QVERIFY(questions.Titles.contains("Error"));
    // A re-add that fails must leave the old contents in place, and the edited copy remains as the
    // only place with the new ones.
    QCOMPARE(Stored(archive, "small.txt").Data, QByteArray("small"));
    QCOMPARE(ReadFile(copy), Incompressible(8000));
  }

  // --- drops ---------------------------------------------------------------------------

  void dropFilesAndFolders_data() {
    QTest::addColumn<bool>("listView");
    QTest::addColumn<QString>("into");  // the directory Explorer View shows
    QTest::newRow("List View: the root") << true << "";
    QTest::newRow("Explorer View at the root") << false << "";
    QTest::newRow("Explorer View inside a directory") << false << "maps\\Town";
  }

  void dropFilesAndFolders() {
    QFETCH(bool, listView);
    QFETCH(QString, into);
    const QString archive = Game();
    Start(archive);
    if (listView) FrmMain->Report1Click();
    // Explorer View shows one directory at a time, so maps\Town is entered in two steps. An empty
    // path gives no steps and stays at the root.
    for (const QString& d : into.split('\\', Qt::SkipEmptyParts)) {
      FrmMain->LstItemDblClick(RowOf(d));
      QVERIFY(started_.isEmpty());  // directories are entered, not opened
    }
    const QString src = Folder("src");
    WriteFile(src + "/one.txt", "one");
    WriteFile(src + "/two.bin", "two");
    WriteFile(src + "/pack/x.txt", "x");
    WriteFile(src + "/pack/sub/y.txt", "y");
    // The folder is given with a slash at the end, and its files must still be stored below pack.
    std::unique_ptr<QMimeData> data(FileList({src + "/one.txt", src + "/pack/", src + "/two.bin"}));

    const TDropResult r = DragAndDrop(*data);
    QVERIFY(r.EnterAccepted && r.MoveAccepted && r.DropAccepted);
    QCOMPARE(r.EnterAction, Qt::CopyAction);
    QCOMPARE(r.DropAction, Qt::CopyAction);
    QVERIFY(!FrmMessage->isVisible());
    // Inside maps\Town the first file is expected at maps\Town\one.txt, and at the root just at
    // one.txt.
    const QString prefix = into.isEmpty() ? QString() : into + "\\";
    QCOMPARE(Stored(archive, prefix + "one.txt").Data, QByteArray("one"));
    QCOMPARE(Stored(archive, prefix + "two.bin").Data, QByteArray("two"));
    QCOMPARE(Stored(archive, prefix + "pack\\x.txt").Data, QByteArray("x"));
    QCOMPARE(Stored(archive, prefix + "pack\\sub\\y.txt").Data, QByteArray("y"));
    QCOMPARE(StoredFileCount(archive), 9u);
    // The list shows what was dropped.
    QVERIFY(Captions().contains("one.txt"));
    // Only Explorer View has rows for directories. List View shows the files below them instead.
    if (!listView) QVERIFY(Captions().contains("pack"));

    // The drop leaves no mark: the next add dialog starts empty.
    QVERIFY(!FrmAddFile->PreFilled);
    // Stays -1 if the dialog never opens, which the comparison with 0 then reports.
    int listed = -1;
    WhenModal<TFrmAddFile>([&](TFrmAddFile* d) {
      listed = d->Lst->topLevelItemCount();
      QTest::mouseClick(d->Button3, Qt::LeftButton);
    });
    FrmMain->AddFile1Click();
    QCOMPARE(listed, 0);
    QCOMPARE(StoredFileCount(archive), 9u);
  }

  void dropReplacesAStoredFile() {
    const QString archive = Game();
    Start(archive);
    FrmMain->Report1Click();
    const QString src = Folder("src");
    WriteFile(src + "/readme.txt", "dropped over the stored one");
    std::unique_ptr<QMimeData> data(FileList({src + "/readme.txt"}));
    auto asked = AnswerInTurn({QMessageBox::Yes});
    QVERIFY(DragAndDrop(*data).DropAccepted);
    // The question shows the stored spelling, Readme.TXT, although the dropped file is readme.txt.
    // After the replacement the archive has the dropped file's spelling.
    QCOMPARE(*asked, QStringList{"Replace 1 stored file at the top level?\n\nReadme.TXT"});
    const TStoredEntry stored = Stored(archive, "readme.txt");
    QCOMPARE(stored.Data, QByteArray("dropped over the stored one"));
    QCOMPARE(stored.Name, QStringLiteral("readme.txt"));
    QCOMPARE(StoredFileCount(archive), 5u);
  }

  // Each question's answer, in turn: a folder of files (Yes, Yes to All, No,
  // Cancel) and every directory a file would replace.
  void replaceQuestions_data() {
    QTest::addColumn<bool>("drop");  // else Add Files
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
    QTest::addColumn<QStringList>("replaced");  // of readme, level1.map, a.dat, the directory sounds
    QTest::addColumn<bool>("freshAdded");
    using B = QMessageBox;
    const QStringList all{"readme", "level1.map", "a.dat", "sounds"};
    // The answers go to the directory sounds first, then to the top level, maps and maps/Town.
    QTest::newRow("drop: yes to every question") << true << QList{B::Yes, B::Yes, B::Yes, B::Yes} << all << true;
    // Yes to All settles the folders that are left, so two answers cover all four questions.
    QTest::newRow("add: yes to the directory, then yes to all")
        << false << QList{B::Yes, B::YesToAll} << all << true;
    QTest::newRow("drop: no to the directory and the top level")
        << true << QList{B::No, B::No, B::Yes, B::Yes} << QStringList{"level1.map", "a.dat"} << true;
    QTest::newRow("add: no to all but maps/Town")
        << false << QList{B::No, B::No, B::No, B::Yes} << QStringList{"a.dat"} << true;
    QTest::newRow("drop: cancel at the directory") << true << QList{B::Cancel} << QStringList{} << false;
    // Nothing is stored even for the questions already answered with Yes, because the cancel
    // applies to the whole add.
    QTest::newRow("add: cancel at the second folder")
        << false << QList{B::Yes, B::Yes, B::Cancel} << QStringList{} << false;
  }

  void replaceQuestions() {
    QFETCH(bool, drop);
    QFETCH(QList<QMessageBox::StandardButton>, answers);
    QFETCH(QStringList, replaced);
    QFETCH(bool, freshAdded);
    const QString archive = Game();
    Start(archive);
    FrmMain->Report1Click();
    const QString src = Folder("src");
    // Only fresh.txt meets nothing stored. Of the others, readme.txt, level1.map and A.dat each
    // meet a file of their name, and sounds meets a directory.
    WriteFile(src + "/readme.txt", "new readme");
    WriteFile(src + "/fresh.txt", "fresh");
    WriteFile(src + "/sounds", "a file where a directory is");
    WriteFile(src + "/maps/level1.map", "new map");
    WriteFile(src + "/maps/Town/A.dat", "new a");
    const QStringList sources{src + "/readme.txt", src + "/fresh.txt", src + "/sounds", src + "/maps"};
    const QByteArray before = ReadFile(archive);

    // Has to be in place before the drop or the dialog starts, as both wait inside their
    // questions.
    auto asked = AnswerInTurn(answers);
    if (drop) {
      std::unique_ptr<QMimeData> data(FileList(sources));
      // Adding fresh.txt brings no question, so it is stored unless the whole action was
      // cancelled. The same flag therefore tells whether the drop was accepted.
      QCOMPARE(DragAndDrop(*data).DropAccepted, freshAdded);
    } else {
      WhenModal<TFrmAddFile>([&](TFrmAddFile* d) {
        for (const QString& source : sources) d->AddPath(source);
        d->OKEnabled();
        QTest::mouseClick(d->OKButton, Qt::LeftButton);
      });
      FrmMain->AddFile1Click();
    }
    const QStringList questions{
        "Replace the directory sounds and the 1 entry below it with a file?",
        "Replace 1 stored file at the top level?\n\nReadme.TXT",
        "Replace 1 stored file in maps?\n\nlevel1.map",
        "Replace 1 stored file in maps/Town?\n\nA.dat",
    };
    // The questions come in a fixed order, and Cancel or Yes to All ends them early. Those asked
    // are therefore the first ones of the list, as many as there were answers.
    QCOMPARE(*asked, questions.mid(0, answers.size()));
    if (!freshAdded) {
      // A cancel must leave the archive file the same byte for byte.
      QCOMPARE(ReadFile(archive), before);
      return;
    }
    QCOMPARE(Stored(archive, "fresh.txt").Data, QByteArray("fresh"));
    // Compares two truth values, so it fails both when a wanted replacement is missing and when an
    // unwanted one was made.
    QCOMPARE(Stored(archive, "readme.txt").Data == "new readme", replaced.contains("readme"));
    QCOMPARE(Stored(archive, "maps\\level1.map").Data == "new map", replaced.contains("level1.map"));
    QCOMPARE(Stored(archive, "maps\\Town\\A.dat").Data == "new a", replaced.contains("a.dat"));
    QCOMPARE(Stored(archive, "sounds").Data == "a file where a directory is", replaced.contains("sounds"));
    // A file that takes the place of a directory also removes what was stored below it.
    QCOMPARE(Stored(archive, "sounds\\beep.wav").Found, !replaced.contains("sounds"));
  }

  void replaceQuestionListsTenNames() {
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) names.push_back(QStringLiteral("maps\\pause_%1.png").arg(i, 4, 10, QLatin1Char('0')).toStdString());
    const QStringList lines = FilesReplaceQuestion("maps", names).split('\n');
    QCOMPARE(lines.first(), "Replace 12 stored files in maps?");
    QCOMPARE(lines.mid(2, 1), QStringList{"pause_0001.png"});
    // The question, a blank line, ten names and a closing line make 13. The twelve files leave two
    // for "and 2 more".
    QCOMPARE(lines.size(), 2 + 10 + 1);
    QCOMPARE(lines.last(), "and 2 more");
  }

  void dropsRefused_data() {
    QTest::addColumn<QString>("offer");
    QTest::addColumn<bool>("archiveOpen");
    QTest::newRow("text, no file list") << "text" << true;
    QTest::newRow("only remote addresses") << "remote" << true;
    QTest::newRow("files with no archive open") << "files" << false;
  }

  void dropsRefused() {
    QFETCH(QString, offer);
    QFETCH(bool, archiveOpen);
    const QString archive = Game();
    Start(archiveOpen ? archive : QString());
    const QString src = Folder("src");
    WriteFile(src + "/one.txt", "one");
    QMimeData data;
    // The text is the path of a real file, so the refusal is due to the kind of data and not to a
    // missing file.
    if (offer == "text") data.setText(src + "/one.txt");
    else if (offer == "remote") data.setUrls({QUrl("https://example.test/one.txt")});
    else data.setUrls({QUrl::fromLocalFile(src + "/one.txt")});

    const TDropResult r = DragAndDrop(data);
    QVERIFY(!r.EnterAccepted && !r.MoveAccepted && !r.DropAccepted);
    // The drop handler refuses it too when it is reached.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Called directly, as a platform does not deliver a drop after the list has refused the drag.
    FrmMain->LstOLEDragDrop(&drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::IgnoreAction);
    QCOMPARE(StoredFileCount(archive), 5u);
    QCOMPARE(FrmAddFile->Lst->topLevelItemCount(), 0);
  }

  // --- dragging out ------------------------------------------------------------------

  void dragOutLeavesTheFilesOnDisk() {
    const QString archive = Game();
    Start(archive);  // Explorer View at the root
    SelectRows({"maps", "Readme.TXT"});
    QList<QUrl> offered;
    auto render = FrmMain->Model->DragData;
    // Wraps the function that renders the dragged files, so the test learns the addresses offered
    // while the drag itself runs unchanged.
    FrmMain->Model->DragData = [&](const QList<int>& rows) {
      QMimeData* data = render(rows);
      if (data) offered = data->urls();
      return data;
    };
    // Pressed on a selected item, moved away with the button held.
    QWidget* viewport = FrmMain->LstIcons->viewport();
    // Brings the item positions up to date, so the rectangle asked for next is where the item
    // lies.
    FrmMain->LstIcons->doItemsLayout();
    const QPoint from =
        FrmMain->LstIcons->visualRect(FrmMain->Model->index(RowOf("Readme.TXT"), 0)).center();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
      QMouseEvent e(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
      QApplication::sendEvent(viewport, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Moves in steps of 12 pixels to 48 in each direction, well past the distance at which Qt
    // takes a held press for a drag.
    for (int step = 1; step <= 4; ++step)
      send(QEvent::MouseMove, from + QPoint(12 * step, 12 * step), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(48, 48), Qt::LeftButton, Qt::NoButton);

    QCOMPARE(offered.size(), 2);
    const QString folder = QFileInfo(offered[0].toLocalFile()).absolutePath() + "/";
    QVERIFY(folder.startsWith(TempFolder));
    QCOMPARE(offered[0], QUrl::fromLocalFile(folder + "maps"));
    // Files dragged out keep their stored spelling, unlike the copies opened in an editor.
    QCOMPARE(offered[1], QUrl::fromLocalFile(folder + "Readme.TXT"));
    QCOMPARE(ReadFile(folder + "Readme.TXT"), QByteArray("hello from the archive"));
    QCOMPARE(ReadFile(folder + "maps/Town/A.dat"), Incompressible(1024, 2));
    QCOMPARE(ReadFile(folder + "maps/level1.map"), Compressible(120000));
    QVERIFY(!QFile::exists(folder + "sounds"));
    // A copy, not a move: the list and the archive keep everything.
    QCOMPARE(FrmMain->Model->RowCount(), 4);
    QCOMPARE(StoredFileCount(archive), 5u);

    // The next drag gets a folder of its own; the first one's copies stay.
    const QList<QUrl> first = offered;
    SelectRows({"Readme.TXT"});
    // Asks the model directly, without mouse events. The request still passes through the wrapped
    // function, so offered now holds the second drag's address.
    std::unique_ptr<QMimeData> again(FrmMain->Model->mimeData({FrmMain->Model->index(RowOf("Readme.TXT"), 0)}));
    QCOMPARE(offered.size(), 1);
    // The file name is the same both times, so differing addresses mean differing folders.
    QVERIFY(offered[0] != first[1]);
    QVERIFY(QFile::exists(first[1].toLocalFile()));

    // No selection, nothing to offer.
    FrmMain->Selection->clearSelection();
    // A row is passed in but nothing is selected, and the result is null. The selection decides
    // what is offered.
    std::unique_ptr<QMimeData> none(FrmMain->LstOLEGetData({RowOf("notes")}));
    QVERIFY(!none);
  }
};

// Provides main with the application object and runs the private slots in the order they are
// declared, with init and cleanup around each data row.
QTEST_MAIN(TEditDropTests)
#include "edit_drop_tests.moc"
