// The shared library's own unit: the class comes whole from uploader_kit.
#include "clients/uploader/HwLogUploader.h"
