// The shared library is the kit, whole.
#include "lookup/ConflictScan/ConflictScan.h"
