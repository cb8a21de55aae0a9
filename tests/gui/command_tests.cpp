#include <QTest>
class TCommandTests : public QObject {
  Q_OBJECT
};
QTEST_MAIN(TCommandTests)
#include "command_tests.moc"
