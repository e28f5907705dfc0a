// GoogleTest main for console tests: a QApplication on the offscreen platform, dates in
// the United States' English whatever the host's locale.
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include "platform/testkit/RunAllTests.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  testing::InitGoogleTest(&argc, argv);
  return hwtest::RunAllTests();
}
