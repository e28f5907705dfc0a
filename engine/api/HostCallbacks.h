// The adapters between the engine's callback entries and the host's functions.
#pragma once

#include "include/Qdte.h"

namespace host_callbacks {

// Each installs its adapter in the engine entry and stores the host's function (NULL allowed).
void InstallStage(QdfwScanProgressStateCallback callback);
void InstallDetailW(QdfwScanProgressDetailCallbackW callback);
void InstallDetailA(QdfwScanProgressDetailCallbackA callback);
void InstallCleanerW(QdfwCleanerProgressCallbackW callback);
void InstallCleanerA(QdfwCleanerProgressCallbackA callback);
void InstallQuarantineActionW(QdfwQuarantineActionCallbackW callback);
void InstallQuarantineActionA(QdfwQuarantineActionCallbackA callback);
// Sets the engine's logger entry to the ANSI converting adapter, or none for NULL.
void InstallLoggerA(QdfwLoggerCallbackA callback);

}  // namespace host_callbacks
