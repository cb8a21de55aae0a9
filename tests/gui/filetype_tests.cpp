// File type names and images through the cache, the desktop's registry,
// and the ".vfs" association.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "AppGlobals.h"
#include "FileAssociation.h"
#include "FileTypes.h"
#include "GuiTestSupport.h"
#include "XdgDesktop.h"
#include "XdgFileTypes.h"

using namespace guitest;

// Three kinds of test share this class: the type cache against a fake registry, the desktop files
// inside temporary XDG folders, and the built program itself, which is skipped unless
// CORVANTA_PROGRAM is set.
class TFileTypeTests : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each test function. Resources that come from a static library aren't
  // registered by themselves, and registering them again does no harm.
  void init() { Q_INIT_RESOURCE(corvanta); }
  void namesAndImagesFromTheRegistry();
  void cacheIsReused();
  void keyColourIsTransparent();
  void openerIconIsDrawnOnAPage();
  void desktopRegistryUsesMimeGlobs();
  void defaultApplicationFromMimeappsList();
  void execQuotingRoundTrips_data();
  void execQuotingRoundTrips();
  void registerFileTypeWritesTheAssociation();
  void programRegistersOnlyWithoutArguments();
  void programAnswersHelpAndVersionWithoutADisplay_data();
  void programAnswersHelpAndVersionWithoutADisplay();
  void installedFilesNameTheFirstRunType();
  void installedProgramLeavesRegistrationToItsPackage_data();
  void installedProgramLeavesRegistrationToItsPackage();
};

namespace {

// A single colour lets one sampled pixel tell which image was used, even after scaling.
QImage Filled(QColor colour) {
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(colour);
  return img;
}

// A missing class name and an empty one are different cases: std::nullopt stands for no class key,
// an empty string for a key without a name. The program id doubles as the content type, so a name
// that fell back to it is recognisable.
TFakeRegistry::TType Type(const QString& program, std::optional<QString> className,
                          std::optional<TFileTypeRegistry::TIconLocation> icon) {
  TFakeRegistry::TType t;
  t.ProgramId = program;
  t.ContentType = program;
  t.ClassName = className;
  t.Icon = icon;
  return t;
}

// A null image gives a location that exists but has no icon in it, unlike std::nullopt in Type,
// where there is no location at all.
TFileTypeRegistry::TIconLocation Own(QImage img) {
  return {TFileTypeRegistry::TIconLocation::OwnIcon, img};
}
TFileTypeRegistry::TIconLocation Opener(QImage img) {
  return {TFileTypeRegistry::TIconLocation::OpenerIcon, img};
}

// A scope that points the XDG folders at a temporary folder.
struct TXdgScope {
  QTemporaryDir dir;
  // Member initialisers run before the constructor's body, so these hold the values from before
  // the change.
  QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
  TXdgScope() {
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  }
  // Runs also when a failed check returns early from the test. A variable that was unset comes
  // back empty, which the XDG rules treat the same way.
  ~TXdgScope() {
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_CONFIG_HOME", oldConfig);
  }
  QString Data(const QString& rel) const { return dir.filePath(QStringLiteral("data/") + rel); }
  QString Config(const QString& rel) const { return dir.filePath(QStringLiteral("config/") + rel); }
};

}  // namespace

void TFileTypeTests::namesAndImagesFromTheRegistry() {
  TFakeRegistry reg;
  reg.Types[".txt"] = Type("text/plain", QStringLiteral("Plain Text"), Own(Filled(Qt::red)));
  reg.Types[".wav"] = Type("audio/x-wav", std::nullopt, Opener(Filled(Qt::blue)));
  reg.Types[".doc"] = Type("application/msword", QString(), Own(QImage()));
  reg.Types[".cfg"] = Type("text/x-cfg", QStringLiteral("Settings"), std::nullopt);
  reg.Types[".exe"] = Type("application/x-exe", QStringLiteral("Program"), Own(Filled(Qt::green)));
  TFileTypeList list(&reg);
  // The program type is entered beforehand with image 2, so its green icon in the registry must
  // never add an image.
  list.AddFileType(".exe", list.ReadTypeName(".exe"), 2);
  // The list starts with four built-in images, 0 to 3; the first image taken from the registry
  // therefore gets index 4.
  QCOMPARE(list.ImageCount(), 4);

  struct TCase {
    const char* Ext;
    bool OwnImage;
    const char* Name;
  };
  const TCase cases[] = {
      {".txt", true, "Plain Text"},    // the class's name replaces the content type
      {".wav", true, "audio/x-wav"},   // no class key: the content type stays
      {".doc", false, "DOC File"},     // an empty class name falls back; no icon in the location
      {".cfg", false, "Settings"},     // no icon key at all
      {".zzq", false, "ZZQ File"},     // no extension key
  };
  // Counts up only for types with an icon of their own: ".txt" gets 4 and ".wav" 5, the other
  // three share image 0, and the list ends with 6 images.
  int nextImage = 4;
  for (const TCase& c : cases) {
    // The image is asked for first because that look-up fills the cache; TypeNameOf answers from
    // the cached rows, as "never.abc" shows below.
    const int image = list.GetTypeImageIndex(c.Ext);
    QCOMPARE(image, c.OwnImage ? nextImage++ : 0);
    QCOMPARE(list.TypeNameOf(QStringLiteral("file") + c.Ext), QString::fromLatin1(c.Name));
  }
  QCOMPARE(list.ImageCount(), nextImage);
  // The executable keeps the built-in program image whatever the registry says.
  QCOMPARE(list.GetTypeImageIndex(".exe"), 2);
  QCOMPARE(list.TypeNameOf("setup.EXE"), QStringLiteral("Program"));
  // Nobody asked for ".abc" before, so there is no row for it. A type that was looked up without
  // success, such as ".zzq", gets a name made from its extension instead.
  QCOMPARE(list.TypeNameOf("never.abc"), QStringLiteral("Unknown"));
  // A name without an extension is a plain "File", with no blank before it.
  QCOMPARE(list.GetTypeImageIndex(""), 0);
  QCOMPARE(list.TypeNameOf("notes"), QStringLiteral("File"));
}

void TFileTypeTests::cacheIsReused() {
  TFakeRegistry reg;
  reg.Types[".txt"] = Type("text/plain", QStringLiteral("Plain Text"), Own(Filled(Qt::red)));
  TFileTypeList list(&reg);
  const int first = list.GetTypeImageIndex(".TXT");
  QCOMPARE(list.GetTypeImageIndex(".txt"), first);
  QCOMPARE(list.GetTypeImageIndex(".Txt"), first);
  // Three spellings lead to one question to the registry, asked in lower case, while the row keeps
  // the spelling of the first request.
  QCOMPARE(reg.ExtensionLookups.value(".txt"), 1);
  QCOMPARE(list.Rows().size(), 1);
  QCOMPARE(list.Rows().first().Ext, QStringLiteral(".TXT"));  // as first asked for
  // The four built-in images and the single one added for all three spellings.
  QCOMPARE(list.ImageCount(), 5);
  QCOMPARE(list.TypeNameOf("b.txt"), QStringLiteral("Plain Text"));
}

void TFileTypeTests::keyColourIsTransparent() {
  // Only the upper left quarter gets the key colour; the rest stays red, so one icon shows both
  // outcomes.
  QImage icon = Filled(Qt::red);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) icon.setPixel(x, y, KeyColour());
  TFakeRegistry reg;
  reg.Types[".key"] = Type("x/key", QStringLiteral("Key"), Own(icon));
  TFileTypeList list(&reg);
  const int image = list.GetTypeImageIndex(".key");
  const QImage large = list.LargeImage(image).toImage();
  const QImage small = list.SmallImage(image).toImage();
  QCOMPARE(large.size(), QSize(32, 32));
  QCOMPARE(small.size(), QSize(16, 16));
  // The sampled points lie well inside their quarters, away from the border at 16 in the large
  // image and 8 in the small one, where scaling could mix the colours.
  QCOMPARE(qAlpha(large.pixel(4, 4)), 0);
  QCOMPARE(qAlpha(small.pixel(2, 2)), 0);
  QCOMPARE(QColor(large.pixel(24, 24)), QColor(Qt::red));
  QCOMPARE(QColor(small.pixel(12, 12)), QColor(Qt::red));
}

void TFileTypeTests::openerIconIsDrawnOnAPage() {
  TFakeRegistry reg;
  reg.Types[".snd"] = Type("audio/x-snd", QStringLiteral("Sound"), Opener(Filled(Qt::blue)));
  TFileTypeList list(&reg);
  // Image 3 is the built-in blank page on which openers' icons are drawn.
  const QImage page = list.LargeImage(3).toImage();
  const QImage large = list.LargeImage(list.GetTypeImageIndex(".snd")).toImage();
  // The program's icon sits in the 16 x 16 area at (8, 10) of the page.
  QCOMPARE(QColor(large.pixel(15, 17)), QColor(Qt::blue));
  // The area covers columns 8 to 23 and rows 10 to 25. Row 28 lies below it, so the page has to
  // show there.
  QVERIFY(QColor(large.pixel(8, 28)) != QColor(Qt::blue));
  // Where the page is transparent, so is the picture.
  QCOMPARE(qAlpha(page.pixel(1, 1)), 0);
  QCOMPARE(qAlpha(large.pixel(1, 1)), 0);
  // The page is opaque at this height, so the check above compares a real page colour and not an
  // empty pixel.
  QVERIFY(qAlpha(large.pixel(12, 28)) == 255);
}

void TFileTypeTests::desktopRegistryUsesMimeGlobs() {
  TXdgFileTypeRegistry reg;
  auto text = reg.OpenExtension(".txt");
  QVERIFY(text.has_value());
  QCOMPARE(text->ProgramId, QStringLiteral("text/plain"));
  auto name = reg.ClassName(text->ProgramId);
  QVERIFY(name && !name->isEmpty());
  // The comment is translated to the user's language, so it is compared with Qt's own answer and
  // not with a fixed English text.
  QCOMPARE(*name, QMimeDatabase().mimeTypeForName("text/plain").comment());
  // An unknown extension, an empty one and an unknown type each give no value, which leaves the
  // fallback names to the caller.
  QVERIFY(!reg.OpenExtension(".zzqzzq").has_value());
  QVERIFY(!reg.OpenExtension(QString()).has_value());
  QVERIFY(!reg.ClassName("no/such-type").has_value());
}

void TFileTypeTests::defaultApplicationFromMimeappsList() {
  TXdgScope xdg;
  const QString icon = xdg.Data("icons/editor.png");
  // QImage::save doesn't create folders.
  QDir().mkpath(QFileInfo(icon).absolutePath());
  Filled(Qt::magenta).save(icon);
  WriteFile(xdg.Data("applications/acme-editor.desktop"),
            ("[Desktop Entry]\nType=Application\nName=Acme Editor\nExec=acme-edit %f\nIcon=" + icon +
             "\n").toUtf8());
  WriteFile(xdg.Data("applications/other.desktop"),
            "[Desktop Entry]\nType=Application\nName=Other\nExec=other %f\n");
  // The first default names an entry that doesn't exist, so the search has to go on to the second
  // name in the list. The semicolon at the end must not count as another entry.
  WriteFile(xdg.Config("mimeapps.list"),
            "[Default Applications]\ntext/x-acme=missing.desktop;acme-editor.desktop;\n"
            "[Added Associations]\ntext/x-other=other.desktop;\n");
  auto app = DefaultApplication("text/x-acme");
  QVERIFY(app.has_value());
  QCOMPARE(app->Id, QStringLiteral("acme-editor.desktop"));
  QCOMPARE(app->Exec, QStringLiteral("acme-edit %f"));
  QCOMPARE(QColor(IconImage(app->Icon, 32).pixel(3, 3)), QColor(Qt::magenta));
  // Without a default, an added association serves.
  QCOMPARE(DefaultApplication("text/x-other")->Id, QStringLiteral("other.desktop"));
  // A type found in neither section has no application.
  QVERIFY(!DefaultApplication("text/x-nobody").has_value());
}

void TFileTypeTests::execQuotingRoundTrips_data() {
  QTest::addColumn<QString>("path");
  QTest::newRow("plain") << "/usr/bin/corvanta";
  QTest::newRow("blanks") << "/opt/My Tools/corvanta";
  // The quote, backtick, dollar sign and backslash need escaping inside a quoted argument; the
  // percent sign would otherwise start a field code, here "%f" in the middle of the path.
  QTest::newRow("reserved characters") << "/tmp/a\"b`c$d\\e%f/corvanta";
}

void TFileTypeTests::execQuotingRoundTrips() {
  QFETCH(QString, path);
  // Writing takes two layers, first the quoting of the argument, then the escaping of the whole
  // string, and reading has to undo them in the opposite order. The field code is added after the
  // quoting, so it stays a separate argument.
  const QString exec = EscapeDesktopString(QuoteExecArgument(path)) + " %f";
  const QStringList args = SplitExec(UnescapeDesktopString(exec));
  QCOMPARE(args.size(), 2);
  // SplitExec leaves a doubled percent sign as it is, so it is reduced here before the comparison:
  // the path's "%f" comes back as "%%f", while the real field code has a single sign.
  QCOMPARE(QString(args[0]).replace("%%", "%"), path);
  QCOMPARE(args[1], QStringLiteral("%f"));
}

void TFileTypeTests::registerFileTypeWritesTheAssociation() {
  TXdgScope xdg;
  // Existing defaults of other types survive.
  WriteFile(xdg.Config("mimeapps.list"),
            "# kept\n[Default Applications]\ntext/plain=editor.desktop\n\n[Added Associations]\n"
            "image/png=viewer.desktop;\n");
  // The blank makes the entry depend on correct quoting: unquoted, the path would split into two
  // arguments.
  const QString program = "/opt/Corvanta Tools/bin/corvanta";
  RegisterFileType(program);

  const QString package = QString::fromUtf8(ReadFile(xdg.Data("mime/packages/corvanta-vfs.xml")));
  QVERIFY(package.contains("type=\"application/x-corvanta-vfs\""));
  QVERIFY(package.contains("<glob pattern=\"*.vfs\"/>"));
  QVERIFY(package.contains("<comment>Virtual File System</comment>"));

  auto entry = ReadDesktopEntry(xdg.Data("applications/corvanta.desktop"));
  QVERIFY(entry.has_value());
  QCOMPARE(SplitExec(entry->Exec), (QStringList{program, "%f"}));
  QVERIFY(ReadFile(xdg.Data("applications/corvanta.desktop")).contains("MimeType=application/x-corvanta-vfs;"));

  TKeyFile list;
  QVERIFY(list.Load(xdg.Config("mimeapps.list")));
  QCOMPARE(list.Value("Default Applications", "application/x-corvanta-vfs"),
           QStringLiteral("corvanta.desktop"));
  QCOMPARE(list.Value("Default Applications", "text/plain"), QStringLiteral("editor.desktop"));
  QCOMPARE(list.Value("Added Associations", "image/png"), QStringLiteral("viewer.desktop;"));
  // Comments in the user's own file have to survive the rewriting, not only the keys.
  QVERIFY(ReadFile(xdg.Config("mimeapps.list")).startsWith("# kept\n"));
  // Reads the association back the way a later look-up does, through both the list and the desktop
  // entry.
  QCOMPARE(DefaultApplication("application/x-corvanta-vfs")->Id, QStringLiteral("corvanta.desktop"));

  // The generated file is checked right after the call, so the database tool must have finished by
  // the time RegisterFileType returns. Where the tool isn't installed, only the package file can
  // be expected.
  if (!QStandardPaths::findExecutable("update-mime-database").isEmpty())
    QVERIFY(QFile::exists(xdg.Data("mime/application/x-corvanta-vfs.xml")));

  // Writing again changes nothing; a folder that can't be written is ignored.
  RegisterFileType(program);
  QCOMPARE(list.Value("Default Applications", "application/x-corvanta-vfs"),
           QStringLiteral("corvanta.desktop"));
  // Nobody can create folders under /proc, not even root. The check is simply that the call
  // returns; the scope restores both variables afterwards.
  qputenv("XDG_DATA_HOME", "/proc/corvanta-cannot-write");
  qputenv("XDG_CONFIG_HOME", "/proc/corvanta-cannot-write");
  RegisterFileType(program);
}

void TFileTypeTests::programRegistersOnlyWithoutArguments() {
  const QString program = qEnvironmentVariable("CORVANTA_PROGRAM");
  if (program.isEmpty()) QSKIP("CORVANTA_PROGRAM names the built program");
  for (const QStringList& args : {QStringList{"nothread"}, QStringList{}}) {
    // A fresh scope for each round, so that files written by one run can't be taken for those of
    // the other.
    TXdgScope xdg;
    QProcess p;
    // Taken after the scope has set its variables, so the program inherits the temporary folders
    // and leaves the user's real ones alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(program, args);
    QVERIFY(p.waitForStarted(10000));
    const QString entry = xdg.Data("applications/corvanta.desktop");
    // The association is written before the window exists; give the
    // program time to reach its message loop either way.
    QTest::qWait(1500);
    // Only the run that should write can be waited for. For the other one, the fixed wait above is
    // what gives a wrong registration time to appear.
    if (args.isEmpty()) QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(entry), 20000);
    // With its window open the program wouldn't end by itself.
    p.kill();
    p.waitForFinished(10000);
    QCOMPARE(QFile::exists(entry), args.isEmpty());
    QCOMPARE(QFile::exists(xdg.Config("mimeapps.list")), args.isEmpty());
  }
}

void TFileTypeTests::programAnswersHelpAndVersionWithoutADisplay_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("printedStart");
  // The line break belongs to the expected text, so a longer version number with the same
  // beginning doesn't pass.
  const QString version = QStringLiteral("corvanta " CORVANTA_VERSION "\n");
  QTest::newRow("--help") << QStringList{"--help"} << "Usage: corvanta [OPTION]...";
  QTest::newRow("-h") << QStringList{"-h"} << "Usage: corvanta [OPTION]...";
  QTest::newRow("--version") << QStringList{"--version"} << version;
  // The option has to be found at any position, not only as the first argument.
  QTest::newRow("after another argument") << QStringList{"nothread", "--version"} << version;
}

// The manual page is made from this output at build time, where there may
// be no display: Qt would end the program before a window could open.
void TFileTypeTests::programAnswersHelpAndVersionWithoutADisplay() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, printedStart);
  const QString program = qEnvironmentVariable("CORVANTA_PROGRAM");
  if (program.isEmpty()) QSKIP("CORVANTA_PROGRAM names the built program");
  TXdgScope xdg;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The platform variable goes as well: a test run set to "offscreen" would let the program open a
  // window and hide the failure.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  p.setProcessEnvironment(env);
  p.start(program, arguments);
  QVERIFY(p.waitForFinished(10000));
  // Qt aborts when it finds no display, which counts as a crash and not as a normal exit.
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), 0);
  QVERIFY2(QString::fromUtf8(p.readAllStandardOutput()).startsWith(printedStart), qPrintable(printedStart));
  // Asking for help or the version must not register anything, or building the manual page would
  // change the builder's own desktop settings.
  QVERIFY(!QFile::exists(xdg.Data("applications/corvanta.desktop")));
}

// The package installs what a build-folder run registers, under the same
// names: the two never disagree on the type of a ".vfs" file.
void TFileTypeTests::installedFilesNameTheFirstRunType() {
  TXdgScope xdg;
  // The program's path matters only for the desktop entry, so the type description can be compared
  // byte for byte, while of the packaged entry just two lines are checked.
  RegisterFileType("/opt/corvanta/corvanta");
  const QString packaging = QStringLiteral(CORVANTA_SOURCE_DIR "/packaging/");
  QCOMPARE(ReadFile(packaging + "corvanta-vfs.xml"), ReadFile(xdg.Data("mime/packages/corvanta-vfs.xml")));
  const QByteArray entry = ReadFile(packaging + "corvanta.desktop.in");
  // The line breaks on both sides make this a match of a whole line, with no further types in it.
  QVERIFY(entry.contains("\nMimeType=" + QByteArray(VfsMimeType()) + ";\n"));
  QVERIFY(entry.contains("\nExec=corvanta %f\n"));
}

void TFileTypeTests::installedProgramLeavesRegistrationToItsPackage_data() {
  QTest::addColumn<QString>("packageEntry");  // relative to the layout's top
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("registers");
  // The entry counts as the package's only in "share/applications" beside the program's "bin"
  // folder and under this exact name.
  const QString entry = QStringLiteral("share/applications/" CORVANTA_DESKTOP_ID);
  QTest::newRow("build folder") << QString() << QStringList{} << true;
  QTest::newRow("build folder, archive given") << QString() << QStringList{"a.vfs"} << false;
  QTest::newRow("installed") << entry << QStringList{} << false;
  // This is the name that a first run writes for itself, so finding it doesn't mean that a package
  // is installed.
  QTest::newRow("another program's entry") << "share/applications/corvanta.desktop" << QStringList{} << true;
  QTest::newRow("entry in the wrong folder") << QStringLiteral("bin/" CORVANTA_DESKTOP_ID) << QStringList{} << true;
}

void TFileTypeTests::installedProgramLeavesRegistrationToItsPackage() {
  QFETCH(QString, packageEntry);
  QFETCH(QStringList, arguments);
  QFETCH(bool, registers);
  QTemporaryDir top;
  const QString program = top.filePath("bin/corvanta");
  // An empty file is enough, since nothing is started: the decision rests on where the program
  // lies and on its arguments.
  WriteFile(program, "");
  if (!packageEntry.isEmpty()) WriteFile(top.filePath(packageEntry), "[Desktop Entry]\n");
  QCOMPARE(RegistersFileTypeAtStart(program, arguments), registers);
}

// The images are pixmaps, which need a GUI application object, so the variant without a GUI
// wouldn't do here.
QTEST_MAIN(TFileTypeTests)
#include "filetype_tests.moc"
