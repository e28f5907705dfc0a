// What the HwXml library exports: its classes and its exception type. The rest stays
// inside the library.
#pragma once

#define HWXML_API __attribute__((visibility("default")))
