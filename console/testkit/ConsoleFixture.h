// A console on a throw-away machine (program folder C:\Program with the shipped settings,
// first run already done), with scripted service links, a recording tray, scripted
// prompts and the recording seams. Tests change console->Seams() before opening the
// main window when they fill a seam themselves.
#pragma once

#include <memory>
#include <string_view>

#include "console/Console.h"
#include "console/MainWindow.h"
#include "console/testkit/RecordingSeams.h"
#include "console/ServiceSinks.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole::testing {

class ConsoleFixture : public HwXmlFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the first occurrence of from by to in a program file (a settings edit).
  void EditProgramFile(std::string_view name, std::string_view from, std::string_view to);
  // The console password on ("enabled" true) with this text.
  void SetPassword(std::string_view password);
  void SetManagementConsole(bool enabled);

  // The main window as the console makes it at start; commandLineEmpty: started without
  // arguments. The detail thread writes records without waiting.
  MainWindow& OpenMainWindow(bool commandLineEmpty = false);
  // Delivers the events posted so far (and those they post), for up to waitMs more while
  // until() is false.
  void Pump(int waitMs = 0, const std::function<bool()>& until = {});

  FakeServiceLinks links;
  RecordingTray tray;
  ScriptedPrompts prompts;
  std::shared_ptr<SeamLog> log = std::make_shared<SeamLog>();
  std::unique_ptr<Console> console;
  std::unique_ptr<ServiceSinks> sinks;
  std::unique_ptr<MainWindow> window;
};

}  // namespace hwconsole::testing
