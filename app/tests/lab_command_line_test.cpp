// The program's command line: the parser's verdict on each kind of argument,
// and the real program answering --help, --version and wrong arguments
// without a display, a window or a search. The program is started inside
// the lab's client namespace (run_in_lab.sh), never elsewhere.
#include "command_line.h"
#include "lab_support.h"
#include "version.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <string>
#include <vector>

// Registers the enum with Qt's meta-type system so QTest::addColumn and QFETCH can carry it as a
// data column.
Q_DECLARE_METATYPE(CommandLineAction)

namespace {

// What one run of the program left behind; a run that timed out keeps exitCode -1 and crashed
// false, and err says why.
struct Run {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// The program with no display of any kind: any attempt to open a window
// would fail.
Run RunProgram(const QStringList &args) {
    // Starts from the caller's environment and strips each variable the toolkit could use to reach
    // an X or Wayland display or to pick another platform plugin.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    // The program's path comes from the build through BRISEL_UTILITY_PROGRAM; the arguments are
    // passed without a shell.
    process.start(QStringLiteral(BRISEL_UTILITY_PROGRAM), args);
    Run run;
    // A program that hangs is killed and reaped so the test leaves nothing running, and the run is
    // reported as not finished.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("did not finish within 60 s");
        return run;
    }
    // QProcess gives no meaningful exit code after a crash, so crashed is recorded separately and
    // checked before the code is compared.
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void parses_data();
    void parses();
    void programAnswers_data();
    void programAnswers();
    void noArgumentsOpensTheToolkitAsBefore();
};

// When this fails, QtTest skips every later test function, so no test starts the real program
// outside the lab namespace.
void CommandLineTest::initTestCase() {
    QString why;
    if (!InsideLab(&why))
        QFAIL(qPrintable(QStringLiteral("refusing to start the program outside the network lab: ") + why));
}

// The rows fix the parser's rules: help beats version; a Qt option that takes a value swallows the
// next argument even when it is --help; the = form is accepted for -style and --stylesheet but
// refused for -platform and for the switch -reverse; an unknown option is an error wherever it
// stands; and -- ends the options, so anything after it is an unexpected argument.
void CommandLineTest::parses_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLineAction>("action");
    QTest::addColumn<QString>("error");
    using A = CommandLineAction;
    QTest::newRow("nothing") << QStringList{} << A::kRun << "";
    QTest::newRow("--help") << QStringList{"--help"} << A::kHelp << "";
    QTest::newRow("-h") << QStringList{"-h"} << A::kHelp << "";
    QTest::newRow("--version") << QStringList{"--version"} << A::kVersion << "";
    QTest::newRow("-v") << QStringList{"-v"} << A::kVersion << "";
    QTest::newRow("help wins over version") << QStringList{"--version", "--help"} << A::kHelp << "";
    QTest::newRow("Qt options with values")
        << QStringList{"-platform", "offscreen", "--style", "Fusion", "-reverse"} << A::kRun << "";
    QTest::newRow("Qt option then ours") << QStringList{"-display", ":1", "--version"} << A::kVersion << "";
    QTest::newRow("a Qt option's value is not ours") << QStringList{"-qwindowtitle", "--help"} << A::kRun << "";
    QTest::newRow("value after =") << QStringList{"-style=Fusion", "--stylesheet=a.qss"} << A::kRun << "";
    QTest::newRow("= where Qt takes none")
        << QStringList{"-platform=offscreen"} << A::kUsageError << "unknown option '-platform=offscreen'";
    QTest::newRow("= on a switch") << QStringList{"-reverse=1"} << A::kUsageError << "unknown option '-reverse=1'";
    QTest::newRow("unknown long option") << QStringList{"--verbose"} << A::kUsageError << "unknown option '--verbose'";
    QTest::newRow("unknown before help") << QStringList{"-x", "--help"} << A::kUsageError << "unknown option '-x'";
    QTest::newRow("unknown after help") << QStringList{"--help", "--helpme"} << A::kUsageError
                                        << "unknown option '--helpme'";
    QTest::newRow("missing value") << QStringList{"-reverse", "-platform"} << A::kUsageError
                                   << "option '-platform' needs a value";
    QTest::newRow("an argument") << QStringList{"10.0.0.1"} << A::kUsageError << "unexpected argument '10.0.0.1'";
    QTest::newRow("a lone dash") << QStringList{"-"} << A::kUsageError << "unexpected argument '-'";
    QTest::newRow("-- alone") << QStringList{"--"} << A::kRun << "";
    QTest::newRow("anything after --") << QStringList{"--", "--help"} << A::kUsageError
                                       << "unexpected argument '--help'";
}

// Builds a real argv: the program name first, then each argument, then a null pointer. argc counts
// only the strings, so {"-h"} gives argc 2. storage must outlive argv, whose pointers point into
// its strings.
void CommandLineTest::parses() {
    QFETCH(QStringList, args);
    QFETCH(CommandLineAction, action);
    QFETCH(QString, error);
    std::vector<std::string> storage{"brisel-utility"};
    for (const QString &arg : args)
        storage.push_back(arg.toStdString());
    std::vector<const char *> argv;
    for (const std::string &arg : storage)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const CommandLine line = ParseCommandLine(static_cast<int>(storage.size()), argv.data());
    QCOMPARE(line.action, action);
    QCOMPARE(QString::fromStdString(line.error), error);
}

// Help and version answer on standard output with exit code 0 and leave standard error empty;
// usage errors exit with 2, write nothing to standard output, and name the problem followed by the
// --help hint.
void CommandLineTest::programAnswers_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString version = QStringLiteral("brisel-utility " BRISEL_VERSION "\n");
    const QString usage = QString::fromLatin1(UsageText());
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
    // With no display, xcb could not start here, so this row expects the version answer to come
    // before the toolkit is touched.
    QTest::newRow("Qt option and --version") << QStringList{"-platform", "xcb", "--version"} << 0 << version << "";
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << ""
        << "brisel-utility: unknown option '--bogus'\nTry 'brisel-utility --help' for more information.\n";
    QTest::newRow("an argument") << QStringList{"device"} << 2 << ""
                                 << "brisel-utility: unexpected argument 'device'\n"
                                    "Try 'brisel-utility --help' for more information.\n";
}

// A crash fails first, with standard error as the message, so the comparisons below cannot hide
// it.
void CommandLineTest::programAnswers() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run run = RunProgram(args);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, exitCode);
}

// Without options the program goes on to the toolkit as it always did, which
// here, with no display, cannot open the window.
void CommandLineTest::noArgumentsOpensTheToolkitAsBefore() {
    const Run run = RunProgram({});
    // Exit codes 0 and 2 belong to the help, version and usage paths; any other code, or a crash,
    // counts as the toolkit failing without a display.
    QVERIFY2(run.crashed || (run.exitCode != 0 && run.exitCode != 2), qPrintable(run.err));
    // The toolkit's own complaint must mention the display, and nothing may reach standard output.
    QVERIFY2(run.err.contains(QStringLiteral("display")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

QTEST_MAIN(CommandLineTest)
#include "lab_command_line_test.moc"
