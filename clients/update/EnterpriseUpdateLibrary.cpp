// The shared library HarrowindEnterpriseUpdate: its one export lives in the kit, linked whole.
#include "clients/update/HwEnterpriseUpdate.h"
