#pragma once
#include <string_view>

#include "init_script_text.h"  // generated from lib/init_script.js: INIT_SCRIPT
