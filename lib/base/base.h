#pragma once
// The whole of base at once, while includes move to the header each file needs.
#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
