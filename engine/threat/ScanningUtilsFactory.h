// The engine context's scanning utilities over its scan options: the parts an engine
// context plugs in (EngineContextParts::makeScanningUtils and disposeScanningUtils).
#pragma once

class DuviroDigineUtils;
class ScannerOptions;
class ScanningUtils;

// Null when either object is missing (16007) or memory runs out.
ScanningUtils* MakeScanningUtils(DuviroDigineUtils* utils, ScannerOptions* options);
void DisposeScanningUtils(ScanningUtils* scanningUtils);
