// The shared library's own unit: the classes come whole from hwxml_kit.
#include "xml/HwXml.h"
