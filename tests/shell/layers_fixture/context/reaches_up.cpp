// An upward include the layer check must refuse.
#include "lib/run.h"
#include "native/theme.h"
