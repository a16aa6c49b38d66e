// The generated start-up script text belongs to lib, above native.
#include "init_script_text.h"
#include "framework/app.h"
