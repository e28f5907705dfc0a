// The shared library TovikDownload: its exports live in the kit, linked whole.
#include "outside/tovik/include/TovikDownload.h"
