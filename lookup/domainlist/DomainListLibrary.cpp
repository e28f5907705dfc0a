// The shared library is the kit, whole; the list lives until the library is unloaded.
#include "lookup/domainlist/DomainList.h"
