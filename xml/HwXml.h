// HwXml, the settings and records library: typed views over the suite's XML settings
// files and records. Every failure raises CHwComError; see xml/README.md.
#pragma once

#include "xml/HwApSettings.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwDocumentRoot.h"
#include "xml/HwEventRecord.h"
#include "xml/HwExclusions.h"
#include "xml/HwLogRotation.h"
#include "xml/HwMiscSettings.h"
#include "xml/HwQuarantineRecord.h"
#include "xml/HwRealTimeRecord.h"
#include "xml/HwResults.h"
#include "xml/HwScanSettings.h"
#include "xml/HwTools.h"
#include "xml/HwUpdateManifest.h"
#include "xml/HwUpdateRecord.h"
#include "xml/HwUpdateSettings.h"
