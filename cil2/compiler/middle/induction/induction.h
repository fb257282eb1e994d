// Loop strength reduction over the EU lists of every function.
#pragma once

#include "compiler/core/context.h"
