#pragma once
#include "framework/facilities.h"
